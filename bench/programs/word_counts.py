# Word counts: a text of 60,000 words built by appending to one String, each word drawn from
# syllables by the suite's linear-congruential generator, read again character by character and
# counted in a table (an object of some 2,100 keys), then a report built from the table. 3 runs.
syllables = ["ka", "lo", "mi", "ne", "su", "ta", "ri"]

def next_random(random):
    random["seed"] = (random["seed"] * 1309 + 13849) % 65536
    return random["seed"]

def word(random):
    w = syllables[next_random(random) % 7] + syllables[next_random(random) % 7]
    tail = next_random(random) % 61
    if tail < 57:
        w += str(tail)
    return w

def run():
    random = {"seed": 74755}
    text = ""
    i = 0
    while i < 60000:
        text += word(random) + " "
        i += 1
    counts = {}
    w = ""
    for c in text:
        if c == " ":
            if counts.get(w) is None:
                counts[w] = 1
            else:
                counts[w] += 1
            w = ""
        else:
            w += c
    report = ""
    total = 0
    most = 0
    for w in counts:
        n = counts[w]
        total += n
        if n > most:
            most = n
        report += w + "=" + str(n) + ";"
    return [len(counts), total, most, len(report)]

def main():
    result = []
    for r in range(3):
        result = run()
    print(result[0], result[1], result[2], result[3])

main()

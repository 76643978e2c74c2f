# String building: a report of 2,000 lines (a name made of syllables, padded to
# a column, a quantity and a price aligned right) drawn by the suite's
# linear-congruential generator, built twice, by appending to one string and as
# a list of lines joined; the fields read back by slicing each line. Padding
# grows a blank at a time. 40 runs; prints the report's length, its lines, the
# quantities' sum and whether both ways built the same text.
SYLLABLES = ["ka", "lo", "mi", "ne", "su", "ta", "ri"]

def next_random(random):
    random["seed"] = (random["seed"] * 1309 + 13849) & 65535
    return random["seed"]

def pad_right(text, width):
    s = text
    while len(s) < width:
        s += " "
    return s

def pad_left(text, width):
    s = text
    while len(s) < width:
        s = " " + s
    return s

def name(random):
    n = ""
    parts = next_random(random) % 4 + 1
    for i in range(parts):
        n += SYLLABLES[next_random(random) % 7]
    return n

def line(random):
    quantity = next_random(random) % 500
    cents = next_random(random)
    fraction = str(cents % 100)
    if len(fraction) < 2:
        fraction = "0" + fraction
    price = str((cents - cents % 100) // 100) + "." + fraction
    return pad_right(name(random), 10) + pad_left(str(quantity), 6) + pad_left(price, 10)

def main():
    random = {"seed": 74755}
    length = 0
    count = 0
    quantities = 0
    same = True
    for run in range(40):
        report = ""
        lines = []
        for i in range(2000):
            l = line(random)
            report += l + "\n"
            lines.append(l)
        joined = "\n".join(lines) + "\n"
        if joined != report:
            same = False
        for l in lines:
            quantities += int(l[10:16])
            count += 1
        length += len(report)
    print(length, count, quantities, "true" if same else "false")

main()

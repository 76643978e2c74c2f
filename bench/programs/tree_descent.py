# Recursive descent over nested data: a tree of objects (a name and a list of
# children, 2 to 4 to a node, 6 levels) with numbers at its leaves, drawn by the
# suite's linear-congruential generator, written out as JSON-like text by
# string joins, read back character by character by a recursive-descent
# parser and walked again; prints the text's length, the nodes, the leaves'
# sum and the depth read back, summed over 60 runs.
def next_random(random):
    random["seed"] = (random["seed"] * 1309 + 13849) & 65535
    return random["seed"]

def make_tree(random, depth, ids):
    if depth == 0:
        return next_random(random) % 1000
    ids["next"] += 1
    node = {"name": "n" + str(ids["next"]), "items": []}
    children = next_random(random) % 3 + 2
    for i in range(children):
        node["items"].append(make_tree(random, depth - 1, ids))
    return node

def write(value):
    if isinstance(value, int):
        return str(value)
    text = '{"name":"' + value["name"] + '","items":['
    first = True
    for item in value["items"]:
        if not first:
            text += ","
        text += write(item)
        first = False
    return text + "]}"

def expect(reader, c):
    if reader["text"][reader["pos"]] != c:
        print("expected " + c + " at " + str(reader["pos"]))
    reader["pos"] += 1

def read_string(reader):
    expect(reader, '"')
    start = reader["pos"]
    while reader["text"][reader["pos"]] != '"':
        reader["pos"] += 1
    s = reader["text"][start:reader["pos"]]
    reader["pos"] += 1
    return s

def read_number(reader):
    start = reader["pos"]
    c = reader["text"][reader["pos"]]
    while c >= "0" and c <= "9":
        reader["pos"] += 1
        c = reader["text"][reader["pos"]]
    return int(reader["text"][start:reader["pos"]])

def read_array(reader):
    expect(reader, "[")
    items = []
    if reader["text"][reader["pos"]] == "]":
        reader["pos"] += 1
        return items
    while True:
        items.append(read_value(reader))
        if reader["text"][reader["pos"]] == "]":
            break
        expect(reader, ",")
    reader["pos"] += 1
    return items

def read_object(reader):
    expect(reader, "{")
    obj = {}
    while True:
        key = read_string(reader)
        expect(reader, ":")
        obj[key] = read_value(reader)
        if reader["text"][reader["pos"]] == "}":
            break
        expect(reader, ",")
    reader["pos"] += 1
    return obj

def read_value(reader):
    c = reader["text"][reader["pos"]]
    if c == "{":
        return read_object(reader)
    if c == "[":
        return read_array(reader)
    if c == '"':
        return read_string(reader)
    return read_number(reader)

def walk(value, depth, totals):
    if isinstance(value, int):
        totals["sum"] += value
        if depth > totals["depth"]:
            totals["depth"] = depth
        return
    totals["nodes"] += 1
    for item in value["items"]:
        walk(item, depth + 1, totals)

def main():
    totals = {"length": 0, "nodes": 0, "sum": 0, "depth": 0}
    random = {"seed": 74755}
    for run in range(60):
        text = write(make_tree(random, 6, {"next": 0}))
        # A sentinel past the end, so the number reader always finds a non-digit.
        reader = {"text": text + " ", "pos": 0}
        walk(read_value(reader), 0, totals)
        totals["length"] += len(text)
    print(totals["length"], totals["nodes"], totals["sum"], totals["depth"])

main()

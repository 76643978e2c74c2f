# Storage over nested records: a tree 7 levels deep, each node an object of its 4 children
# under "c0".."c3", each leaf an array of 1 to 10 zeros sized by the suite's
# linear-congruential generator, built with while loops; every node is named by its path in
# a table (an object of 5461 keys per run), and a recursive descent counts the zeros. 10 runs.
def next_random(random):
    random["seed"] = (random["seed"] * 1309 + 13849) % 65536
    return random["seed"]

def build(table, path, depth, random):
    table[path] = depth
    if depth == 1:
        leaf = []
        size = next_random(random) % 10 + 1
        i = 0
        while i < size:
            leaf.append(0)
            i += 1
        return leaf
    node = {}
    i = 0
    while i < 4:
        node["c" + str(i)] = build(table, path + "/" + str(i), depth - 1, random)
        i += 1
    return node

def zeros_in(tree):
    if isinstance(tree, list):
        return len(tree)
    total = 0
    for key in tree:
        total += zeros_in(tree[key])
    return total

def run():
    random = {"seed": 74755}
    table = {}
    tree = build(table, "", 7, random)
    return [len(table), zeros_in(tree)]

def main():
    nodes = 0
    zeros = 0
    for r in range(10):
        counts = run()
        nodes += counts[0]
        zeros += counts[1]
    print(nodes, zeros)

main()

# Storage with an object of closures: a store whose members are functions over
# its own generator seed and count of lists made, building a tree of lists
# 7 levels deep, 4 children to a node, whose leaves are lists of 1 to 10
# zeros; counts the lists made (5461 per run), 150 runs.
def make_store(start):
    seed = start
    count = 0
    store = {}

    def next_random():
        nonlocal seed
        seed = (seed * 1309 + 13849) & 65535
        return seed

    def build(depth):
        nonlocal count
        count += 1
        if depth == 1:
            leaf = []
            size = store["next_random"]() % 10 + 1
            for i in range(size):
                leaf.append(0)
            return leaf
        node = []
        for i in range(4):
            node.append(store["build"](depth - 1))
        return node

    store["next_random"] = next_random
    store["build"] = build
    store["count"] = lambda: count
    return store

def main():
    total = 0
    for r in range(150):
        store = make_store(74755)
        store["build"](7)
        total += store["count"]()
    print(total)

main()

# Storage: a tree of arrays 7 levels deep, 4 children to a node, whose leaves
# are arrays of 1 to 10 zeros sized by the suite's linear-congruential
# generator; counts the arrays made (5461 per run), 150 runs.
def next_random(random):
    # (seed * 1309 + 13849) & 65535, written as a remainder: the seed is never negative.
    random["seed"] = (random["seed"] * 1309 + 13849) % 65536
    return random["seed"]

def build_tree_depth(state, depth, random):
    state["count"] += 1
    if depth == 1:
        leaf = []
        size = next_random(random) % 10 + 1
        for i in range(size):
            leaf.append(0)
        return leaf
    node = []
    for i in range(4):
        node.append(build_tree_depth(state, depth - 1, random))
    return node

def run():
    random = {"seed": 74755}
    state = {"count": 0}
    build_tree_depth(state, 7, random)
    return state["count"]

def main():
    total = 0
    for r in range(150):
        total += run()
    print(total)

main()

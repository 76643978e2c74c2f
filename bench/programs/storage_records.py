# Storage with records: a tree of node records 7 levels deep, 4 children to a
# node, leaves holding arrays of 1 to 10 zeros sized by the suite's
# linear-congruential generator (a record passed first); counts the arrays
# made (5461 per run), 150 runs, all inside functions.
class Random:
    def __init__(self, seed):
        self.seed = seed

def random_next(random):
    random.seed = (random.seed * 1309 + 13849) % 65536
    return random.seed

class TreeNode:
    def __init__(self, children, items):
        self.children = children
        self.items = items

class Counter:
    def __init__(self):
        self.count = 0

def build_tree_depth(counter, depth, random):
    counter.count = counter.count + 1
    if depth == 1:
        items = []
        size = random_next(random) % 10 + 1
        i = 0
        while i < size:
            items.append(0)
            i = i + 1
        return TreeNode(None, items)
    children = []
    i = 0
    while i < 4:
        children.append(build_tree_depth(counter, depth - 1, random))
        i = i + 1
    return TreeNode(children, None)

def run():
    random = Random(74755)
    counter = Counter()
    build_tree_depth(counter, 7, random)
    return counter.count

def main():
    total = 0
    r = 0
    while r < 150:
        total = total + run()
        r = r + 1
    print(total)

main()

# Permute with an object of closures: a permuter whose members swap, permute
# and count are functions over its own list and counter, and which calls
# itself through its members; the calls of permute(6) (8660), 200 permuters.
def make_permuter(size):
    v = list(range(size))
    count = 0
    p = {}

    def swap(i, j):
        t = v[i]
        v[i] = v[j]
        v[j] = t

    def permute(n):
        nonlocal count
        count += 1
        if n != 0:
            n1 = n - 1
            p["permute"](n1)
            i = n1
            while i >= 0:
                p["swap"](n1, i)
                p["permute"](n1)
                p["swap"](n1, i)
                i -= 1

    p["swap"] = swap
    p["permute"] = permute
    p["count"] = lambda: count
    return p

def main():
    total = 0
    for r in range(200):
        p = make_permuter(6)
        p["permute"](6)
        total += p["count"]()
    print(total)

main()

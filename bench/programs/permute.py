# Permute: counts the calls of the recursive swap-based permutation of a
# 6-element array (8660 for permute(6)), repeated 300 times.
def swap(v, i, j):
    tmp = v[i]
    v[i] = v[j]
    v[j] = tmp

def permute(state, n):
    state["count"] += 1
    if n != 0:
        n1 = n - 1
        permute(state, n1)
        i = n1
        while i >= 0:
            swap(state["v"], n1, i)
            permute(state, n1)
            swap(state["v"], n1, i)
            i -= 1

def run():
    state = {"count": 0, "v": [0, 0, 0, 0, 0, 0]}
    permute(state, 6)
    return state["count"]

def main():
    total = 0
    for r in range(300):
        total += run()
    print(total)

main()

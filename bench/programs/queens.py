# N-queens by backtracking: every placement of 8 queens (92), counted 100 times.
def place(row, n, cols, up, down):
    if row == n:
        return 1
    count = 0
    for c in range(n):
        u = row + c
        d = row - c + n - 1
        if not cols[c] and not up[u] and not down[d]:
            cols[c] = True
            up[u] = True
            down[d] = True
            count += place(row + 1, n, cols, up, down)
            cols[c] = False
            up[u] = False
            down[d] = False
    return count

def solve(n):
    cols = []
    up = []
    down = []
    for i in range(n):
        cols.append(False)
    for i in range(2 * n):
        up.append(False)
        down.append(False)
    return place(0, n, cols, up, down)

def main():
    total = 0
    for r in range(100):
        total += solve(8)
    print(total)

main()

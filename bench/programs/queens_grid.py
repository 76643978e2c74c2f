# N-queens on a board held as a list of rows, each a list of bools: a queen
# is placed where no queen above shares its column or a diagonal, found by
# walking the board; every placement of 8 queens (92), counted 60 times.
def safe(board, n, row, col):
    r = row - 1
    left = col - 1
    right = col + 1
    while r >= 0:
        above = board[r]
        if above[col]:
            return False
        if left >= 0 and above[left]:
            return False
        if right < n and above[right]:
            return False
        r -= 1
        left -= 1
        right += 1
    return True

def place(board, n, row):
    if row == n:
        return 1
    count = 0
    cells = board[row]
    for col in range(n):
        if safe(board, n, row, col):
            cells[col] = True
            count += place(board, n, row + 1)
            cells[col] = False
    return count

def solve(n):
    board = [[False] * n for _ in range(n)]
    return place(board, n, 0)

def main():
    total = 0
    for run in range(60):
        total += solve(8)
    print(total)

main()

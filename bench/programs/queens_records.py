# N-queens with a record: a constructor makes the board (its size and the
# three arrays of taken lines), a recursive function taking the board first
# places 8 queens every way (92), 100 times, all inside functions.
class Board:
    def __init__(self, n):
        cols = []
        up = []
        down = []
        i = 0
        while i < n:
            cols.append(False)
            i = i + 1
        i = 0
        while i < 2 * n:
            up.append(False)
            down.append(False)
            i = i + 1
        self.n = n
        self.cols = cols
        self.up = up
        self.down = down

def board_free(board, row, c):
    return not board.cols[c] and not board.up[row + c] and not board.down[row - c + board.n - 1]

def board_set(board, row, c, taken):
    board.cols[c] = taken
    board.up[row + c] = taken
    board.down[row - c + board.n - 1] = taken

def board_place(board, row):
    if row == board.n:
        return 1
    count = 0
    c = 0
    while c < board.n:
        if board_free(board, row, c):
            board_set(board, row, c, True)
            count = count + board_place(board, row + 1)
            board_set(board, row, c, False)
        c = c + 1
    return count

def main():
    total = 0
    r = 0
    while r < 100:
        total = total + board_place(Board(8), 0)
        r = r + 1
    print(total)

main()

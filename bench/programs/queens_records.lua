-- N-queens with a record: a constructor makes the board (its size and the
-- three arrays of taken lines), a recursive function taking the board first
-- places 8 queens every way (92), 100 times, all inside functions.
local function make_board(n)
    local cols, up, down = {}, {}, {}
    local i = 0
    while i < n do
        cols[i + 1] = false
        i = i + 1
    end
    i = 0
    while i < 2 * n do
        up[i + 1] = false
        down[i + 1] = false
        i = i + 1
    end
    return {n = n, cols = cols, up = up, down = down}
end
local function board_free(board, row, c)
    return not board.cols[c + 1] and not board.up[row + c + 1] and not board.down[row - c + board.n]
end
local function board_set(board, row, c, taken)
    board.cols[c + 1] = taken
    board.up[row + c + 1] = taken
    board.down[row - c + board.n] = taken
end
local function board_place(board, row)
    if row == board.n then return 1 end
    local count = 0
    local c = 0
    while c < board.n do
        if board_free(board, row, c) then
            board_set(board, row, c, true)
            count = count + board_place(board, row + 1)
            board_set(board, row, c, false)
        end
        c = c + 1
    end
    return count
end
local function main()
    local total = 0
    local r = 0
    while r < 100 do
        total = total + board_place(make_board(8), 0)
        r = r + 1
    end
    print(total)
end
main()

-- N-queens on a board held as a table of rows, each a table of booleans: a queen
-- is placed where no queen above shares its column or a diagonal, found by
-- walking the board; every placement of 8 queens (92), counted 60 times.
local function safe(board, n, row, col)
    local r, left, right = row - 1, col - 1, col + 1
    while r >= 1 do
        local above = board[r]
        if above[col] then return false end
        if left >= 1 and above[left] then return false end
        if right <= n and above[right] then return false end
        r, left, right = r - 1, left - 1, right + 1
    end
    return true
end
local function place(board, n, row)
    if row > n then return 1 end
    local count = 0
    local cells = board[row]
    for col = 1, n do
        if safe(board, n, row, col) then
            cells[col] = true
            count = count + place(board, n, row + 1)
            cells[col] = false
        end
    end
    return count
end
local function solve(n)
    local board = {}
    for r = 1, n do
        local row = {}
        for c = 1, n do row[c] = false end
        board[r] = row
    end
    return place(board, n, 1)
end
local total = 0
for run = 1, 60 do total = total + solve(8) end
print(total)

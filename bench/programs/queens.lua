-- N-queens by backtracking: every placement of 8 queens (92), counted 100 times.
local function place(row, n, cols, up, down)
    if row == n then return 1 end
    local count = 0
    for c = 0, n - 1 do
        local u = row + c + 1
        local d = row - c + n
        if not cols[c + 1] and not up[u] and not down[d] then
            cols[c + 1] = true
            up[u] = true
            down[d] = true
            count = count + place(row + 1, n, cols, up, down)
            cols[c + 1] = false
            up[u] = false
            down[d] = false
        end
    end
    return count
end
local function solve(n)
    local cols, up, down = {}, {}, {}
    for i = 1, n do cols[#cols + 1] = false end
    for i = 1, 2 * n do up[#up + 1] = false; down[#down + 1] = false end
    return place(0, n, cols, up, down)
end
local total = 0
for r = 1, 100 do total = total + solve(8) end
print(total)

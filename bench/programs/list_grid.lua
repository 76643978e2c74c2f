-- Linked lists whose nodes are two-element tables, {value, next}: the
-- Takeuchi-like tail function over them, 300 times; each result has 10 nodes.
local function make_list(length)
    local list = nil
    local i = 1
    while i <= length do
        list = {i, list}
        i = i + 1
    end
    return list
end
local function list_length(x)
    local n = 0
    local node = x
    while node ~= nil do
        n = n + 1
        node = node[2]
    end
    return n
end
local function is_shorter_than(x, y)
    local x_tail, y_tail = x, y
    while y_tail ~= nil do
        if x_tail == nil then return true end
        x_tail = x_tail[2]
        y_tail = y_tail[2]
    end
    return false
end
local function tail(x, y, z)
    if is_shorter_than(y, x) then
        return tail(tail(x[2], y, z), tail(y[2], z, x), tail(z[2], x, y))
    end
    return z
end
local total = 0
local run = 0
while run < 300 do
    total = total + list_length(tail(make_list(15), make_list(10), make_list(6)))
    run = run + 1
end
print(total)

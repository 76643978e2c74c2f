-- Linked records built by a constructor: the Takeuchi-like tail function over
-- lists of nodes, all inside functions, 300 times; each result has 10 nodes.
local function make_node(val, next)
    return {val = val, next = next}
end
local function make_list(length)
    if length == 0 then return nil end
    return make_node(length, make_list(length - 1))
end
local function list_length(node)
    if node == nil then return 0 end
    return 1 + list_length(node.next)
end
local function is_shorter_than(x, y)
    local x_tail, y_tail = x, y
    while y_tail ~= nil do
        if x_tail == nil then return true end
        x_tail = x_tail.next
        y_tail = y_tail.next
    end
    return false
end
local function tail(x, y, z)
    if is_shorter_than(y, x) then
        return tail(tail(x.next, y, z), tail(y.next, z, x), tail(z.next, x, y))
    end
    return z
end
local function main()
    local total = 0
    local r = 0
    while r < 300 do
        total = total + list_length(tail(make_list(15), make_list(10), make_list(6)))
        r = r + 1
    end
    print(total)
end
main()

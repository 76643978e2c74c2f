-- Storage over nested records: a tree 7 levels deep, each node an object of its 4 children
-- under "c0".."c3", each leaf an array of 1 to 10 zeros sized by the suite's
-- linear-congruential generator, built with while loops; every node is named by its path in
-- a table (an object of 5461 keys per run), and a recursive descent counts the zeros. 10 runs.
local function next_random(random)
    random.seed = (random.seed * 1309 + 13849) % 65536
    return random.seed
end
local function build(table_, path, depth, random)
    table_.entries[path] = depth
    table_.count = table_.count + 1
    if depth == 1 then
        local leaf = {leaf = true}
        local size = next_random(random) % 10 + 1
        local i = 0
        while i < size do
            leaf[#leaf + 1] = 0
            i = i + 1
        end
        return leaf
    end
    local node = {}
    local i = 0
    while i < 4 do
        node["c" .. tostring(i)] = build(table_, path .. "/" .. tostring(i), depth - 1, random)
        i = i + 1
    end
    return node
end
local function zeros_in(tree)
    if tree.leaf then return #tree end
    local total = 0
    for _, child in pairs(tree) do total = total + zeros_in(child) end
    return total
end
local function run()
    local random = {seed = 74755}
    local table_ = {entries = {}, count = 0}
    local tree = build(table_, "", 7, random)
    return {table_.count, zeros_in(tree)}
end
local nodes = 0
local zeros = 0
for r = 1, 10 do
    local counts = run()
    nodes = nodes + counts[1]
    zeros = zeros + counts[2]
end
print(nodes, zeros)

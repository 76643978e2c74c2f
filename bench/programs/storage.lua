-- Storage: a tree of arrays 7 levels deep, 4 children to a node, whose leaves
-- are arrays of 1 to 10 zeros sized by the suite's linear-congruential
-- generator; counts the arrays made (5461 per run), 150 runs.
local function next_random(random)
    -- (seed * 1309 + 13849) & 65535, written as a remainder: the seed is never negative.
    random.seed = (random.seed * 1309 + 13849) % 65536
    return random.seed
end
local function build_tree_depth(state, depth, random)
    state.count = state.count + 1
    if depth == 1 then
        local leaf = {}
        local size = next_random(random) % 10 + 1
        for i = 1, size do leaf[#leaf + 1] = 0 end
        return leaf
    end
    local node = {}
    for i = 1, 4 do node[#node + 1] = build_tree_depth(state, depth - 1, random) end
    return node
end
local function run()
    local random = {seed = 74755}
    local state = {count = 0}
    build_tree_depth(state, 7, random)
    return state.count
end
local total = 0
for r = 1, 150 do total = total + run() end
print(total)

-- Storage with records: a tree of node records 7 levels deep, 4 children to a
-- node, leaves holding arrays of 1 to 10 zeros sized by the suite's
-- linear-congruential generator (a record passed first); counts the arrays
-- made (5461 per run), 150 runs, all inside functions.
local function make_random(seed)
    return {seed = seed}
end
local function random_next(random)
    random.seed = (random.seed * 1309 + 13849) % 65536
    return random.seed
end
local function make_tree_node(children, items)
    return {children = children, items = items}
end
local function build_tree_depth(counter, depth, random)
    counter.count = counter.count + 1
    if depth == 1 then
        local items = {}
        local size = random_next(random) % 10 + 1
        local i = 0
        while i < size do
            items[#items + 1] = 0
            i = i + 1
        end
        return make_tree_node(nil, items)
    end
    local children = {}
    local i = 0
    while i < 4 do
        children[#children + 1] = build_tree_depth(counter, depth - 1, random)
        i = i + 1
    end
    return make_tree_node(children, nil)
end
local function run()
    local random = make_random(74755)
    local counter = {count = 0}
    build_tree_depth(counter, 7, random)
    return counter.count
end
local function main()
    local total = 0
    local r = 0
    while r < 150 do
        total = total + run()
        r = r + 1
    end
    print(total)
end
main()

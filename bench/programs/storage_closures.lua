-- Storage with an object of closures: a store whose members are functions over
-- its own generator seed and count of tables made, building a tree of tables
-- 7 levels deep, 4 children to a node, whose leaves are tables of 1 to 10
-- zeros; counts the tables made (5461 per run), 150 runs.
local function make_store(start)
    local seed = start
    local count = 0
    local store = {}
    store.next_random = function()
        seed = (seed * 1309 + 13849) & 65535
        return seed
    end
    store.build = function(depth)
        count = count + 1
        if depth == 1 then
            local leaf = {}
            local size = store.next_random() % 10 + 1
            for i = 1, size do leaf[#leaf + 1] = 0 end
            return leaf
        end
        local node = {}
        for i = 1, 4 do node[#node + 1] = store.build(depth - 1) end
        return node
    end
    store.count = function() return count end
    return store
end
local total = 0
for r = 1, 150 do
    local store = make_store(74755)
    store.build(7)
    total = total + store.count()
end
print(total)

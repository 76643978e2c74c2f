-- Permute with an object of closures: a permuter whose members swap, permute
-- and count are functions over its own table and counter, and which calls
-- itself through its members; the calls of permute(6) (8660), 200 permuters.
local function make_permuter(size)
    local v = {}
    for i = 1, size do v[i] = i - 1 end
    local count = 0
    local p = {}
    p.swap = function(i, j)
        v[i + 1], v[j + 1] = v[j + 1], v[i + 1]
    end
    p.permute = function(n)
        count = count + 1
        if n ~= 0 then
            local n1 = n - 1
            p.permute(n1)
            local i = n1
            while i >= 0 do
                p.swap(n1, i)
                p.permute(n1)
                p.swap(n1, i)
                i = i - 1
            end
        end
    end
    p.count = function() return count end
    return p
end
local total = 0
for r = 1, 200 do
    local p = make_permuter(6)
    p.permute(6)
    total = total + p.count()
end
print(total)

-- Permute: counts the calls of the recursive swap-based permutation of a
-- 6-element array (8660 for permute(6)), repeated 300 times.
local function swap(v, i, j)
    local tmp = v[i + 1]
    v[i + 1] = v[j + 1]
    v[j + 1] = tmp
end
local function permute(state, n)
    state.count = state.count + 1
    if n ~= 0 then
        local n1 = n - 1
        permute(state, n1)
        local i = n1
        while i >= 0 do
            swap(state.v, n1, i)
            permute(state, n1)
            swap(state.v, n1, i)
            i = i - 1
        end
    end
end
local function run()
    local state = {count = 0, v = {0, 0, 0, 0, 0, 0}}
    permute(state, 6)
    return state.count
end
local total = 0
for r = 1, 300 do total = total + run() end
print(total)

-- Fannkuch-redux with copied tables, as slices are in the other versions: each
-- permutation of 1..8 (in the usual rotation order) copied, every prefix
-- reversal a new table of the reversed prefix and the rest, every rotation a
-- new table; three runs, prints the checksums' sum and the largest count of
-- reversals (1616 and 22 a run).
local function flipped(perm, k)
    local out = {}
    for i = k, 1, -1 do out[#out + 1] = perm[i] end
    for i = k + 1, #perm do out[#out + 1] = perm[i] end
    return out
end
local function rotated(perm, r)
    local out = table.move(perm, 2, r + 1, 1, {})
    out[#out + 1] = perm[1]
    return table.move(perm, r + 2, #perm, #out + 1, out)
end
local function fannkuch(n)
    local perm1, count = {}, {}
    for i = 1, n do
        perm1[i] = i - 1
        count[i] = 0
    end
    local max_flips, checksum, permutation = 0, 0, 0
    local r = n
    while true do
        while r ~= 1 do
            count[r] = r
            r = r - 1
        end
        local perm = table.move(perm1, 1, n, 1, {})
        local flips = 0
        local k = perm[1]
        while k ~= 0 do
            perm = flipped(perm, k + 1)
            flips = flips + 1
            k = perm[1]
        end
        if flips > max_flips then max_flips = flips end
        if permutation % 2 == 0 then checksum = checksum + flips else checksum = checksum - flips end
        -- Next permutation: rotate the first r + 1 elements until a counter is left.
        while true do
            if r == n then return checksum, max_flips end
            perm1 = rotated(perm1, r)
            count[r + 1] = count[r + 1] - 1
            if count[r + 1] > 0 then break end
            r = r + 1
        end
        permutation = permutation + 1
    end
end
local checksum, max_flips = 0, 0
for run = 1, 3 do
    local sum, flips = fannkuch(8)
    checksum = checksum + sum
    if flips > max_flips then max_flips = flips end
end
print(checksum, max_flips)

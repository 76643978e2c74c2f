-- Fannkuch-redux with a record: a constructor makes the state (the permutation,
-- its rotation counters and the running results) and functions taking it first
-- flip and advance; n = 9 prints the checksum and the largest count (8629 30).
-- Arrays are indexed from 0 here, as in the other versions.
local function make_fannkuch(n)
    local perm, perm1, count = {}, {}, {}
    local i = 0
    while i < n do
        perm[i] = 0
        perm1[i] = i
        count[i] = 0
        i = i + 1
    end
    return {n = n, perm = perm, perm1 = perm1, count = count, r = n, checksum = 0,
            max_flips = 0, permutation = 0}
end
local function fannkuch_flips(f)
    local perm, perm1 = f.perm, f.perm1
    local i = 0
    while i < f.n do
        perm[i] = perm1[i]
        i = i + 1
    end
    local flips = 0
    local k = perm[0]
    while k ~= 0 do
        local lo, hi = 0, k
        while lo < hi do
            local t = perm[lo]
            perm[lo] = perm[hi]
            perm[hi] = t
            lo = lo + 1
            hi = hi - 1
        end
        flips = flips + 1
        k = perm[0]
    end
    return flips
end
local function fannkuch_advance(f)
    local perm1, count = f.perm1, f.count
    while true do
        if f.r == f.n then return false end
        local r = f.r
        local first = perm1[0]
        local i = 0
        while i < r do
            perm1[i] = perm1[i + 1]
            i = i + 1
        end
        perm1[r] = first
        count[r] = count[r] - 1
        if count[r] > 0 then break end
        f.r = r + 1
    end
    f.permutation = f.permutation + 1
    return true
end
local function fannkuch_run(f)
    while true do
        while f.r ~= 1 do
            f.count[f.r - 1] = f.r
            f.r = f.r - 1
        end
        local flips = fannkuch_flips(f)
        if flips > f.max_flips then f.max_flips = flips end
        if f.permutation % 2 == 0 then
            f.checksum = f.checksum + flips
        else
            f.checksum = f.checksum - flips
        end
        if not fannkuch_advance(f) then return nil end
    end
end
local function main()
    local f = make_fannkuch(9)
    fannkuch_run(f)
    print(f.checksum, f.max_flips)
end
main()

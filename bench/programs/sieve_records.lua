-- Sieve with a record: a constructor makes the sieve's record (its size and
-- flags), a function taking it first counts the primes below 5000 (669),
-- 300 times, all inside functions.
local function make_sieve(size)
    local flags = {}
    local i = 0
    while i < size do
        flags[i + 1] = true
        i = i + 1
    end
    return {size = size, flags = flags, count = 0}
end
local function sieve_run(sieve)
    local flags = sieve.flags
    local size = sieve.size
    local i = 2
    while i < size do
        if flags[i + 1] then
            sieve.count = sieve.count + 1
            local k = i + i
            while k < size do
                flags[k + 1] = false
                k = k + i
            end
        end
        i = i + 1
    end
    return sieve.count
end
local function main()
    local total = 0
    local r = 0
    while r < 300 do
        total = total + sieve_run(make_sieve(5000))
        r = r + 1
    end
    print(total)
end
main()

-- Sieve of Eratosthenes with while loops only: the primes below 8000, the flags
-- cleared for each run and struck out from the square of each prime; 250 runs.
local function sieve(flags, size)
    local i = 0
    while i < size do
        flags[i + 1] = true
        i = i + 1
    end
    local count = 0
    i = 2
    while i < size do
        if flags[i + 1] then
            count = count + 1
            local k = i * i
            while k < size do
                flags[k + 1] = false
                k = k + i
            end
        end
        i = i + 1
    end
    return count
end
local size = 8000
local flags = {}
local n = 0
while n < size do
    flags[#flags + 1] = false
    n = n + 1
end
local total = 0
local run = 0
while run < 250 do
    total = total + sieve(flags, size)
    run = run + 1
end
print(total)

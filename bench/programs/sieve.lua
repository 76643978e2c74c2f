-- Sieve of Eratosthenes: the primes below 5000, counted 300 times (669 each).
local function sieve(size)
    local flags = {}
    for i = 0, size - 1 do flags[#flags + 1] = true end
    local count = 0
    for i = 2, size - 1 do
        if flags[i + 1] then
            count = count + 1
            local k = i + i
            while k < size do
                flags[k + 1] = false
                k = k + i
            end
        end
    end
    return count
end
local total = 0
for r = 1, 300 do total = total + sieve(5000) end
print(total)

-- Word counts: a text of 60,000 words built by appending to one String, each word drawn from
-- syllables by the suite's linear-congruential generator, read again character by character and
-- counted in a table (an object of some 2,100 keys), then a report built from the table. 3 runs.
-- Lua builds long strings from a table of pieces, as its users do.
local syllables = {"ka", "lo", "mi", "ne", "su", "ta", "ri"}
local function next_random(random)
    random.seed = (random.seed * 1309 + 13849) % 65536
    return random.seed
end
local function word(random)
    local w = syllables[next_random(random) % 7 + 1] .. syllables[next_random(random) % 7 + 1]
    local tail = next_random(random) % 61
    if tail < 57 then w = w .. tostring(tail) end
    return w
end
local function run()
    local random = {seed = 74755}
    local pieces = {}
    local i = 0
    while i < 60000 do
        pieces[#pieces + 1] = word(random) .. " "
        i = i + 1
    end
    local text = table.concat(pieces)
    local counts = {}
    local distinct = 0
    local w = ""
    for c in string.gmatch(text, ".") do
        if c == " " then
            if counts[w] == nil then
                counts[w] = 1
                distinct = distinct + 1
            else
                counts[w] = counts[w] + 1
            end
            w = ""
        else
            w = w .. c
        end
    end
    local report = {}
    local total = 0
    local most = 0
    for w, n in pairs(counts) do
        total = total + n
        if n > most then most = n end
        report[#report + 1] = w .. "=" .. tostring(n) .. ";"
    end
    return {distinct, total, most, #table.concat(report)}
end
local result = {}
for r = 1, 3 do result = run() end
print(result[1], result[2], result[3], result[4])

-- String building: a report of 2,000 lines (a name made of syllables, padded to
-- a column, a quantity and a price aligned right) drawn by the suite's
-- linear-congruential generator, built twice, by appending to one string and as
-- a table of lines joined; the fields read back by slicing each line. Padding
-- grows a blank at a time. 40 runs; prints the report's length, its lines, the
-- quantities' sum and whether both ways built the same text.
local SYLLABLES = {"ka", "lo", "mi", "ne", "su", "ta", "ri"}
local function next_random(random)
    random.seed = (random.seed * 1309 + 13849) & 65535
    return random.seed
end
local function pad_right(text, width)
    local s = text
    while #s < width do s = s .. " " end
    return s
end
local function pad_left(text, width)
    local s = text
    while #s < width do s = " " .. s end
    return s
end
local function name(random)
    local n = ""
    local parts = next_random(random) % 4 + 1
    for i = 1, parts do n = n .. SYLLABLES[next_random(random) % 7 + 1] end
    return n
end
local function line(random)
    local quantity = next_random(random) % 500
    local cents = next_random(random)
    local fraction = tostring(cents % 100)
    if #fraction < 2 then fraction = "0" .. fraction end
    local price = tostring((cents - cents % 100) // 100) .. "." .. fraction
    return pad_right(name(random), 10) .. pad_left(tostring(quantity), 6) .. pad_left(price, 10)
end
local random = {seed = 74755}
local length, count, quantities, same = 0, 0, 0, true
for run = 1, 40 do
    local report = ""
    local lines = {}
    for i = 1, 2000 do
        local l = line(random)
        report = report .. l .. "\n"
        lines[#lines + 1] = l
    end
    local joined = table.concat(lines, "\n") .. "\n"
    if joined ~= report then same = false end
    for _, l in ipairs(lines) do
        quantities = quantities + math.tointeger(tonumber(l:sub(11, 16)))
        count = count + 1
    end
    length = length + #report
end
print(length, count, quantities, same)

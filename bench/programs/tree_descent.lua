-- Recursive descent over nested data: a tree of objects (a name and a table of
-- children, 2 to 4 to a node, 6 levels) with numbers at its leaves, drawn by the
-- suite's linear-congruential generator, written out as JSON-like text by
-- string joins, read back character by character by a recursive-descent
-- parser and walked again; prints the text's length, the nodes, the leaves'
-- sum and the depth read back, summed over 60 runs.
local function next_random(random)
    random.seed = (random.seed * 1309 + 13849) & 65535
    return random.seed
end
local function make_tree(random, depth, ids)
    if depth == 0 then return next_random(random) % 1000 end
    ids.next = ids.next + 1
    local node = {name = "n" .. ids.next, items = {}}
    local children = next_random(random) % 3 + 2
    for i = 1, children do node.items[i] = make_tree(random, depth - 1, ids) end
    return node
end
local function write(value)
    if type(value) == "number" then return tostring(value) end
    local text = '{"name":"' .. value.name .. '","items":['
    for i, item in ipairs(value.items) do
        if i > 1 then text = text .. "," end
        text = text .. write(item)
    end
    return text .. "]}"
end
local function char(reader)
    return reader.text:sub(reader.pos, reader.pos)
end
local function expect(reader, c)
    if char(reader) ~= c then print("expected " .. c .. " at " .. reader.pos) end
    reader.pos = reader.pos + 1
end
local read_value
local function read_string(reader)
    expect(reader, '"')
    local start = reader.pos
    while char(reader) ~= '"' do reader.pos = reader.pos + 1 end
    local s = reader.text:sub(start, reader.pos - 1)
    reader.pos = reader.pos + 1
    return s
end
local function read_number(reader)
    local start = reader.pos
    local c = char(reader)
    while c >= "0" and c <= "9" do
        reader.pos = reader.pos + 1
        c = char(reader)
    end
    return math.tointeger(tonumber(reader.text:sub(start, reader.pos - 1)))
end
local function read_array(reader)
    expect(reader, "[")
    local items = {}
    if char(reader) == "]" then
        reader.pos = reader.pos + 1
        return items
    end
    while true do
        items[#items + 1] = read_value(reader)
        if char(reader) == "]" then break end
        expect(reader, ",")
    end
    reader.pos = reader.pos + 1
    return items
end
local function read_object(reader)
    expect(reader, "{")
    local object = {}
    while true do
        local key = read_string(reader)
        expect(reader, ":")
        object[key] = read_value(reader)
        if char(reader) == "}" then break end
        expect(reader, ",")
    end
    reader.pos = reader.pos + 1
    return object
end
read_value = function(reader)
    local c = char(reader)
    if c == "{" then return read_object(reader) end
    if c == "[" then return read_array(reader) end
    if c == '"' then return read_string(reader) end
    return read_number(reader)
end
local function walk(value, depth, totals)
    if type(value) == "number" then
        totals.sum = totals.sum + value
        if depth > totals.depth then totals.depth = depth end
        return
    end
    totals.nodes = totals.nodes + 1
    for _, item in ipairs(value.items) do walk(item, depth + 1, totals) end
end
local totals = {length = 0, nodes = 0, sum = 0, depth = 0}
local random = {seed = 74755}
for run = 1, 60 do
    local text = write(make_tree(random, 6, {next = 0}))
    -- A sentinel past the end, so the number reader always finds a non-digit.
    local reader = {text = text .. " ", pos = 1}
    walk(read_value(reader), 0, totals)
    totals.length = totals.length + #text
end
print(totals.length, totals.nodes, totals.sum, totals.depth)

-- String building: appending short pieces one at a time, then splitting the result.
-- Lua strings are immutable, so pieces go to a table that is joined once.
local pieces = {}
for i = 0, 299999 do
    pieces[#pieces + 1] = tostring(i % 10) .. ','
end
local s = table.concat(pieces)
local parts = 0
for _ in (s .. ','):gmatch('([^,]*),') do parts = parts + 1 end
print(#s, parts)

-- String building: appending short pieces to one String, and joining an Array of pieces.
-- Lua strings are immutable: appending copies, so the one-string form builds through a
-- buffer table as Lua programs do.
local buffer = {}
local pieces = {}
for i = 0, 299999 do
    local piece = tostring(i % 10) .. ','
    buffer[#buffer + 1] = piece
    pieces[#pieces + 1] = piece
end
local s = table.concat(buffer)
local joined = table.concat(pieces, '')
print(#s .. " " .. #joined .. " " .. tostring(s == joined))

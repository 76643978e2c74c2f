-- A numeric loop: integer and float arithmetic over three million iterations.
local total = 0
local x = 0.0
local i = 0
while i < 3000000 do
    total = total + i % 7 * 3
    x = x + 0.5
    i = i + 1
end
print(total .. " " .. math.floor(x))

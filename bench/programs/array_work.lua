-- Array work: pushing, indexing, element updates and map/filter/reduce.
local function map(t, f) local r = {} for i = 1, #t do r[#r + 1] = f(t[i]) end return r end
local function filter(t, f) local r = {} for i = 1, #t do if f(t[i]) then r[#r + 1] = t[i] end end return r end
local function reduce(t, init, f) local acc = init for i = 1, #t do acc = f(acc, t[i]) end return acc end
local a = {}
for i = 0, 199999 do a[#a + 1] = i end
for i = 1, 200000 do a[i] = a[i] * 2 end
local evens = filter(a, function(x) return x % 4 == 0 end)
local squares = map(evens, function(x) return x * x end)
local total = reduce(squares, 0, function(acc, x) return acc + x end)
print(#a .. " " .. #evens .. " " .. total)

-- Spectral norm on a stored matrix: a(i, j) = 1 / ((i + j)(i + j + 1) / 2 + i + 1)
-- laid out once as a table of rows and once transposed, each product a dot of
-- a row with the vector; ten power steps at n = 300; prints the norm in
-- billionths.
local function entry(i, j)
    local ij = i + j
    return 1.0 / (ij * (ij + 1) / 2 + i + 1)
end
local function matrix(n, transposed)
    local rows = {}
    for i = 0, n - 1 do
        local row = {}
        for j = 0, n - 1 do
            if transposed then row[#row + 1] = entry(j, i) else row[#row + 1] = entry(i, j) end
        end
        rows[#rows + 1] = row
    end
    return rows
end
local function dot(row, v)
    local sum = 0.0
    for j, x in ipairs(row) do sum = sum + x * v[j] end
    return sum
end
local function multiply(rows, v, out)
    for i, row in ipairs(rows) do out[i] = dot(row, v) end
end
local n = 300
local a, at = matrix(n, false), matrix(n, true)
local u, v, tmp = {}, {}, {}
for i = 1, n do
    u[i] = 1.0
    v[i] = 0.0
    tmp[i] = 0.0
end
for step = 1, 10 do
    multiply(a, u, tmp)
    multiply(at, tmp, v)
    multiply(a, v, tmp)
    multiply(at, tmp, u)
end
local vbv, vv = 0.0, 0.0
for i = 1, n do
    vbv = vbv + u[i] * v[i]
    vv = vv + v[i] * v[i]
end
print(math.floor(math.sqrt(vbv / vv) * 1e9))

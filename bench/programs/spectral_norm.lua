-- Spectral norm: the largest singular value of the infinite matrix
-- a(i, j) = 1 / ((i + j)(i + j + 1) / 2 + i + 1), by ten power steps at n = 250;
-- prints it in billionths (1274223866 at this size).
local function a(i, j)
    local ij = i + j
    return 1.0 / (ij * (ij + 1) / 2 + i + 1)
end
local function mul_av(n, v, out)
    for i = 0, n - 1 do
        local sum = 0.0
        for j = 0, n - 1 do sum = sum + a(i, j) * v[j + 1] end
        out[i + 1] = sum
    end
end
local function mul_atv(n, v, out)
    for i = 0, n - 1 do
        local sum = 0.0
        for j = 0, n - 1 do sum = sum + a(j, i) * v[j + 1] end
        out[i + 1] = sum
    end
end
local function mul_atav(n, v, out, tmp)
    mul_av(n, v, tmp)
    mul_atv(n, tmp, out)
end
local n = 250
local u, v, tmp = {}, {}, {}
for i = 1, n do
    u[i] = 1.0
    v[i] = 0.0
    tmp[i] = 0.0
end
for step = 1, 10 do
    mul_atav(n, u, v, tmp)
    mul_atav(n, v, u, tmp)
end
local vbv, vv = 0.0, 0.0
for i = 1, n do
    vbv = vbv + u[i] * v[i]
    vv = vv + v[i] * v[i]
end
print(math.floor(math.sqrt(vbv / vv) * 1e9))

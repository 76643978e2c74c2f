-- N-body on arrays: each body a table {x, y, z, vx, vy, vz, mass} in a table
-- of bodies; the Jovian planets orbiting the sun, 100,000 steps of 0.01; prints
-- the energy before and after, in billionths.
local sqrt = math.sqrt
local PI = 3.141592653589793
local SOLAR_MASS = 4.0 * PI * PI
local DAYS_PER_YEAR = 365.24
local function body(x, y, z, vx, vy, vz, mass)
    return {x, y, z, vx * DAYS_PER_YEAR, vy * DAYS_PER_YEAR, vz * DAYS_PER_YEAR,
            mass * SOLAR_MASS}
end
local function offset_momentum(bodies)
    local px, py, pz = 0.0, 0.0, 0.0
    for _, b in ipairs(bodies) do
        px = px + b[4] * b[7]
        py = py + b[5] * b[7]
        pz = pz + b[6] * b[7]
    end
    local sun = bodies[1]
    sun[4] = 0.0 - px / SOLAR_MASS
    sun[5] = 0.0 - py / SOLAR_MASS
    sun[6] = 0.0 - pz / SOLAR_MASS
end
local function advance(bodies, n, dt)
    local i = 1
    while i <= n do
        local bi = bodies[i]
        local j = i + 1
        while j <= n do
            local bj = bodies[j]
            local dx = bi[1] - bj[1]
            local dy = bi[2] - bj[2]
            local dz = bi[3] - bj[3]
            local d2 = dx * dx + dy * dy + dz * dz
            local mag = dt / (d2 * sqrt(d2))
            local bim = bi[7] * mag
            local bjm = bj[7] * mag
            bi[4] = bi[4] - dx * bjm
            bi[5] = bi[5] - dy * bjm
            bi[6] = bi[6] - dz * bjm
            bj[4] = bj[4] + dx * bim
            bj[5] = bj[5] + dy * bim
            bj[6] = bj[6] + dz * bim
            j = j + 1
        end
        i = i + 1
    end
    for _, b in ipairs(bodies) do
        b[1] = b[1] + dt * b[4]
        b[2] = b[2] + dt * b[5]
        b[3] = b[3] + dt * b[6]
    end
end
local function energy(bodies, n)
    local e = 0.0
    for i = 1, n do
        local bi = bodies[i]
        e = e + 0.5 * bi[7] * (bi[4] * bi[4] + bi[5] * bi[5] + bi[6] * bi[6])
        for j = i + 1, n do
            local bj = bodies[j]
            local dx = bi[1] - bj[1]
            local dy = bi[2] - bj[2]
            local dz = bi[3] - bj[3]
            e = e - bi[7] * bj[7] / sqrt(dx * dx + dy * dy + dz * dz)
        end
    end
    return e
end
-- Toward zero, as the other versions' int() does.
local function trunc(x)
    if x >= 0 then return math.floor(x) end
    return math.ceil(x)
end
local bodies = {
    body(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0),
    body(4.84143144246472090e+00, -1.16032004402742839e+00, -1.03622044471123109e-01,
         1.66007664274403694e-03, 7.69901118419740425e-03, -6.90460016972063023e-05,
         9.54791938424326609e-04),
    body(8.34336671824457987e+00, 4.12479856412430479e+00, -4.03523417114321381e-01,
         -2.76742510726862411e-03, 4.99852801234917238e-03, 2.30417297573763929e-05,
         2.85885980666130812e-04),
    body(1.28943695621391310e+01, -1.51111514016986312e+01, -2.23307578892655734e-01,
         2.96460137564761618e-03, 2.37847173959480950e-03, -2.96589568540237556e-05,
         4.36624404335156298e-05),
    body(1.53796971148509165e+01, -2.59193146099879641e+01, 1.79258772950371181e-01,
         2.68067772490389322e-03, 1.62824170038242295e-03, -9.51592254519715870e-05,
         5.15138902046611451e-05),
}
offset_momentum(bodies)
local n = #bodies
local before = energy(bodies, n)
local step = 0
while step < 100000 do
    advance(bodies, n, 0.01)
    step = step + 1
end
print(trunc(before * 1e9) .. " " .. trunc(energy(bodies, n) * 1e9))

-- N-body with records: bodies from a constructor, functions that take the body
-- first, the system held in a record; 100,000 steps of 0.01 inside functions.
-- Prints the energy before and after, in billionths.
local PI = 3.141592653589793
local SOLAR_MASS = 4.0 * PI * PI
local DAYS_PER_YEAR = 365.24
local sqrt = math.sqrt
local function make_body(x, y, z, vx, vy, vz, mass)
    return {x = x, y = y, z = z, vx = vx * DAYS_PER_YEAR, vy = vy * DAYS_PER_YEAR,
            vz = vz * DAYS_PER_YEAR, mass = mass * SOLAR_MASS}
end
local function body_offset_momentum(b, px, py, pz)
    b.vx = 0.0 - px / SOLAR_MASS
    b.vy = 0.0 - py / SOLAR_MASS
    b.vz = 0.0 - pz / SOLAR_MASS
end
local function body_interact(bi, bj, dt)
    local dx = bi.x - bj.x
    local dy = bi.y - bj.y
    local dz = bi.z - bj.z
    local d2 = dx * dx + dy * dy + dz * dz
    local mag = dt / (d2 * sqrt(d2))
    local bim = bi.mass * mag
    local bjm = bj.mass * mag
    bi.vx = bi.vx - dx * bjm
    bi.vy = bi.vy - dy * bjm
    bi.vz = bi.vz - dz * bjm
    bj.vx = bj.vx + dx * bim
    bj.vy = bj.vy + dy * bim
    bj.vz = bj.vz + dz * bim
end
local function body_move(b, dt)
    b.x = b.x + dt * b.vx
    b.y = b.y + dt * b.vy
    b.z = b.z + dt * b.vz
end
local function make_system(bodies)
    local px, py, pz = 0.0, 0.0, 0.0
    local i = 1
    while i <= #bodies do
        local b = bodies[i]
        px = px + b.vx * b.mass
        py = py + b.vy * b.mass
        pz = pz + b.vz * b.mass
        i = i + 1
    end
    body_offset_momentum(bodies[1], px, py, pz)
    return {bodies = bodies, count = #bodies}
end
local function system_advance(system, dt)
    local bodies = system.bodies
    local n = system.count
    local i = 1
    while i <= n do
        local bi = bodies[i]
        local j = i + 1
        while j <= n do
            body_interact(bi, bodies[j], dt)
            j = j + 1
        end
        i = i + 1
    end
    i = 1
    while i <= n do
        body_move(bodies[i], dt)
        i = i + 1
    end
end
local function system_energy(system)
    local bodies = system.bodies
    local n = system.count
    local e = 0.0
    local i = 1
    while i <= n do
        local bi = bodies[i]
        e = e + 0.5 * bi.mass * (bi.vx * bi.vx + bi.vy * bi.vy + bi.vz * bi.vz)
        local j = i + 1
        while j <= n do
            local bj = bodies[j]
            local dx = bi.x - bj.x
            local dy = bi.y - bj.y
            local dz = bi.z - bj.z
            e = e - bi.mass * bj.mass / sqrt(dx * dx + dy * dy + dz * dz)
            j = j + 1
        end
        i = i + 1
    end
    return e
end
-- Toward zero, as the other versions' int() rounds.
local function trunc(x)
    if x < 0 then return math.ceil(x) end
    return math.floor(x)
end
local function main()
    local system = make_system({
        make_body(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0),
        make_body(4.84143144246472090e+00, -1.16032004402742839e+00, -1.03622044471123109e-01,
                  1.66007664274403694e-03, 7.69901118419740425e-03, -6.90460016972063023e-05,
                  9.54791938424326609e-04),
        make_body(8.34336671824457987e+00, 4.12479856412430479e+00, -4.03523417114321381e-01,
                  -2.76742510726862411e-03, 4.99852801234917238e-03, 2.30417297573763929e-05,
                  2.85885980666130812e-04),
        make_body(1.28943695621391310e+01, -1.51111514016986312e+01, -2.23307578892655734e-01,
                  2.96460137564761618e-03, 2.37847173959480950e-03, -2.96589568540237556e-05,
                  4.36624404335156298e-05),
        make_body(1.53796971148509165e+01, -2.59193146099879641e+01, 1.79258772950371181e-01,
                  2.68067772490389322e-03, 1.62824170038242295e-03, -9.51592254519715870e-05,
                  5.15138902046611451e-05)})
    local before = system_energy(system)
    local step = 0
    while step < 100000 do
        system_advance(system, 0.01)
        step = step + 1
    end
    print(trunc(before * 1e9) .. " " .. trunc(system_energy(system) * 1e9))
end
main()

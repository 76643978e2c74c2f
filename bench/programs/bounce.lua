-- Bounce: 100 balls moving through 50 steps in a 500 by 500 box, placed and
-- launched by the suite's linear-congruential generator; counts the bounces
-- off the walls (1331 per run), 300 runs.
local function next_random(random)
    -- (seed * 1309 + 13849) & 65535, written as a remainder: the seed is never negative.
    random.seed = (random.seed * 1309 + 13849) % 65536
    return random.seed
end
local function ball(random)
    local x = next_random(random) % 500
    local y = next_random(random) % 500
    local x_vel = next_random(random) % 300 - 150
    local y_vel = next_random(random) % 300 - 150
    return {x = x, y = y, x_vel = x_vel, y_vel = y_vel}
end
local function bounce(b)
    local x_limit = 500
    local y_limit = 500
    local bounced = false
    b.x = b.x + b.x_vel
    b.y = b.y + b.y_vel
    if b.x > x_limit then
        b.x = x_limit
        b.x_vel = 0 - math.abs(b.x_vel)
        bounced = true
    end
    if b.x < 0 then
        b.x = 0
        b.x_vel = math.abs(b.x_vel)
        bounced = true
    end
    if b.y > y_limit then
        b.y = y_limit
        b.y_vel = 0 - math.abs(b.y_vel)
        bounced = true
    end
    if b.y < 0 then
        b.y = 0
        b.y_vel = math.abs(b.y_vel)
        bounced = true
    end
    return bounced
end
local function run()
    local random = {seed = 74755}
    local balls = {}
    for i = 1, 100 do balls[#balls + 1] = ball(random) end
    local bounces = 0
    for i = 1, 50 do
        for _, b in ipairs(balls) do
            if bounce(b) then bounces = bounces + 1 end
        end
    end
    return bounces
end
local total = 0
for r = 1, 300 do total = total + run() end
print(total)

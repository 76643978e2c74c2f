-- Bounce with objects of closures: the random generator and each of 100 balls
-- are objects whose members are functions over their own locals (position and
-- velocity), a ball moved by calling its step; 50 steps in a 500 by 500 box,
-- counting the bounces off the walls (1331 per run), 300 runs.
local function make_random(start)
    local seed = start
    return {next = function()
        seed = (seed * 1309 + 13849) & 65535
        return seed
    end}
end
local function make_ball(random)
    local x = random.next() % 500
    local y = random.next() % 500
    local x_vel = random.next() % 300 - 150
    local y_vel = random.next() % 300 - 150
    return {step = function(limit)
        local bounced = false
        x = x + x_vel
        y = y + y_vel
        if x > limit then
            x = limit
            x_vel = -math.abs(x_vel)
            bounced = true
        end
        if x < 0 then
            x = 0
            x_vel = math.abs(x_vel)
            bounced = true
        end
        if y > limit then
            y = limit
            y_vel = -math.abs(y_vel)
            bounced = true
        end
        if y < 0 then
            y = 0
            y_vel = math.abs(y_vel)
            bounced = true
        end
        return bounced
    end}
end
local function run()
    local random = make_random(74755)
    local balls = {}
    for i = 1, 100 do balls[i] = make_ball(random) end
    local bounces = 0
    for i = 1, 50 do
        for _, b in ipairs(balls) do
            if b.step(500) then bounces = bounces + 1 end
        end
    end
    return bounces
end
local total = 0
for r = 1, 300 do total = total + run() end
print(total)

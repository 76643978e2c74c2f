-- Mandelbrot: a 400x400 grid over [-1.5, 0.5] x [-1, 1], at most 50 iterations
-- a point; prints how many points stay bounded and the sum of all iterations.
local size, limit = 400, 50
local inside, iterations = 0, 0
for y = 0, size - 1 do
    local ci = 2.0 * y / size - 1.0
    for x = 0, size - 1 do
        local cr = 2.0 * x / size - 1.5
        local zr, zi, i = 0.0, 0.0, 0
        while i < limit and zr * zr + zi * zi <= 4.0 do
            local t = zr * zr - zi * zi + cr
            zi = 2.0 * zr * zi + ci
            zr = t
            i = i + 1
        end
        iterations = iterations + i
        if i == limit then inside = inside + 1 end
    end
end
print(inside .. " " .. iterations)

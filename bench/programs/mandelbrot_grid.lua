-- Mandelbrot into a grid: the iteration counts of a 400x400 grid over
-- [-1.5, 0.5] x [-1, 1] (at most 50 a point) stored as a table of rows, each
-- point's count from a function, then a second pass over the rows; prints how
-- many points stay bounded and the sum of all iterations.
local LIMIT = 50
local function escape(cr, ci)
    local zr, zi = 0.0, 0.0
    local i = 0
    while i < LIMIT do
        local zr2, zi2 = zr * zr, zi * zi
        if zr2 + zi2 > 4.0 then return i end
        zi = 2.0 * zr * zi + ci
        zr = zr2 - zi2 + cr
        i = i + 1
    end
    return i
end
local function axis(size, low)
    local points = {}
    for k = 0, size - 1 do points[#points + 1] = 2.0 * k / size + low end
    return points
end
local function render(size)
    local xs, ys = axis(size, -1.5), axis(size, -1.0)
    local grid = {}
    for _, ci in ipairs(ys) do
        local row = {}
        for _, cr in ipairs(xs) do row[#row + 1] = escape(cr, ci) end
        grid[#grid + 1] = row
    end
    return grid
end
local grid = render(400)
local inside, iterations = 0, 0
for _, row in ipairs(grid) do
    for _, count in ipairs(row) do
        iterations = iterations + count
        if count == LIMIT then inside = inside + 1 end
    end
end
print(inside, iterations)

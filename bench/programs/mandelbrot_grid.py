# Mandelbrot into a grid: the iteration counts of a 400x400 grid over
# [-1.5, 0.5] x [-1, 1] (at most 50 a point) stored as a list of rows, each
# point's count from a function, then a second pass over the rows; prints how
# many points stay bounded and the sum of all iterations.
LIMIT = 50

def escape(cr, ci):
    zr = 0.0
    zi = 0.0
    i = 0
    while i < LIMIT:
        zr2 = zr * zr
        zi2 = zi * zi
        if zr2 + zi2 > 4.0:
            return i
        zi = 2.0 * zr * zi + ci
        zr = zr2 - zi2 + cr
        i += 1
    return i

def axis(size, low):
    return [2.0 * k / size + low for k in range(size)]

def render(size):
    xs = axis(size, -1.5)
    ys = axis(size, -1.0)
    grid = []
    for ci in ys:
        grid.append([escape(cr, ci) for cr in xs])
    return grid

def main():
    grid = render(400)
    inside = 0
    iterations = 0
    for row in grid:
        for count in row:
            iterations += count
            if count == LIMIT:
                inside += 1
    print(inside, iterations)

main()

# Mandelbrot: a 400x400 grid over [-1.5, 0.5] x [-1, 1], at most 50 iterations
# a point; prints how many points stay bounded and the sum of all iterations.
def main():
    size = 400
    limit = 50
    inside = 0
    iterations = 0
    for y in range(size):
        ci = 2.0 * y / size - 1.0
        for x in range(size):
            cr = 2.0 * x / size - 1.5
            zr = 0.0
            zi = 0.0
            i = 0
            while i < limit and zr * zr + zi * zi <= 4.0:
                t = zr * zr - zi * zi + cr
                zi = 2.0 * zr * zi + ci
                zr = t
                i += 1
            iterations += i
            if i == limit:
                inside += 1
    print(inside, iterations)

main()

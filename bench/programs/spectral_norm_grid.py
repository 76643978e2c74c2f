# Spectral norm on a stored matrix: a(i, j) = 1 / ((i + j)(i + j + 1) / 2 + i + 1)
# laid out once as a list of rows and once transposed, each product a dot of
# a row with the vector; ten power steps at n = 300; prints the norm in
# billionths.
import math

def entry(i, j):
    ij = i + j
    return 1.0 / (ij * (ij + 1) / 2 + i + 1)

def matrix(n, transposed):
    rows = []
    for i in range(n):
        row = []
        for j in range(n):
            if transposed:
                row.append(entry(j, i))
            else:
                row.append(entry(i, j))
        rows.append(row)
    return rows

def dot(row, v):
    total = 0.0
    j = 0
    for x in row:
        total += x * v[j]
        j += 1
    return total

def multiply(rows, v, out):
    i = 0
    for row in rows:
        out[i] = dot(row, v)
        i += 1

def main():
    n = 300
    a = matrix(n, False)
    at = matrix(n, True)
    u = [1.0] * n
    v = [0.0] * n
    tmp = [0.0] * n
    for step in range(10):
        multiply(a, u, tmp)
        multiply(at, tmp, v)
        multiply(a, v, tmp)
        multiply(at, tmp, u)
    vbv = 0.0
    vv = 0.0
    for i in range(n):
        vbv += u[i] * v[i]
        vv += v[i] * v[i]
    print(int(math.sqrt(vbv / vv) * 1e9))

main()

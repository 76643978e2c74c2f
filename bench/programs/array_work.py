# Array work: pushing, indexing, element updates and map/filter/reduce.
from functools import reduce

def main():
    a = []
    for i in range(200000):
        a.append(i)
    for i in range(200000):
        a[i] = a[i] * 2
    evens = list(filter(lambda x: x % 4 == 0, a))
    squares = list(map(lambda x: x * x, evens))
    total = reduce(lambda acc, x: acc + x, squares, 0)
    print(len(a), len(evens), total)

main()

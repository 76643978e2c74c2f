# map_workload.qv in Python: a dict of 100,000 keys, each phase printing its name, its
# milliseconds and a count that checks the answer (the walk goes in key order, as the
# Object's does).
import time

COUNT = 100000


def main():
    keys = ["key" + str((i * 7919) % COUNT) for i in range(COUNT)]
    table = {}
    start = time.perf_counter()
    for i in range(COUNT):
        table[keys[i]] = i
    print("insert", (time.perf_counter() - start) * 1000, len(table))
    start = time.perf_counter()
    total = 0
    for k in keys:
        total += table[k]
    print("read", (time.perf_counter() - start) * 1000, total)
    start = time.perf_counter()
    walked = 0
    for k in sorted(table):
        walked += 1
    print("walk", (time.perf_counter() - start) * 1000, walked)
    gone = ["key" + str((i * 104729) % COUNT) for i in range(COUNT)]
    start = time.perf_counter()
    for k in gone:
        table.pop(k, None)
    print("remove", (time.perf_counter() - start) * 1000, len(table))
    for i in range(COUNT):
        table[keys[i]] = i
    for k in sorted(table):
        walked += 1
    start = time.perf_counter()
    for k in keys:
        table.pop(k, None)
    print("remove_as_added", (time.perf_counter() - start) * 1000, len(table))


main()

# pandas' read_csv and a stable sort_values on the benchmark CSV: best of N runs,
# in milliseconds, one "NAME MS" line per operation, like bench_frame.
import sys
import time

import pandas

RUNS = 5


def best_ms(fn):
    best = float("inf")
    for _ in range(RUNS):
        t0 = time.perf_counter()
        fn()
        best = min(best, (time.perf_counter() - t0) * 1000)
    return best


frame = None


def read():
    global frame
    frame = pandas.read_csv(sys.argv[1])


read_ms = best_ms(read)
sort_ms = best_ms(lambda: frame.sort_values("price", kind="stable"))
print("read_csv %.1f\nsort %.1f" % (read_ms, sort_ms))

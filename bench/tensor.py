# The operations of bench/tensor.cpp in NumPy (float32), best of several runs, "NAME MS" lines.
import time

import numpy as np

RUNS = 5


def best_ms(work):
    best = float("inf")
    for _ in range(RUNS):
        begin = time.perf_counter()
        work()
        best = min(best, (time.perf_counter() - begin) * 1000.0)
    return best


def softmax(x):
    e = np.exp(x - x.max(axis=1, keepdims=True))
    return e / e.sum(axis=1, keepdims=True)


rng = np.random.default_rng(42)
a = rng.random(10_000_000, dtype=np.float32)
b = rng.random(10_000_000, dtype=np.float32)
s = rng.standard_normal((1000, 1000), dtype=np.float32)
m256 = rng.random((256, 256), dtype=np.float32)
m1024 = rng.random((1024, 1024), dtype=np.float32)
print("add %.3f" % best_ms(lambda: a + b))
print("mul %.3f" % best_ms(lambda: a * b))
print("sum %.3f" % best_ms(lambda: a.sum()))
print("softmax %.3f" % best_ms(lambda: softmax(s)))
print("matmul256 %.3f" % best_ms(lambda: m256 @ m256))
print("matmul1024 %.3f" % best_ms(lambda: m1024 @ m1024))

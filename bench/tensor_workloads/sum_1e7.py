# The sum of sum_1e7.qv in NumPy.
import time
import numpy as np
a = np.random.default_rng(1).standard_normal(10000000, dtype=np.float32)
begin = time.perf_counter()
for _ in range(10):
    r = a.sum()
print("ms", (time.perf_counter() - begin) * 1000.0)

# The row softmax of softmax_rows.qv in NumPy.
import time
import numpy as np
a = np.random.default_rng(1).standard_normal((2000, 1000), dtype=np.float32)
begin = time.perf_counter()
for _ in range(10):
    e = np.exp(a - a.max(axis=1, keepdims=True))
    r = e / e.sum(axis=1, keepdims=True)
print("ms", (time.perf_counter() - begin) * 1000.0)

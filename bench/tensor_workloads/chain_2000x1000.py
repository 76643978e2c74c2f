# The element-wise chain of chain_2000x1000.qv in NumPy.
import time
import numpy as np
rng = np.random.default_rng(1)
a, b, c = (rng.standard_normal((2000, 1000), dtype=np.float32) for _ in range(3))
begin = time.perf_counter()
for _ in range(10):
    r = np.tanh((a * b + c) * np.float32(0.5))
print("ms", (time.perf_counter() - begin) * 1000.0)

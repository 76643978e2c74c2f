# The product of matmul_1024.qv in NumPy.
import time
import numpy as np
rng = np.random.default_rng(1)
a = rng.standard_normal((1024, 1024), dtype=np.float32)
b = rng.standard_normal((1024, 1024), dtype=np.float32)
begin = time.perf_counter()
for _ in range(3):
    r = a @ b
print("ms", (time.perf_counter() - begin) * 1000.0)

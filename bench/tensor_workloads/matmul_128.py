# The product of matmul_128.qv in NumPy.
import time
import numpy as np
rng = np.random.default_rng(1)
a = rng.standard_normal((128, 128), dtype=np.float32)
b = rng.standard_normal((128, 128), dtype=np.float32)
begin = time.perf_counter()
for _ in range(200):
    r = a @ b
print("ms", (time.perf_counter() - begin) * 1000.0)

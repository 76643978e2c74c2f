# The loop of bench/tensor_script.qv in PyTorch on the CPU with one thread. Prints "script MS".
import time

import torch

torch.set_num_threads(1)
w = torch.randn(4, 4, requires_grad=True)
x = torch.ones(4)
bias = torch.ones(4)
begin = time.perf_counter()
for _ in range(2000):
    y = (torch.relu(w.matmul(x) + bias) * 0.5).sum()
    y.backward()
print("script %.3f" % ((time.perf_counter() - begin) * 1000.0))

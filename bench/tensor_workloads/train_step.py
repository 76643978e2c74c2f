# The training loop of train_step.qv in PyTorch on one thread.
import time
import torch
torch.set_num_threads(1)
x = torch.randn(64, 16)
y = torch.randn(64, 1)
w1 = (torch.randn(16, 32) * 0.2).requires_grad_()
b1 = torch.zeros(32, requires_grad=True)
w2 = (torch.randn(32, 1) * 0.2).requires_grad_()
b2 = torch.zeros(1, requires_grad=True)
lr = 0.05
begin = time.perf_counter()
for _ in range(4000):
    h = torch.tanh(x.matmul(w1) + b1)
    d = h.matmul(w2) + b2 - y
    loss = (d * d).mean()
    loss.backward()
    with torch.no_grad():
        for w in (w1, b1, w2, b2):
            w -= w.grad * lr
            w.grad = None
print("ms", (time.perf_counter() - begin) * 1000.0)

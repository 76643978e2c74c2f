# The perceptron of ai_mlp.qv in PyTorch on one thread.
import time
import torch
torch.set_num_threads(1)
samples = 1797
x = torch.rand(samples, 64)
y = torch.arange(samples) % 10
model = torch.nn.Sequential(torch.nn.Linear(64, 128), torch.nn.ReLU(), torch.nn.Linear(128, 64),
                            torch.nn.ReLU(), torch.nn.Linear(64, 10))
opt = torch.optim.Adam(model.parameters(), lr=0.001)
loss_fn = torch.nn.CrossEntropyLoss()
begin = time.perf_counter()
for epoch in range(20):
    order = torch.randperm(samples)
    for start in range(0, samples, 32):
        idx = order[start:start + 32]
        opt.zero_grad()
        loss = loss_fn(model(x[idx]), y[idx])
        loss.backward()
        opt.step()
print("ms", (time.perf_counter() - begin) * 1000.0)

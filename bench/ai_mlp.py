# The training run of bench/ai_mlp.cpp in PyTorch on the CPU with one thread: the same sizes,
# optimizer, batch and epochs, shuffled batches, and the same full forward pass over the
# training set (unrecorded) after each epoch that the Sequential model's fit makes for its
# metrics.
# Prints "epoch_seconds S" and one "loss EPOCH VALUE" line per epoch.
import time

import torch

torch.set_num_threads(1)
torch.manual_seed(1234)
SAMPLES, INPUTS, HIDDEN, CLASSES, EPOCHS, BATCH = 10_000, 784, 128, 10, 3, 64
x = torch.randn(SAMPLES, INPUTS)
y = (x @ torch.randn(INPUTS, CLASSES)).argmax(dim=1)
model = torch.nn.Sequential(torch.nn.Linear(INPUTS, HIDDEN), torch.nn.ReLU(),
                            torch.nn.Linear(HIDDEN, CLASSES))
opt = torch.optim.Adam(model.parameters(), lr=0.001, betas=(0.9, 0.999), eps=1e-8)
loss_fn = torch.nn.CrossEntropyLoss()
losses = []
begin = time.perf_counter()
for epoch in range(EPOCHS):
    model.train()
    order = torch.randperm(SAMPLES)
    total, batches = 0.0, 0
    for start in range(0, SAMPLES, BATCH):
        idx = order[start:start + BATCH]
        opt.zero_grad()
        loss = loss_fn(model(x[idx]), y[idx])
        total += loss.item()
        batches += 1
        loss.backward()
        opt.step()
    losses.append(total / batches)
    model.eval()
    with torch.no_grad():
        model(x)
elapsed = time.perf_counter() - begin
print("epoch_seconds %.3f" % (elapsed / EPOCHS))
for e, value in enumerate(losses):
    print("loss %d %.4f" % (e + 1, value))

# torch.load of the state of a 1000-to-1000 linear layer into a new layer, 3 rounds.
import os
import tempfile
import time
import torch
torch.set_num_threads(1)
path = os.path.join(tempfile.gettempdir(), "torch_bench_load_%d.pt" % os.getpid())
torch.save(torch.nn.Linear(1000, 1000).state_dict(), path)
begin = time.perf_counter()
for _ in range(3):
    m = torch.nn.Linear(1000, 1000)
    m.load_state_dict(torch.load(path))
print("ms", (time.perf_counter() - begin) * 1000.0)
os.remove(path)

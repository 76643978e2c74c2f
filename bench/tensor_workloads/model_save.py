# torch.save of the state of a 1000-to-1000 linear layer, 3 rounds, as model_save.qv.
import os
import tempfile
import time
import torch
torch.set_num_threads(1)
model = torch.nn.Linear(1000, 1000)
path = os.path.join(tempfile.gettempdir(), "torch_bench_model_%d.pt" % os.getpid())
begin = time.perf_counter()
for _ in range(3):
    torch.save(model.state_dict(), path)
print("ms", (time.perf_counter() - begin) * 1000.0)
os.remove(path)

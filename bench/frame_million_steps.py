# The steps of frame_million.qv in pandas: CSV in QV_FRAME_CSV, step in QV_FRAME_STEP.
# Prints the step's milliseconds.
import os
import time

import pandas

step = os.environ["QV_FRAME_STEP"]
# torch only for the to_tensor steps: its libraries alone would double the peak memory
# of the other steps; the pipeline ends in the float32 matrix.
torch = None
if step.endswith("to_tensor"):
    try:
        import torch

        torch.set_num_threads(1)
    except ImportError:
        pass


def tensor_of(frame):
    matrix = frame.to_numpy(dtype="float32")
    return torch.from_numpy(matrix) if torch else matrix


path = os.environ["QV_FRAME_CSV"]
numeric = ["id", "qty", "price", "score", "ratio", "temp", "code"]
t0 = time.perf_counter()
f = pandas.read_csv(path)
start = time.perf_counter()
if step == "read":
    start = t0
elif step == "sort":
    f.sort_values("price", kind="stable")
elif step == "sort2":
    f.sort_values("qty", kind="stable").sort_values("price", kind="stable")
elif step == "normalize":
    p = f[numeric]
    (p - p.min()) / (p.max() - p.min())
elif step == "describe":
    f.describe()
elif step == "to_csv":
    f.to_csv(index=False)
elif step == "to_tensor":
    tensor_of(f[numeric])
elif step == "wide_normalize":
    (f - f.min()) / (f.max() - f.min())
elif step == "wide_to_tensor":
    tensor_of(f)
elif step == "pipeline":
    start = t0
    ordered = f.sort_values("price", kind="stable")
    kept = ordered.dropna()
    p = kept[numeric]
    scaled = (p - p.min()) / (p.max() - p.min())
    summary = scaled.describe()
    text = kept.to_csv(index=False)
    t = tensor_of(scaled)
    cells = [ordered.iloc[0, 2], scaled.iloc[1, 0]]
    print(summary["price"]["max"], len(text), list(t.shape), cells)
print((time.perf_counter() - start) * 1000.0)

# The pipeline of frame_pipeline.qv in pandas, on the CSV named by QV_FRAME_CSV.
import os

import pandas

frame = pandas.read_csv(os.environ["QV_FRAME_CSV"])
frame["score"] = frame["score"].fillna(0.0)
kept = frame.dropna()
ordered = kept.sort_values("price", ascending=False, kind="stable")
picked = ordered[["price", "score"]]
scaled = (picked - picked.min()) / (picked.max() - picked.min())
summary = scaled.describe()
print(summary["price"]["max"])
print(ordered.head(5).to_csv(index=False))

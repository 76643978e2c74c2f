#!/usr/bin/env python3
"""Python's json and csv modules on the benchmark inputs: best of N runs, in milliseconds."""
import csv
import io
import json
import sys
import time

RUNS = 5


def best(fn):
    times = []
    for _ in range(RUNS):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times) * 1000


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        json_text = f.read()
    with open(sys.argv[2], encoding="utf-8", newline="") as f:
        csv_text = f.read()
    doc = json.loads(json_text)
    print("json.parse %.1f" % best(lambda: json.loads(json_text)))
    print("json.stringify %.1f" % best(lambda: json.dumps(doc, ensure_ascii=False)))
    print("csv.parse %.1f" % best(lambda: list(csv.reader(io.StringIO(csv_text)))))


main()

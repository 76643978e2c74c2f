#!/usr/bin/env python3
"""Writes the JSON and CSV benchmark inputs (about 20 MB each), the same bytes on every run."""
import json
import random
import sys

TARGET_BYTES = 20 * 1000 * 1000


def words(rng, n):
    vocab = ["alpha", "beta", "gamma", "delta", "quote\"d", "comma,sep", "caf\u00e9",
             "tab\there", "line\nbreak", "\u6f22\u5b57", "plain", "x" * 12]
    return " ".join(rng.choice(vocab) for _ in range(n))


def json_record(rng, i):
    return {
        "id": i,
        "name": words(rng, 3),
        "score": rng.random() * 1000,
        "ratio": round(rng.uniform(-1, 1), 6),
        "active": rng.random() < 0.5,
        "tags": [words(rng, 1) for _ in range(rng.randint(0, 5))],
        "point": {"x": rng.randint(-10**6, 10**6), "y": rng.random(), "label": None},
        "big": rng.randint(0, 2**62),
    }


def write_json(path, rng):
    records, size = [], 2
    while size < TARGET_BYTES:
        rec = json_record(rng, len(records))
        size += len(json.dumps(rec, ensure_ascii=False, indent=1).encode()) + 2
        records.append(rec)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(records, f, ensure_ascii=False, indent=1)


def write_csv(path, rng):
    import csv
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f, lineterminator="\n")
        size = 0
        w.writerow(["id", "name", "city", "amount", "note", "flag", "code", "when"])
        while size < TARGET_BYTES:
            row = [str(size), words(rng, 2).replace("\n", " "), rng.choice(["Oslo", "Lima", "Pune, IN"]),
                   "%.2f" % (rng.random() * 1e4), words(rng, 4).replace("\n", " "),
                   rng.choice(["true", "false"]), "%08x" % rng.getrandbits(32), "2024-01-%02d" % rng.randint(1, 28)]
            w.writerow(row)
            size += sum(len(c) for c in row) + 10


if __name__ == "__main__":
    rng = random.Random(20240101)
    write_json(sys.argv[1], rng)
    write_csv(sys.argv[2], rng)

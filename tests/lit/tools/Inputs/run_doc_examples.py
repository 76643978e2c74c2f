#!/usr/bin/env python3
"""Runs every ```quorvel block of a Markdown file as a program and prints one line per block:
"ok N" when it ended with status 0, else "failed N" with its output. Blocks that import http
need a server and are only counted. Each block runs in a fresh folder of WORK with no input.
Usage: run_doc_examples.py QUORVEL FILE.md WORK"""
import os
import re
import shutil
import subprocess
import sys

BLOCK = re.compile(r"```quorvel\n(.*?)```", re.S)
# Seconds one example may take; only a hang reaches it.
LIMIT = 120


def main():
    quorvel, markdown, work = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    shutil.rmtree(work, ignore_errors=True)
    with open(markdown, encoding="utf-8") as f:
        blocks = BLOCK.findall(f.read())
    status = 0
    for number, code in enumerate(blocks, 1):
        if re.search(r"^import (std\.)?http\b", code, re.M):
            print("skipped %d (needs a server)" % number)
            continue
        folder = os.path.join(work, str(number))
        os.makedirs(folder)
        with open(os.path.join(folder, "example.qv"), "w", encoding="utf-8") as f:
            f.write(code)
        run = subprocess.run([quorvel, "run", "example.qv"], cwd=folder, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=LIMIT)
        if run.returncode == 0:
            print("ok %d" % number)
        else:
            print("failed %d:\n%s%s" % (number, code, run.stdout + run.stderr))
            status = 1
    print("examples: %d" % len(blocks))
    return status


if __name__ == "__main__":
    sys.exit(main())

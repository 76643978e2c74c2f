#!/usr/bin/env python3
"""Runs every ```quorvel block of a Markdown file as a program and prints one line per block:
"ok N" when it ended as the page says, else "failed N" with what it did. A block fenced
```output right after an example is the standard output it must print; "```output exit=S" also
gives the status it must end with (0 otherwise). A block fenced "```quorvel NAME" is not an
example but a file NAME that the next example finds beside it. Blocks that import http need a
server and are only counted. Each example runs in a fresh folder of WORK with no input.
An example that ends with status 0 must also pass `quorvel check`, with the files beside it,
unless its output fence says "check=refused" (the page then says beside it why): then the
check must refuse it.
Usage: run_doc_examples.py QUORVEL FILE.md WORK"""
import difflib
import os
import re
import shutil
import subprocess
import sys

# A fenced block: its language word, an optional second word, its text.
FENCE = re.compile(r"^```(\w*)(?:[ \t]+(\S+(?:[ \t]+\S+)*))?[ \t]*\n(.*?)^```[ \t]*$", re.S | re.M)
# The options an output fence may carry.
OPTION = re.compile(r"exit=(\d+)|check=(refused)")
# Seconds one example may take; only a hang reaches it.
LIMIT = 120


def examples(markdown):
    """(code, files, expected output or None, expected status, whether check refuses it) per
    example, in page order."""
    blocks = FENCE.findall(markdown)
    out = []
    files = {}
    for i, (language, word, text) in enumerate(blocks):
        if language != "quorvel":
            continue
        if word:
            files[word] = text
            continue
        expected, status, refused = None, 0, False
        if i + 1 < len(blocks) and blocks[i + 1][0] == "output":
            expected = blocks[i + 1][2]
            for option in (blocks[i + 1][1] or "").split():
                given = OPTION.fullmatch(option)
                if not given:
                    raise SystemExit("unknown output fence option: " + option)
                if given.group(1):
                    status = int(given.group(1))
                refused = refused or bool(given.group(2))
        out.append((text, files, expected, status, refused))
        files = {}
    return out


def check_problems(quorvel, folder, files, refused):
    """What is wrong with `quorvel check` of the example and its source files beside it."""
    sources = [name for name in files if name.endswith(".qv")] + ["example.qv"]
    check = subprocess.run([quorvel, "check", "--no-color"] + sources, cwd=folder,
                           stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=LIMIT)
    if refused and check.returncode == 0:
        return ["the page says `quorvel check` refuses it, and the check passed"]
    if not refused and check.returncode != 0:
        return ["`quorvel check` refused it:\n" + check.stderr]
    return []


def main():
    quorvel, markdown, work = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    shutil.rmtree(work, ignore_errors=True)
    with open(markdown, encoding="utf-8") as f:
        found = examples(f.read())
    failures = 0
    for number, (code, files, expected, status, refused) in enumerate(found, 1):
        if re.search(r"^import (std\.)?http\b", code, re.M):
            print("skipped %d (needs a server)" % number)
            continue
        folder = os.path.join(work, str(number))
        os.makedirs(folder)
        for name, text in list(files.items()) + [("example.qv", code)]:
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                f.write(text)
        run = subprocess.run([quorvel, "run", "example.qv"], cwd=folder, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=LIMIT)
        problems = []
        if run.returncode != status:
            problems.append("status %d, the page says %d\n%s" % (run.returncode, status, run.stderr))
        if expected is not None and run.stdout != expected:
            diff = difflib.unified_diff(expected.splitlines(True), run.stdout.splitlines(True),
                                        "the page's output", "the program's output")
            problems.append("".join(diff))
        if status == 0:
            problems += check_problems(quorvel, folder, files, refused)
        if problems:
            print("failed %d:\n%s%s" % (number, code, "\n".join(problems)))
            failures += 1
        else:
            print("ok %d" % number)
    print("examples: %d" % len(found))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

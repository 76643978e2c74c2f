#!/usr/bin/env python3
"""Runs every package command that reads quorvel.toml in the current project and reports, for
each, its status, whether quorvel.toml and quorvel.lock kept every byte, and its first error line.

Usage: each_command.py QUORVEL
"""
import subprocess
import sys

COMMANDS = [["install"], ["update"], ["add", "extra", "--path", "../util"], ["remove", "util"],
            ["list"], ["publish", "--dry-run"]]


def snapshot():
    files = {}
    for name in ("quorvel.toml", "quorvel.lock"):
        try:
            with open(name, "rb") as f:
                files[name] = f.read()
        except FileNotFoundError:
            files[name] = None
    return files


def main():
    for words in COMMANDS:
        before = snapshot()
        run = subprocess.run([sys.argv[1]] + words, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True, errors="replace")
        kept = "files kept" if snapshot() == before else "files changed"
        first = (run.stderr.splitlines() or [""])[0]
        print("%s: status %d, %s: %s" % (words[0], run.returncode, kept, first))
    return 0


if __name__ == "__main__":
    sys.exit(main())

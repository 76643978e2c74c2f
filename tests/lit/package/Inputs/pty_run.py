#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal, typing one answer per prompt.

Usage: pty_run.py ANSWERS_FILE PROGRAM ARGS...

Each line of ANSWERS_FILE is typed after the next "? " prompt appears; when
the answers run out, end of input is sent. Everything the program writes is
copied to standard output. Gives up after TIME_LIMIT seconds.
"""
import os
import pty
import select
import sys
import time

TIME_LIMIT = 30


def main():
    with open(sys.argv[1]) as f:
        answers = f.read().splitlines()
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(sys.argv[2], sys.argv[2:])
    seen = b""
    prompts = 0
    deadline = time.time() + TIME_LIMIT
    while time.time() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        sys.stdout.buffer.write(chunk)
        seen += chunk
        while seen.count(b"? ") > prompts:
            prompts += 1
            if answers:
                os.write(fd, answers.pop(0).encode() + b"\n")
            else:
                os.write(fd, b"\x04")
    _, status = os.waitpid(pid, 0)
    sys.stdout.flush()
    return os.waitstatus_to_exitcode(status)


if __name__ == "__main__":
    sys.exit(main())

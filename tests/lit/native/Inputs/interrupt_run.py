"""Stops a command by a signal while its C compiler runs, and says how it ended.

interrupt_run.py SIGNAL WORK [--left PATTERN]... -- COMMAND...

A stand-in C compiler in WORK/stall-bin (found first on the search path as gcc) marks that it
started, then waits; once the mark is there, SIGNAL (INT or TERM) goes to COMMAND alone. Then
prints "ended by SIG..." or "exited N", and "left: PATH" for each file that matches a
PATTERN ("{pid}" stands for COMMAND's process id). The wait is for the mark, not for a time;
the deadline only keeps a broken run from hanging.
"""
import glob
import os
import signal
import subprocess
import sys
import time

DEADLINE_SECONDS = 300


def main():
    sig = getattr(signal, "SIG" + sys.argv[1])
    work = sys.argv[2]
    rest = sys.argv[3:]
    split = rest.index("--")
    patterns = [rest[i + 1] for i in range(0, split, 2) if rest[i] == "--left"]
    command = rest[split + 1:]
    stall = os.path.join(work, "stall-bin")
    os.makedirs(stall, exist_ok=True)
    mark = os.path.join(work, "compiler-started")
    compiler = os.path.join(stall, "gcc")
    with open(compiler, "w") as out:
        out.write('#!/bin/sh\n: > "%s"\nexec sleep %d\n' % (mark, DEADLINE_SECONDS))
    os.chmod(compiler, 0o755)
    env = dict(os.environ, PATH=stall + os.pathsep + os.environ.get("PATH", ""))

    def default_signals():
        # A job started in the background may have been told to ignore Ctrl-C; a user's is not.
        for each in (signal.SIGINT, signal.SIGTERM):
            signal.signal(each, signal.SIG_DFL)

    child = subprocess.Popen(command, env=env, preexec_fn=default_signals,
                             stdout=subprocess.DEVNULL)
    start = time.monotonic()
    while not os.path.exists(mark):
        if child.poll() is not None:
            print("ended before its compiler started: exited", child.returncode)
            return 1
        if time.monotonic() - start > DEADLINE_SECONDS:
            child.kill()
            print("the compiler never started")
            return 1
        time.sleep(0.01)
    child.send_signal(sig)
    status = child.wait()
    print("ended by " + signal.Signals(-status).name if status < 0 else "exited %d" % status)
    for pattern in patterns:
        for path in sorted(glob.glob(pattern.replace("{pid}", str(child.pid)))):
            print("left:", path)
    return 0


sys.exit(main())

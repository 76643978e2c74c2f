#!/usr/bin/env python3
"""Kills a script in the middle of an HTTP request and tells what curl did.

Usage: kill_mid_request.py SIGNAL PROGRAM ARGS...

Runs the command (under http_server.py, whose /hang route never answers) with QV_HANG_MARK set
to a file that the server creates once the request has reached it. Then it sends SIGNAL to the
command and, as the reaper of its orphans, waits for every curl the command had started.
Prints how the command ended and whether each curl ended with it.
"""
import ctypes
import os
import signal
import subprocess
import sys
import tempfile
import time

PR_SET_CHILD_SUBREAPER = 36
# Bounds of the waits: far beyond what a working run needs, so that a broken one still ends.
ARRIVAL_LIMIT = 30
CURL_LIMIT = 20
POLL_SECONDS = 0.05


def children(pid):
    found = []
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/children" % (pid, task)) as f:
            found += [int(c) for c in f.read().split()]
    return found


def command_name(pid):
    with open("/proc/%d/comm" % pid) as f:
        return f.read().strip()


def wait_bounded(pid, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            done, status = os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            return 0  # the script waited for it itself before it ended
        if done:
            return status
        time.sleep(POLL_SECONDS)
    return None


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    sig = getattr(signal, "SIG" + sys.argv[1])
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print("kill_mid_request.py: cannot become a subreaper", file=sys.stderr)
        return 2
    with tempfile.TemporaryDirectory() as scratch:
        mark = os.path.join(scratch, "arrived")
        script = subprocess.Popen(sys.argv[2:], env=dict(os.environ, QV_HANG_MARK=mark))
        deadline = time.monotonic() + ARRIVAL_LIMIT
        while not os.path.exists(mark):
            if script.poll() is not None or time.monotonic() > deadline:
                print("the request never reached the server")
                script.kill()
                return 1
            time.sleep(POLL_SECONDS)
        curls = [c for c in children(script.pid) if command_name(c) == "curl"]
        print("curl processes running:", len(curls))
        script.send_signal(sig)
        script.wait()
        print("script ended by", signal.Signals(-script.returncode).name
              if script.returncode < 0 else "exit %d" % script.returncode)
        for pid in curls:
            status = wait_bounded(pid, CURL_LIMIT)
            if status is None:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                print("curl outlived the script")
            else:
                print("curl ended with the script")
    return 0


if __name__ == "__main__":
    sys.exit(main())

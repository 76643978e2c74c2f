"""Stops scripts that loop by SIGINT to `run`, and says how each ended.

interrupt_run_loops.py QUORVEL DIR SETUP LOOPS

For each line of LOOPS (a loop that runs for hours), writes a script of SETUP's lines and that
loop behind a marker file, runs it with `QUORVEL run` in DIR as a run from a terminal is (SIGINT
not ignored, whatever this test inherited), sends it SIGINT once the marker exists, and prints
"loop N: ended by SIGINT" or "loop N: exited S". The wait is for the mark, not for a time; the
deadlines only keep a broken run from hanging.
"""
import os
import shutil
import signal
import subprocess
import sys
import time

DEADLINE_SECONDS = 60


def run_loop(quorvel, number, setup, loop):
    marker = f"started-{number}"
    script = f"loop-{number}.qv"
    with open(script, "w") as out:
        out.write(setup + f'import fs\nfs.write_text("{marker}", "")\n{loop}\n')
    child = subprocess.Popen([quorvel, "run", script], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    deadline = time.monotonic() + DEADLINE_SECONDS
    while not os.path.exists(marker) and child.poll() is None and time.monotonic() < deadline:
        time.sleep(0.02)
    child.send_signal(signal.SIGINT)
    try:
        status = child.wait(timeout=DEADLINE_SECONDS)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()
        return f"loop {number}: went on after SIGINT"
    if status < 0:
        return f"loop {number}: ended by {signal.Signals(-status).name}"
    return f"loop {number}: exited {status}"


def main():
    quorvel, work, setup_path, loops_path = sys.argv[1:5]
    quorvel = os.path.abspath(quorvel)
    with open(setup_path) as setup_file:
        setup = setup_file.read()
    with open(loops_path) as loops_file:
        loops = [line.rstrip("\n") for line in loops_file if line.strip()]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    os.chdir(work)
    for number, loop in enumerate(loops, start=1):
        print(run_loop(quorvel, number, setup, loop), flush=True)


if __name__ == "__main__":
    main()

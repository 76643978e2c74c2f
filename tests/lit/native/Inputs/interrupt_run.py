"""Stops a command by a signal while its C compiler runs, and says how it ended.

interrupt_run.py SIGNAL WORK [--stall NAME] [--left PATTERN]... -- COMMAND...

A stand-in program in WORK/stall-bin (found first on the search path as NAME, gcc unless
given) marks that it started, then waits; once the mark is there, SIGNAL (INT or TERM) goes
to COMMAND alone. Then prints "ended by SIG..." or "exited N"; "stand-in got SIG..." when the
stop reached the stand-in as a signal, "stand-in was killed" when it was killed outright,
"stand-in still running" when it outlived COMMAND; each line COMMAND wrote to its error
stream as "said: LINE"; and "left: PATH" for each file that matches a PATTERN ("{pid}" stands
for COMMAND's process id). The waits are for marks, not for a time; the deadline only keeps
a broken run from hanging.
"""
import glob
import os
import signal
import subprocess
import sys
import time

DEADLINE_SECONDS = 300


def running(program):
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                if program.encode() in f.read():
                    return True
        except (OSError, ValueError):
            pass
    return False


def main():
    sig = getattr(signal, "SIG" + sys.argv[1])
    work = sys.argv[2]
    rest = sys.argv[3:]
    split = rest.index("--")
    patterns = [rest[i + 1] for i in range(0, split, 2) if rest[i] == "--left"]
    names = [rest[i + 1] for i in range(0, split, 2) if rest[i] == "--stall"]
    command = rest[split + 1:]
    stall = os.path.join(work, "stall-bin")
    os.makedirs(stall, exist_ok=True)
    mark = os.path.join(work, "compiler-started")
    got = os.path.join(work, "stand-in-got")
    ended = os.path.join(work, "stand-in-ended")
    compiler = os.path.join(stall, names[0] if names else "gcc")
    with open(compiler, "w") as out:
        # The stand-in notes the signal that reaches it and that it has ended, as a program
        # that cleans up would take it, and then ends by it; its own child is its to end.
        out.write('#!/bin/sh\n'
                  'for each in INT TERM; do\n'
                  '  trap "echo $each > \'%s\'; kill \\$child; : > \'%s\'; trap - $each; '
                  'kill -$each \\$\\$" $each\n'
                  'done\n'
                  'sleep %d & child=$!\n'
                  ': > "%s"\n'
                  'wait $child\n' % (got, ended, DEADLINE_SECONDS, mark))
    os.chmod(compiler, 0o755)
    env = dict(os.environ, PATH=stall + os.pathsep + os.environ.get("PATH", ""))

    def default_signals():
        # A job started in the background may have been told to ignore Ctrl-C; a user's is not.
        for each in (signal.SIGINT, signal.SIGTERM):
            signal.signal(each, signal.SIG_DFL)

    child = subprocess.Popen(command, env=env, preexec_fn=default_signals,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                             errors="replace")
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
    said = child.stderr.read()
    status = child.wait()
    print("ended by " + signal.Signals(-status).name if status < 0 else "exited %d" % status)
    if os.path.exists(got):
        with open(got) as f:
            print("stand-in got SIG" + f.read().strip())
    # The stand-in's group of processes ends with COMMAND, or it is still running.
    if not os.path.exists(ended):
        print("stand-in was killed" if not running(compiler) else "stand-in still running")
    for line in said.splitlines():
        print("said:", line)
    for pattern in patterns:
        for path in sorted(glob.glob(pattern.replace("{pid}", str(child.pid)))):
            print("left:", path)
    return 0


sys.exit(main())

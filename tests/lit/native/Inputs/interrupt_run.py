"""Stops a command by a signal while its C compiler runs, and says how it ended.

interrupt_run.py SIGNAL WORK [--stall NAME [--stall-when WORD]] [--to group] [--left PATTERN]...
    -- COMMAND...

A stand-in program in WORK/stall-bin (found first on the search path as NAME, gcc unless
given; with --stall-when, only a run of it whose arguments hold WORD, the others run the real
program) marks that it started, then waits; once the mark is there, SIGNAL (INT or TERM) goes
to COMMAND alone (with --to group, to its whole process group, as Ctrl-C at a terminal
sends it). Then prints "ended by SIG..." or "exited N"; "stand-in got SIG..." when the
stop reached the stand-in as a signal, "stand-in was killed" when it was killed outright,
"stand-in still running" when it outlived COMMAND; each line COMMAND wrote to its error
stream as "said: LINE"; and "left: PATH" for each file that matches a PATTERN ("{pid}" stands
for COMMAND's process id). The waits are for marks, not for a time; the deadline only keeps
a broken run from hanging.
"""
import glob
import os
import shutil
import signal
import subprocess
import sys
import time

DEADLINE_SECONDS = 300

# The stand-in holds the stopping signals back before it marks that it started, then takes the
# first that comes: none is lost however early it comes. It notes the signal and that it has
# ended, as a program that cleans up would, then ends by it.
STAND_IN = """#!%(python)s
import os, signal, sys
word, real = %(word)r, %(real)r
if word is not None and word not in sys.argv[1:] and real:
    os.execv(real, [real] + sys.argv[1:])
stops = {signal.SIGINT, signal.SIGTERM}
signal.pthread_sigmask(signal.SIG_BLOCK, stops)
open(%(mark)r, "w").close()
taken = signal.sigwait(stops)
with open(%(got)r, "w") as f:
    f.write(signal.Signals(taken).name[3:])
open(%(ended)r, "w").close()
signal.signal(taken, signal.SIG_DFL)
os.kill(os.getpid(), taken)
signal.pthread_sigmask(signal.SIG_UNBLOCK, stops)
"""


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
    words = [rest[i + 1] for i in range(0, split, 2) if rest[i] == "--stall-when"]
    to_group = ["group"] == [rest[i + 1] for i in range(0, split, 2) if rest[i] == "--to"]
    command = rest[split + 1:]
    stall = os.path.join(work, "stall-bin")
    os.makedirs(stall, exist_ok=True)
    mark = os.path.join(work, "compiler-started")
    got = os.path.join(work, "stand-in-got")
    ended = os.path.join(work, "stand-in-ended")
    compiler = os.path.join(stall, names[0] if names else "gcc")
    real = shutil.which(os.path.basename(compiler))
    with open(compiler, "w") as out:
        out.write(STAND_IN % {"python": sys.executable, "word": words[0] if words else None,
                              "real": real, "got": got, "ended": ended, "mark": mark})
    os.chmod(compiler, 0o755)
    env = dict(os.environ, PATH=stall + os.pathsep + os.environ.get("PATH", ""))

    def default_signals():
        # A job started in the background may have been told to ignore Ctrl-C; a user's is not.
        for each in (signal.SIGINT, signal.SIGTERM):
            signal.signal(each, signal.SIG_DFL)
        if to_group:
            os.setpgid(0, 0)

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
    if to_group:
        os.killpg(child.pid, sig)
    else:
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

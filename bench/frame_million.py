# The frame workloads at a million rows beside pandas: every step of frame_million.qv
# timed alone in `quorvel run` and in pandas (frame_million_steps.py), interleaved over
# rounds, with the ratio of medians (Quorvel / pandas) and each side's peak resident
# memory; the same steps at 100,000 rows show how each grows with the rows.
# Usage: frame_million.py QUORVEL [ROUNDS] [STEP...]  (FRAME_ROWS overrides 1,000,000)
import os
import re
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE_STEPS = ["read", "sort", "sort2", "normalize", "describe", "to_csv", "to_tensor", "pipeline"]
WIDE_STEPS = ["wide_normalize", "wide_to_tensor"]
ONE_THREAD = {"OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1", "MKL_NUM_THREADS": "1"}


def timed_run(command, csv, step):
    """The step's own milliseconds (the program's last line) and the run's peak RSS in MB."""
    env = dict(os.environ, QV_FRAME_CSV=csv, QV_FRAME_STEP=step, **ONE_THREAD)
    done = subprocess.run(["/usr/bin/time", "-v"] + command, env=env, capture_output=True,
                          text=True)
    if done.returncode != 0:
        raise RuntimeError("%s failed on %s:\n%s" % (command[0], step, done.stderr[-2000:]))
    ms = float(done.stdout.strip().splitlines()[-1])
    peak_kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr).group(1))
    return ms, peak_kb / 1024.0


def measure(quorvel, csv, step, rounds):
    ours, theirs, our_mem, their_mem = [], [], [], []
    for _ in range(rounds):
        ms, mb = timed_run([quorvel, "run", os.path.join(HERE, "frame_million.qv")], csv, step)
        ours.append(ms)
        our_mem.append(mb)
        ms, mb = timed_run([sys.executable, os.path.join(HERE, "frame_million_steps.py")], csv,
                           step)
        theirs.append(ms)
        their_mem.append(mb)
    return (statistics.median(ours), statistics.median(theirs), max(our_mem), max(their_mem))


def main():
    if subprocess.run([sys.executable, "-c", "import pandas"], capture_output=True).returncode:
        print("frame workloads: skipped, pandas is not installed for " + sys.executable)
        return
    quorvel = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    chosen = sys.argv[3:]
    rows = int(os.environ.get("FRAME_ROWS", "1000000"))
    with tempfile.TemporaryDirectory() as data:
        def generate(*args):
            subprocess.run([sys.executable, os.path.join(HERE, "frame_million_data.py")] +
                           list(args), check=True)

        big, small, wide = (os.path.join(data, n) for n in ("big.csv", "small.csv", "wide.csv"))
        generate("table", str(rows), big)
        generate("table", str(rows // 10), small)
        generate("wide", wide)
        print("frame workloads: %d x 12 (%d MB), 10,000 x 500 (%d MB); median of %d rounds"
              % (rows, os.path.getsize(big) >> 20, os.path.getsize(wide) >> 20, rounds))
        print("  %-15s %10s %10s %7s %9s %9s %8s" % ("step", "quorvel ms", "pandas ms", "ratio",
                                                     "qv MB", "pd MB", "x10 rows"))
        for step in TABLE_STEPS + WIDE_STEPS:
            if chosen and step not in chosen:
                continue
            csv = wide if step in WIDE_STEPS else big
            ours, theirs, our_mb, their_mb = measure(quorvel, csv, step, rounds)
            growth = ""
            if step not in WIDE_STEPS:
                small_ours = measure(quorvel, small, step, 1)[0]
                growth = "%.1fx" % (ours / max(small_ours, 1e-3))
            print("  %-15s %10.0f %10.0f %6.2fx %9.0f %9.0f %8s"
                  % (step, ours, theirs, ours / theirs, our_mb, their_mb, growth), flush=True)


main()

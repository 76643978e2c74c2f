#!/usr/bin/env python3
# Script workloads of the tensor and ai subsystems beside the same programs in NumPy or
# PyTorch: every bench/tensor_workloads/NAME.qv runs as `quorvel run` and NAME.py under the
# real CPython, one thread each, interleaved over several rounds. Each program prints
# "ms TOTAL" for its timed part; peak resident memory comes from /usr/bin/time -v. Prints the
# medians, their ratio (Quorvel's time over the peer's) and both peaks.
# Usage: tensor_workloads.py BUILD_DIR [ROUNDS] [NAME...]
import os
import re
import statistics
import subprocess
import sys

PYTHON = "/usr/bin/python3"
ONE_THREAD = {"OMP_NUM_THREADS": "1", "OPENBLAS_NUM_THREADS": "1", "MKL_NUM_THREADS": "1"}
# NumPy is measured with OpenBLAS choosing its own kernels.
PEER_UNSET = ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")


def run(command, env):
    done = subprocess.run(["/usr/bin/time", "-v"] + command, env=env, capture_output=True,
                          text=True, timeout=600)
    if done.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(command), done.stderr[-400:]))
    ms = float(re.search(r"^ms ([0-9.]+)", done.stdout, re.M).group(1))
    kb = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", done.stderr).group(1))
    return ms, kb / 1024.0


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tensor_workloads")
    names = sys.argv[3:] or sorted(f[:-3] for f in os.listdir(here) if f.endswith(".qv"))
    quorvel = os.path.join(build, "quorvel")
    if not os.access(quorvel, os.X_OK):
        print("tensor workloads: skipped, %s is not built" % quorvel)
        return
    # A peer program whose library is missing is left out with its workload.
    available = []
    for name in names:
        with open(os.path.join(here, name + ".py")) as source:
            library = "torch" if "import torch" in source.read() else "numpy"
        if subprocess.run([PYTHON, "-c", "import " + library], capture_output=True).returncode:
            print("tensor workloads: %s skipped, %s is not installed" % (name, library))
        else:
            available.append(name)
    names = available
    ours_env = dict(os.environ, **ONE_THREAD)
    peer_env = {k: v for k, v in ours_env.items() if k not in PEER_UNSET}
    results = {name: ([], []) for name in names}
    for _ in range(rounds):
        for name in names:
            ours, peer = results[name]
            ours.append(run([quorvel, "run", os.path.join(here, name + ".qv")], ours_env))
            peer.append(run([PYTHON, os.path.join(here, name + ".py")], peer_env))
    print("tensor workloads: median of %d interleaved rounds, ms and peak MB, one thread" % rounds)
    print("  %-17s %10s %10s %8s %10s %10s" % ("workload", "quorvel", "peer", "ratio",
                                               "q peak", "peer peak"))
    for name in names:
        ours, peer = results[name]
        q = statistics.median(t for t, _ in ours)
        p = statistics.median(t for t, _ in peer)
        print("  %-17s %10.1f %10.1f %7.2fx %10.1f %10.1f" % (
            name, q, p, q / p if p > 0 else float("inf"), max(m for _, m in ours),
            max(m for _, m in peer)))


if __name__ == "__main__":
    main()

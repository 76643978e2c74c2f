"""Times every program of bench/programs/ on Quorvel's two engines beside its
Python and Lua equivalents, checks each run's output against <name>.expected,
and prints the time ratios per program and their geometric means.

Usage: programs.py BUILD_DIR [RUNS] [--vm-fusion=off]

--vm-fusion=off runs the VM without its fused instructions (QUORVEL_VM_FUSION=off), every
instruction as compiled, to compare the two.

The pairs run side by side: each round runs every engine once, in turn, and a
program's figure is the median of its rounds, so load on the machine falls on
all engines alike. The interpreters are resolved to the real binaries first,
the distribution's CPython before any `python3` on PATH: that may be a
version-manager shim whose own start-up costs more than a whole small benchmark,
in front of a build slower than the distribution's. Every run is held to one CPU, the
same for all engines: on a virtual machine one CPU can run at half the speed of
another while its host's other guests are busy, and a pair split over two would
measure the CPUs. A ratio above 1 means Quorvel is slower.
After its rounds, each engine runs the program once more under /usr/bin/time for its
peak resident memory (the columns in MB), apart from the timed runs.
"""
import math
import os
import shutil
import statistics
import subprocess
import sys
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = os.path.join(BENCH_DIR, "programs")

# A run that takes longer than this is taken as hung and counted as failed.
RUN_TIMEOUT_SECONDS = 600


# The distribution's CPython: a version manager's own build (first on PATH on some machines)
# is built without the distribution's optimisations and runs these programs markedly slower.
SYSTEM_PYTHON = "/usr/bin/python3"


def real_python():
    """The interpreter binary itself: the distribution's, else asks python3 where it lives."""
    found = SYSTEM_PYTHON if os.access(SYSTEM_PYTHON, os.X_OK) else shutil.which("python3")
    if not found:
        return None
    out = subprocess.run([found, "-c", "import sys; print(sys.executable)"],
                         capture_output=True, text=True, check=False)
    path = out.stdout.strip()
    return os.path.realpath(path) if out.returncode == 0 and path else None


def real_lua():
    found = shutil.which("lua5.4")
    return os.path.realpath(found) if found else None


def normalise(text):
    # Lua's print separates values with tabs; every version prints the same fields.
    return text.replace("\t", " ")


def time_run(argv, expected, env=None):
    """Seconds for one run, or None when it failed or printed a wrong result."""
    begin = time.perf_counter()
    try:
        out = subprocess.run(argv, capture_output=True, text=True, timeout=RUN_TIMEOUT_SECONDS,
                             check=False, env=env)
    except subprocess.TimeoutExpired:
        return None
    seconds = time.perf_counter() - begin
    if out.returncode != 0 or normalise(out.stdout) != expected:
        return None
    return seconds


# Reports the peak resident set of the command it runs, in KB.
TIME_COMMAND = "/usr/bin/time"


def peak_rss_mb(argv, env=None):
    """Peak resident memory of one run in MB, or None when it cannot be measured."""
    if not os.access(TIME_COMMAND, os.X_OK):
        return None
    try:
        out = subprocess.run([TIME_COMMAND, "-f", "%M", *argv], capture_output=True, text=True,
                             timeout=RUN_TIMEOUT_SECONDS, check=False, env=env)
    except subprocess.TimeoutExpired:
        return None
    lines = out.stderr.strip().splitlines()
    if out.returncode != 0 or not lines or not lines[-1].isdigit():
        return None
    return int(lines[-1]) / 1024.0


def geomean(values):
    values = [v for v in values if v]
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else None


def one_cpu():
    """Holds this process and the runs it starts to one of the CPUs it may use; that CPU."""
    if not hasattr(os, "sched_setaffinity"):
        return None
    cpu = min(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {cpu})
    return cpu


# The setting that turns the VM's fused instructions off, by its variable.
FUSION_OPTION = "--vm-fusion="
FUSION_VARIABLE = "QUORVEL_VM_FUSION"


def main():
    options = [a for a in sys.argv[1:] if a.startswith("--")]
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    vm_env = None
    for option in options:
        if not option.startswith(FUSION_OPTION) or option[len(FUSION_OPTION):] not in ("on", "off"):
            print(f"unknown option {option}; usage: programs.py BUILD_DIR [RUNS] "
                  f"[{FUSION_OPTION}off]", file=sys.stderr)
            return 2
        vm_env = dict(os.environ, **{FUSION_VARIABLE: option[len(FUSION_OPTION):]})
    build_dir = args[0]
    runs = int(args[1]) if len(args) > 1 else 5
    quorvel = os.path.join(build_dir, "quorvel")
    vm_runner = os.path.join(build_dir, "bench_vm_run")
    python, lua = real_python(), real_lua()
    cpu = one_cpu()
    print(f"programs: median of {runs} paired runs on CPU {cpu}; "
          f"python3 = {python or 'not found'}, lua5.4 = {lua or 'not found'}"
          + (f"; VM fusion {vm_env[FUSION_VARIABLE]}" if vm_env else ""))

    names = sorted(f[:-3] for f in os.listdir(PROGRAMS) if f.endswith(".qv"))
    header = f"{'program':<16}{'tree':>9}{'vm':>9}{'python3':>9}{'lua5.4':>9}" \
             f"{'tree/py':>9}{'vm/py':>9}{'tree/lua':>9}{'vm/lua':>9}" \
             f"{'tree MB':>9}{'py MB':>9}"
    print(header)
    ratios = {"tree/py": [], "vm/py": [], "tree/lua": [], "vm/lua": []}
    failed = False
    for name in names:
        base = os.path.join(PROGRAMS, name)
        with open(base + ".expected", encoding="utf-8") as f:
            expected = f.read()
        engines = {"tree": [quorvel, "run", base + ".qv"], "vm": [vm_runner, base + ".qv"]}
        if python and os.path.exists(base + ".py"):
            engines["python3"] = [python, base + ".py"]
        if lua and os.path.exists(base + ".lua"):
            engines["lua5.4"] = [lua, base + ".lua"]
        times = {engine: [] for engine in engines}
        for _ in range(runs):
            for engine, argv in engines.items():
                times[engine].append(time_run(argv, expected, vm_env if engine == "vm" else None))
        median = {}
        for engine, samples in times.items():
            # One failed round fails the engine: a wrong answer is never timed.
            median[engine] = None if None in samples else statistics.median(samples)
            if median[engine] is None and engine in ("tree", "python3", "lua5.4"):
                failed = True

        def cell(value, width=9, digits=3):
            return f"{value:>{width}.{digits}f}" if value is not None else f"{'-':>{width}}"

        def ratio(a, b):
            return median.get(a) / median.get(b) if median.get(a) and median.get(b) else None

        row = {"tree/py": ratio("tree", "python3"), "vm/py": ratio("vm", "python3"),
               "tree/lua": ratio("tree", "lua5.4"), "vm/lua": ratio("vm", "lua5.4")}
        for key, value in row.items():
            if value is not None:
                ratios[key].append(value)
        peaks = [peak_rss_mb(engines[e]) if e in engines else None for e in ("tree", "python3")]
        print(f"{name:<16}" + "".join(cell(median.get(e)) for e in ("tree", "vm", "python3", "lua5.4"))
              + "".join(cell(row[k], digits=2) for k in row)
              + "".join(cell(peak, digits=1) for peak in peaks))
    print(f"{'geometric mean':<52}" + "".join(
        f"{geomean(ratios[k]):>9.2f}" if geomean(ratios[k]) else f"{'-':>9}" for k in ratios))
    print("(a '-' under vm: the program uses what the VM does not run, such as closures over"
          " enclosing locals)")
    startup(quorvel, python, lua)
    return 1 if failed else 0


# Start-up is a few milliseconds: enough rounds that the median settles.
STARTUP_ROUNDS = 30


def startup(quorvel, python, lua):
    """Median time of `-e 'print(1)'` (python3: `-c`), and Quorvel's ratio to each."""
    commands = {"quorvel": [quorvel, "-e", "print(1)"]}
    if python:
        commands["python3"] = [python, "-c", "print(1)"]
    if lua:
        commands["lua5.4"] = [lua, "-e", "print(1)"]
    samples = {name: [] for name in commands}
    for _ in range(STARTUP_ROUNDS):
        for name, argv in commands.items():
            seconds = time_run(argv, "1\n")
            if seconds is not None:
                samples[name].append(seconds)
    median = {name: statistics.median(s) for name, s in samples.items() if s}
    parts = [f"{name} {1000 * t:.2f} ms" for name, t in median.items()]
    for other in ("python3", "lua5.4"):
        if "quorvel" in median and other in median:
            parts.append(f"quorvel/{other.rstrip('0123456789.')} "
                         f"{median['quorvel'] / median[other]:.2f}")
    print("start-up (print(1)): " + ", ".join(parts))


if __name__ == "__main__":
    sys.exit(main())

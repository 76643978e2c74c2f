#!/usr/bin/env python3
"""Checks what LeakSanitizer reports under the tests' leak options, through leak_probe.

Usage: check_leak_reports.py PROBE LSAN_OPTIONS LAVAPIPE_JSON [STAND_IN_JSON]

Each case runs the probe on a driver with the tests' LSAN_OPTIONS. On lavapipe the driver's own
memory must pass unreported, while the probe's own leaks, outside a GPU call and inside one, are
still reported. The stand-in driver keeps 128 bytes for itself while it lists its devices: that
leak is reported when the probe calls the loader itself, and passes when the GPU backend does.
A driver that is missing, or that the loader does not take, skips its cases; exits 77 (skipped)
when every case was skipped.
"""
import os
import re
import shutil
import subprocess
import sys

LEAK = "LeakSanitizer: detected memory leaks"
# What the stand-in writes once it has kept its memory: its runs must show the leak happened.
STAND_IN_KEPT = "stand-in driver: kept 128 bytes"
# The probe's status when the loader took no driver.
NO_DRIVER_STATUS = 3


def run(probe, driver, lsan_options, mode, extra_env):
    env = dict(os.environ, VK_ICD_FILENAMES=driver, VK_DRIVER_FILES=driver,
               ASAN_OPTIONS="detect_leaks=1", LSAN_OPTIONS=lsan_options, **extra_env)
    symbolizer = shutil.which("llvm-symbolizer")
    if symbolizer:
        env["ASAN_SYMBOLIZER_PATH"] = symbolizer
    done = subprocess.run([probe, mode], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return done.returncode, done.stdout.decode("utf-8", "replace")


def summary(output):
    found = re.search(r"SUMMARY: AddressSanitizer: (\d+) byte\(s\) leaked in (\d+) allocation",
                      output)
    return (int(found.group(1)), int(found.group(2))) if found else None


def why_unusable(probe, driver, extra_env):
    """None when the loader takes the driver, else why its cases are skipped."""
    status, output = run(probe, driver, "detect_leaks=0", "loader", extra_env)
    if status == NO_DRIVER_STATUS:
        return "the loader does not take it (%s)" % output.strip().splitlines()[-1]
    return None


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    probe, gpu_options = sys.argv[1:3]
    lavapipe = sys.argv[3] if len(sys.argv) > 3 else ""
    stand_in = sys.argv[4] if len(sys.argv) > 4 else ""
    # name: manifest, why it is missing, environment of its runs, a text every run must hold.
    drivers = {
        "lavapipe": (lavapipe, "lavapipe's driver file not found", {}, None),
        # Implicit layers left out: only the loader stands between the probe and the stand-in.
        "stand-in": (stand_in, "the stand-in driver is built only on x86-64",
                     {"VK_LOADER_LAYERS_DISABLE": "~implicit~"}, STAND_IN_KEPT),
    }
    # name, driver, LSAN_OPTIONS, probe mode, expected (bytes, allocations), "any" or None for
    # no report, and a text the report must hold when the symbolizer names frames.
    cases = [
        ("lavapipe's own memory passes", "lavapipe", gpu_options, "none", None, None),
        ("a leak of our own outside a GPU call is reported", "lavapipe", gpu_options, "outside",
         (1000, 1), None),
        ("a leak of our own inside a GPU call is reported", "lavapipe", gpu_options, "inside",
         "any", "VulkanGPUTensorBackend::allocate"),
        ("the stand-in's own memory is reported when the loader is called directly", "stand-in",
         gpu_options, "loader", (128, 1), None),
        ("the stand-in's own memory passes under the GPU backend", "stand-in", gpu_options,
         "none", None, None),
    ]
    skipped = {}
    for driver, (path, missing, extra_env, _) in drivers.items():
        if not path or not os.path.exists(path):
            skipped[driver] = missing + (": " + path if path else "")
        elif driver == "stand-in":
            reason = why_unusable(probe, path, extra_env)
            if reason:
                skipped[driver] = reason
    failures = 0
    ran = 0
    for driver, reason in skipped.items():
        print("skipped: the cases on %s: %s" % (driver, reason))
    for name, driver, options, mode, expected, text in cases:
        if driver in skipped:
            continue
        path, _, extra_env, must_hold = drivers[driver]
        status, output = run(probe, path, options, mode, extra_env)
        ran += 1
        reported = LEAK in output
        problem = None
        if must_hold and must_hold not in output:
            problem = "the run does not show \"%s\"" % must_hold
        elif expected is None and (reported or status != 0):
            problem = "expected no report and status 0, got status %d" % status
        elif expected is not None and not reported:
            problem = "expected a leak report, got status %d" % status
        elif expected not in (None, "any") and summary(output) != expected:
            problem = "expected %d byte(s) in %d allocation(s), got %s" % (
                expected[0], expected[1], summary(output))
        elif text and shutil.which("llvm-symbolizer") and text not in output:
            problem = "the report does not name " + text
        print(("FAIL: " if problem else "ok: ") + name)
        if problem:
            failures += 1
            print("  " + problem + "\n" + "\n".join("  | " + l for l in output.splitlines()))
    if ran == 0:
        return 77
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

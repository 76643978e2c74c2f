#!/usr/bin/env python3
"""Checks what LeakSanitizer reports under the tests' leak options, through leak_probe.

Usage: check_leak_reports.py PROBE LSAN_OPTIONS LAVAPIPE_JSON

Each case runs the probe on lavapipe with the tests' LSAN_OPTIONS: the driver's own memory
must pass unreported, while the probe's own leaks, outside a GPU call and inside one, are still
reported. Exits 77 (skipped) without lavapipe.
"""
import os
import re
import shutil
import subprocess
import sys

LEAK = "LeakSanitizer: detected memory leaks"


def run(probe, driver, lsan_options, mode):
    env = dict(os.environ, VK_ICD_FILENAMES=driver, VK_DRIVER_FILES=driver,
               ASAN_OPTIONS="detect_leaks=1", LSAN_OPTIONS=lsan_options)
    symbolizer = shutil.which("llvm-symbolizer")
    if symbolizer:
        env["ASAN_SYMBOLIZER_PATH"] = symbolizer
    done = subprocess.run([probe, mode], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return done.returncode, done.stdout.decode("utf-8", "replace")


def summary(output):
    found = re.search(r"SUMMARY: AddressSanitizer: (\d+) byte\(s\) leaked in (\d+) allocation",
                      output)
    return (int(found.group(1)), int(found.group(2))) if found else None


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    probe, gpu_options = sys.argv[1:3]
    lavapipe = sys.argv[3] if len(sys.argv) > 3 else ""
    if not lavapipe or not os.path.exists(lavapipe):
        print("lavapipe's driver file not found: nothing to check")
        return 77
    # name, LSAN_OPTIONS, probe mode, expected (bytes, allocations), "any" or None for no
    # report, and a text the report must hold when the symbolizer names frames.
    cases = [
        ("lavapipe's own memory passes", gpu_options, "none", None, None),
        ("a leak of our own outside a GPU call is reported", gpu_options, "outside", (1000, 1),
         None),
        ("a leak of our own inside a GPU call is reported", gpu_options, "inside", "any",
         "VulkanGPUTensorBackend::allocate"),
    ]
    failures = 0
    for name, options, mode, expected, text in cases:
        status, output = run(probe, lavapipe, options, mode)
        reported = LEAK in output
        problem = None
        if expected is None and (reported or status != 0):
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
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

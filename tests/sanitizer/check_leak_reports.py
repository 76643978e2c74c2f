#!/usr/bin/env python3
"""Checks what LeakSanitizer reports under the GPU tests' options, through leak_probe.

Usage: check_leak_reports.py PROBE LEAKY_DRIVER_JSON GPU_LSAN_OPTIONS [LAVAPIPE_JSON]

Each case runs the probe on one Vulkan driver with one set of LSAN_OPTIONS. The leaky driver
stands in for one that keeps memory for itself (beneath vkEnumeratePhysicalDevices and in a
thread of its own); lavapipe, when given, is the real one. The driver's memory must pass
unreported, while the probe's own leaks, outside a GPU call and inside one, are still reported.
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
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    probe, leaky, gpu_options = sys.argv[1:4]
    lavapipe = sys.argv[4] if len(sys.argv) > 4 and sys.argv[4] else None
    unwind_only = "fast_unwind_on_malloc=0"
    # name, driver, LSAN_OPTIONS, probe mode, expected (bytes, allocations) or None for no report,
    # and a text the report must hold when the symbolizer names frames.
    cases = [
        ("the driver's own memory passes", leaky, gpu_options, "none", None, None),
        ("without the list the driver's memory is reported", leaky, unwind_only, "none",
         (192, 2), None),
        ("a leak of our own outside a GPU call is reported", leaky, gpu_options, "outside",
         (1000, 1), None),
    ]
    if lavapipe:
        cases += [
            ("lavapipe's own memory passes", lavapipe, gpu_options, "none", None, None),
            ("a leak of our own outside a GPU call is reported on lavapipe", lavapipe,
             gpu_options, "outside", (1000, 1), None),
            ("a leak of our own inside a GPU call is reported on lavapipe", lavapipe,
             gpu_options, "inside", "any", "VulkanGPUTensorBackend::allocate"),
        ]
    else:
        print("lavapipe's driver file not found: only the leaky driver is checked")
    failures = 0
    for name, driver, options, mode, expected, text in cases:
        status, output = run(probe, driver, options, mode)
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

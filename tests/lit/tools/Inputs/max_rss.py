#!/usr/bin/env python3
"""Runs a command with this process's standard streams and fails when the command's peak
resident memory went past a limit. Usage: max_rss.py LIMIT_MIB COMMAND [ARGS...]"""
import resource
import subprocess
import sys


def main():
    limit_mib = int(sys.argv[1])
    status = subprocess.call(sys.argv[2:])
    peak_mib = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024
    if peak_mib > limit_mib:
        print("peak memory %d MiB over the limit of %d MiB" % (peak_mib, limit_mib), file=sys.stderr)
        return 1
    return status


if __name__ == "__main__":
    sys.exit(main())

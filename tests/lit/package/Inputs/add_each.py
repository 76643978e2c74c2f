#!/usr/bin/env python3
"""For each package name, makes a fresh project, runs `quorvel add NAME`
beside the loopback registry and reports the status, whether the download
cache and the lockfile stayed empty, and the reason from the error line.

Usage: add_each.py WORKDIR REGISTRY_SERVER QUORVEL NAME...
"""
import os
import shutil
import subprocess
import sys


def main():
    work, server, quorvel = sys.argv[1:4]
    for name in sys.argv[4:]:
        project = os.path.join(work, "project_" + name)
        shutil.rmtree(project, ignore_errors=True)
        os.makedirs(project)
        subprocess.run([quorvel, "init"], cwd=project, stdout=subprocess.DEVNULL, check=True)
        run = subprocess.run([sys.executable, server, os.path.join(work, "archives"),
                              os.path.join(work, "log"), quorvel, "add", name],
                             cwd=project, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        cache = os.path.join(project, ".quorvel", "packages")
        left = os.listdir(cache) if os.path.isdir(cache) else []
        locked = os.path.exists(os.path.join(project, "quorvel.lock"))
        reason = run.stderr.strip().splitlines()[0].split("/download: ", 1)[-1]
        print("%s: status %d, %s, %s: %s" % (name, run.returncode,
                                               "cache empty" if not left else "cache holds %s" % left,
                                               "locked" if locked else "no lock", reason))
    return 0


if __name__ == "__main__":
    sys.exit(main())

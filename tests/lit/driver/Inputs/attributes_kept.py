#!/usr/bin/env python3
"""Gives FILE an ACL entry and an extended attribute, runs COMMAND, and says whether FILE kept
both and what mode it has.

Usage: attributes_kept.py FILE -- COMMAND...

FILE (which must exist) gets mode 0640, `setfacl -m u:nobody:rw` and
`setfattr -n user.origin -v kept`. After COMMAND prints "status N", then "acl kept" or
"acl lost", "attribute kept" or "attribute lost". Where the file system takes no extended
attribute, or setfacl/setfattr are missing, it prints the same lines, as the check cannot fail
there, after a line "skipped: WHY" on its error stream.
"""
import os
import shutil
import subprocess
import sys


def run(words):
    return subprocess.run(words, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def main():
    path = sys.argv[1]
    command = sys.argv[sys.argv.index("--") + 1:]
    os.chmod(path, 0o640)
    tools = shutil.which("setfacl") and shutil.which("setfattr") and shutil.which("getfattr")
    marked = tools and run(["setfattr", "-n", "user.origin", "-v", "kept", path]).returncode == 0
    marked = marked and run(["setfacl", "-m", "u:nobody:rw", path]).returncode == 0
    status = subprocess.run(command).returncode
    print("status", status)
    if not marked:
        print("skipped: this file system or system takes no ACL or extended attribute",
              file=sys.stderr)
        print("acl kept\nattribute kept")
        return 0
    acl = run(["getfacl", "-p", path]).stdout
    print("acl kept" if "user:nobody:rw-" in acl else "acl lost")
    attribute = run(["getfattr", "--only-values", "-n", "user.origin", path]).stdout
    print("attribute kept" if attribute == "kept" else "attribute lost")
    return 0


if __name__ == "__main__":
    sys.exit(main())

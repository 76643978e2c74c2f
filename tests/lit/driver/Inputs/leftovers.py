"""Files as runs killed outright leave them, and what became of them.

leftovers.py make NAME...   makes each NAME (a path) as a small file
leftovers.py look NAME...   prints "gone: NAME" or "left: NAME" for each, then removes it

In a NAME, "{dead}" stands for a process id no process can have (above the system's largest),
so that a file named with it is one a run that no longer runs left.
"""
import os
import sys


def dead_pid():
    try:
        with open("/proc/sys/kernel/pid_max") as f:
            return int(f.read()) + 1
    except OSError:
        return 4194305  # above the largest the kernel allows


def main():
    mode, names = sys.argv[1], sys.argv[2:]
    dead = str(dead_pid())
    for name in names:
        path = name.replace("{dead}", dead)
        if mode == "make":
            with open(path, "w") as f:
                f.write("left by a killed run\n")
        else:
            print(("left: " if os.path.lexists(path) else "gone: ") + name)
            if os.path.lexists(path):
                os.remove(path)


if __name__ == "__main__":
    main()

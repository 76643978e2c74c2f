"""Top-level names that a tar command line or a file list would read as something else.

odd_names.py make DIR   makes a file (and one folder) of each name in DIR
odd_names.py list DIR   prints every path below DIR but its dist folder, one escaped
                        path a line, sorted by bytes
"""
import os
import sys

NAMES = [
    b"notes\\backup.txt", b"x\\y", b"x\\\\y", b"tab\\tname", b"\"double\" and 'single'",
    b"-leading", b"--exclude=quorvel.toml", b"-C", b" spaced  name ", b"new\nline",
    b"star*", b"[ab]?", b"\xff\xfe not utf-8", b"\xe6\x97\xa5\xe6\x9c\xac",
]


def make(root):
    for i, name in enumerate(NAMES):
        with open(os.path.join(root.encode(), name), "wb") as out:
            out.write(b"file %d\n" % i)
    folder = os.path.join(root.encode(), b"dir\\with -odd\nname")
    os.mkdir(folder)
    with open(os.path.join(folder, b"-inner\\x"), "wb") as out:
        out.write(b"inner\n")


def listing(root):
    found = []
    base = root.encode()
    for here, dirs, files in os.walk(base):
        rel = os.path.relpath(here, base)
        if rel == b"." and b"dist" in dirs:
            dirs.remove(b"dist")
        for name in dirs + files:
            found.append(os.path.normpath(os.path.join(rel, name)))
    for path in sorted(found):
        print(repr(path)[2:-1])


if __name__ == "__main__":
    {"make": make, "list": listing}[sys.argv[1]](sys.argv[2])

#!/usr/bin/env python3
"""Holds a page of member tables to the objects of the built system. The page has a "## Title"
section per kind of object whose table rows begin with the member in backquotes
("| `to_list()` |", "| `shape` (Array) |"). For strings, arrays and plain objects the members
are the rows of the interpreter's method tables (METHODS.cpp); for every other kind they are the
keys of an object that a short program builds. Prints "ok TITLE" or "failed TITLE" with the
members that are missing from the page and those the page lists but the object lacks, then
"kinds: N".
Usage: doc_members.py QUORVEL PAGE.md METHODS.cpp WORK"""
import contextlib
import fcntl
import os
import re
import shutil
import subprocess
import sys

# Section title -> the interpreter's table of that kind's methods.
METHOD_TABLES = {"Strings": "kStringMethods", "Arrays": "kArrayMethods",
                 "Objects": "kObjectMethods"}

# Section title -> a program that leaves one object of that kind in `x`.
BUILDERS = {
    "Frames": 'import data\nlet x = data.from_rows(["a"], [[1]])',
    "Data arrays": "import data\nlet x = data.array([1, 2])",
    "Tensors": "import tensor\nlet x = tensor.ones([2])",
    "Layers": "import ai\nlet x = ai.Dense(2, 1)",
    "Models": "import ai\nlet x = ai.Sequential([ai.Dense(2, 1)])",
    "Optimizers": "import ai\nlet x = ai.Adam()",
    "Losses": "import ai\nlet x = ai.MSE()",
    "Training histories": "import ai\nimport tensor\n"
                          "let model = ai.Sequential([ai.Dense(1, 1)])\n"
                          'model.compile(nil, nil, ["accuracy"])\n'
                          "let x = model.fit(tensor.ones([2, 1]), tensor.ones([2, 1]), 1)",
    "Data loaders": 'import data\nlet x = data.dataloader(data.from_rows(["a"], [[1]]), 1)',
    "Datasets": 'import data\nlet x = data.dataloader(data.from_rows(["a"], [[1]]), 1).batches()[0]',
    "Channels": "import concurrency\nlet x = concurrency.channel()",
    "Command results": 'import process\nlet x = process.exec("true")',
    # Port 1 refuses at once: the failed request still gives a whole response.
    "HTTP responses": 'import http\nlet x = http.get("http://127.0.0.1:1/")',
}

# The lock the HTTP tests hold while they check that no /tmp/qv_http_* file is left behind: a
# request made here meanwhile would show its temporary file to that check.
HTTP_TESTS_LOCK = "/tmp/quorvel_http_tests.lock"


@contextlib.contextmanager
def http_lock(builder):
    if not re.search(r"^import http\b", builder, re.M):
        yield
        return
    with open(HTTP_TESTS_LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def documented(page):
    """Section title -> the members its table rows name, for sections with rows."""
    out = {}
    section = None
    for line in page.splitlines():
        if line.startswith("## "):
            section = line[3:].strip()
            continue
        if section and line.startswith("| `"):
            out.setdefault(section, []).append(re.match(r"\| `([^`(]*)", line).group(1))
    return out


def table_methods(source, table):
    found = re.search(r"\b%s\b[^=;]*=\s*\{(.*?)\n\};" % table, source, re.S)
    if not found:
        raise SystemExit("no table %s in the method source" % table)
    return re.findall(r'\{"([^"]+)",', found.group(1))


def object_keys(quorvel, builder, folder):
    os.makedirs(folder)
    with open(os.path.join(folder, "members.qv"), "w", encoding="utf-8") as f:
        f.write(builder + "\nfor key in keys(x) { print(key) }\n")
    with http_lock(builder):
        run = subprocess.run([quorvel, "run", "members.qv"], cwd=folder,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=120)
    if run.returncode != 0:
        raise SystemExit("building the object failed:\n%s%s" % (builder, run.stderr))
    return run.stdout.split()


def main():
    quorvel, page, methods, work = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    shutil.rmtree(work, ignore_errors=True)
    with open(page, encoding="utf-8") as f:
        listed = documented(f.read())
    with open(methods, encoding="utf-8") as f:
        method_source = f.read()
    failures = 0
    kinds = list(METHOD_TABLES) + list(BUILDERS)
    for section in listed:
        if section not in kinds:
            print("failed %s: the page lists members of a kind the test cannot build" % section)
            failures += 1
    for number, section in enumerate(kinds):
        if section in METHOD_TABLES:
            real = table_methods(method_source, METHOD_TABLES[section])
        else:
            real = object_keys(quorvel, BUILDERS[section], os.path.join(work, str(number)))
        page_members = listed.get(section, [])
        missing = sorted(set(real) - set(page_members))
        extra = sorted(set(page_members) - set(real))
        twice = sorted({m for m in page_members if page_members.count(m) > 1})
        if missing or extra or twice:
            print("failed %s: not on the page %s; not members %s; listed twice %s"
                  % (section, missing, extra, twice))
            failures += 1
        else:
            print("ok %s" % section)
    print("kinds: %d" % len(kinds))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

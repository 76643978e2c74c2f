#!/usr/bin/env python3
"""Runs every ```quorvel block of a Markdown file as a program and prints one line per block:
"ok N" when it ended as the page says, else "failed N" with what it did. A block fenced
```output right after an example is the standard output it must print; "```output exit=S" also
gives the status it must end with (0 otherwise). A block fenced "```quorvel NAME" is not an
example but a file NAME that the next example finds beside it. Blocks that import http need a
server and are only counted. Each example runs in a fresh folder of WORK with no input.
The other engines: "```output vm" and "```output native" blocks after an example are what it
prints on the bytecode VM and as a native executable, and an "```error ENGINE" block the message
its run ends with there (native: of the compile or of the run; "```error exit=S" alone: of the
tree-walker's error). An engine with an error block and no output block prints nothing. The VM
is reached through `quorvel bench`, which runs the program on the tree-walker and then on the
VM; native through `quorvel compile`, skipped without a C compiler.
An example that ends with status 0 must also pass `quorvel check`, with the files beside it,
unless its output fence says "check=refused" (the page then says beside it why): then the
check must refuse it.
Usage: run_doc_examples.py QUORVEL FILE.md WORK"""
import difflib
import os
import re
import shutil
import subprocess
import sys

# A fenced block: its language word, the optional words after it, its text.
FENCE = re.compile(r"^```(\w*)(?:[ \t]+([^\n]*?))?[ \t]*\n(.*?)^```[ \t]*$", re.S | re.M)
# The engines besides the tree-walker that blocks after an example may name.
ENGINES = ("vm", "native")
# The lines of the banner that `quorvel bench` prints before the program's output.
BENCH_BANNER_LINES = 5
# Seconds one example may take; only a hang reaches it (a benchmark of an example on a loaded
# two-core machine under the sanitizer takes minutes).
LIMIT = 600
# The quorvel program under test.
QUORVEL = None


class Example:
    """An example: its code, the files beside it, and per engine ("tree", "vm", "native") the
    output the page shows (None: not checked), the status and the message of a failure."""

    def __init__(self, code, files):
        self.code, self.files = code, files
        self.output, self.status, self.error = {"tree": None}, {"tree": 0}, {}
        self.refused = False  # the page says `quorvel check` refuses it


def examples(markdown):
    """The examples of the page, in page order."""
    blocks = FENCE.findall(markdown)
    out = []
    files = {}
    for i, (language, words, text) in enumerate(blocks):
        if language != "quorvel":
            continue
        if words:
            files[words] = text
            continue
        example = Example(text, files)
        for kind, options, body in blocks[i + 1:]:
            if kind not in ("output", "error"):
                break
            engine, status = "tree", None
            for option in options.split():
                given = re.fullmatch(r"exit=(\d+)", option)
                if option in ENGINES:
                    engine = option
                elif option == "check=refused":
                    example.refused = True
                elif given:
                    status = int(given.group(1))
                else:
                    raise SystemExit("unknown %s fence option: %s" % (kind, option))
            if kind == "output":
                example.output[engine] = body
            else:
                example.error[engine] = body.strip()
            if status is not None or kind == "output":
                example.status[engine] = status or 0
        for engine in example.error:  # a run that fails at once prints nothing
            if example.output.get(engine) is None:
                example.output[engine] = ""
        out.append(example)
        files = {}
    return out


def compare_output(expected, actual, engine):
    """The problem, if the output differs from the page's; None when the page shows none."""
    if expected is None or actual == expected:
        return None
    diff = difflib.unified_diff(expected.splitlines(True), actual.splitlines(True),
                                "the page's output (%s)" % engine, "the program's output")
    return "".join(diff)


def run(command, folder):
    return subprocess.run(command, cwd=folder, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=LIMIT)


def error_message(rendered):
    """The message of the first diagnostic that the tree-walker rendered: the line after its
    "error[CODE]:" head."""
    found = re.search(r"^error\[\w+\]:\n +(.*)$", rendered, re.M)
    return found.group(1) if found else rendered.strip()


def check_tree(example, folder):
    ran = run([QUORVEL, "run", "example.qv"], folder)
    problems = [compare_output(example.output["tree"], ran.stdout, "tree-walker")]
    if ran.returncode != example.status["tree"]:
        problems.append("status %d, the page says %d\n%s" % (ran.returncode, example.status["tree"],
                                                             ran.stderr))
    if "tree" in example.error and example.error["tree"] != error_message(ran.stderr):
        problems.append("the error is not the page's:\n" + ran.stderr)
    return ran, problems


def vm_run(tree, folder):
    """(output of one VM run, the VM's failure message or None) from `quorvel bench`, or the
    reason why its report cannot be read. The tree-walker's output comes first, once from a
    failing run and once per iteration otherwise; so does the VM's."""
    bench = run([QUORVEL, "bench", "example.qv"], folder)
    body = bench.stdout.split("\n", BENCH_BANNER_LINES)[-1]
    report_at = body.rfind("Execution Latency (average across ")
    report = body[report_at:]
    iterations = re.match(r"Execution Latency \(average across (\d+) ", report)
    vm_line = re.search(r"^  2\. Quorvel Bytecode VM: +(.*)$", report, re.M)
    if report_at < 0 or not iterations or not vm_line:
        return None, None, "no benchmark report:\n" + bench.stdout + bench.stderr
    iterations = int(iterations.group(1))
    outputs = body[:report_at]
    tree_part = tree.stdout * (iterations if tree.returncode == 0 else 1)
    if not outputs.startswith(tree_part):
        return None, None, "the tree-walker's runs in the benchmark printed otherwise"
    outputs = outputs[len(tree_part):]
    failure = re.fullmatch(r"failed: (.*)", vm_line.group(1))
    if failure:
        return outputs, failure.group(1), None
    once = outputs[:len(outputs) // iterations]
    if once * iterations != outputs:
        return None, None, "the VM's runs printed different outputs"
    return once, None, None


def check_vm(example, tree, folder):
    out, failure, unreadable = vm_run(tree, folder)
    if unreadable:
        return [unreadable]
    problems = [compare_output(example.output.get("vm", ""), out, "VM")]
    if failure != example.error.get("vm"):
        problems.append("the VM's run %s, the page says %s" % (
            "failed with: " + failure if failure else "succeeded",
            "it fails with: " + example.error["vm"] if "vm" in example.error else "it succeeds"))
    return problems


def c_compiler_found():
    return any(shutil.which(name) for name in ("gcc", "clang", "g++", "cc"))


def check_native(example, folder):
    built = run([QUORVEL, "compile", "example.qv", "-o", "example.bin"], folder)
    if built.returncode != 0:
        if example.error.get("native") == error_message(built.stderr):
            return []
        return ["the native compile failed:\n" + built.stderr + built.stdout]
    ran = run([os.path.join(folder, "example.bin")], folder)
    problems = [compare_output(example.output.get("native", ""), ran.stdout, "native")]
    if ran.returncode != example.status.get("native", 0):
        problems.append("native status %d, the page says %d" % (ran.returncode,
                                                                example.status.get("native", 0)))
    if "native" in example.error and example.error["native"] != error_message(ran.stderr):
        problems.append("the executable's error is not the page's:\n" + ran.stderr)
    return problems


def check_problems(example, folder):
    """What is wrong with `quorvel check` of the example and its source files beside it."""
    sources = [name for name in example.files if name.endswith(".qv")] + ["example.qv"]
    check = run([QUORVEL, "check", "--no-color"] + sources, folder)
    if example.refused and check.returncode == 0:
        return ["the page says `quorvel check` refuses it, and the check passed"]
    if not example.refused and check.returncode != 0:
        return ["`quorvel check` refused it:\n" + check.stderr]
    return []


def main():
    global QUORVEL
    QUORVEL, markdown, work = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    shutil.rmtree(work, ignore_errors=True)
    with open(markdown, encoding="utf-8") as f:
        found = examples(f.read())
    failures = 0
    for number, example in enumerate(found, 1):
        if re.search(r"^import (std\.)?http\b", example.code, re.M):
            print("skipped %d (needs a server)" % number)
            continue
        folder = os.path.join(work, str(number))
        os.makedirs(folder)
        for name, text in list(example.files.items()) + [("example.qv", example.code)]:
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
                f.write(text)
        tree, problems = check_tree(example, folder)
        if example.status["tree"] == 0:
            problems += check_problems(example, folder)
        if "vm" in example.output or "vm" in example.error:
            problems += check_vm(example, tree, folder)
        if "native" in example.output or "native" in example.error:
            if c_compiler_found():
                problems += check_native(example, folder)
            else:
                print("skipped native %d (no C compiler)" % number)
        problems = [p for p in problems if p]
        if problems:
            print("failed %d:\n%s%s" % (number, example.code, "\n".join(problems)))
            failures += 1
        else:
            print("ok %d" % number)
    print("examples: %d" % len(found))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

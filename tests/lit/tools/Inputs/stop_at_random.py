"""Stops a command that replaces many files at random moments, and says what each stop left.

stop_at_random.py make-fmt TREE EXPECTED QUORVEL COUNT
    COUNT unformatted sources under TREE/src (in folders of a few hundred), and in EXPECTED
    what each may hold: its earlier text or its formatted one (from `fmt --stdin`).
stop_at_random.py make-script TREE EXPECTED COUNT
    TREE/writes.qv, a script that writes COUNT files with fs.write_text and saves a model
    between them, again and again, over earlier files of its own; EXPECTED as above, a model
    file whole when it begins and ends as a model file does.
stop_at_random.py stop RUNS TREE EXPECTED -- COMMAND...
    RUNS times: COMMAND starts in TREE and gets SIGINT or SIGTERM (by turns; every other pair
    of runs twice in a row, as Ctrl-C pressed twice) at a random moment of its first second;
    then every file under TREE is looked at. Prints "stray: PATH"
    for a file that was not there before (a temporary left beside a source), "cut: PATH" for
    one that is neither its earlier nor a whole new text, "missing: PATH", "said: LINE" for
    each line COMMAND wrote to its error stream, and "status: ..." for an end that is neither
    the signal's nor success. TREE is put back as it was before the next run. Ends with
    "checked RUNS runs". Where a stop lands varies; what is checked does not depend on it.
"""
import json
import os
import random
import signal
import subprocess
import sys

# The latest moment a stop comes, after the command started.
LATEST_STOP_SECONDS = 1.0
# A run that outlives this is broken; the deadline only keeps it from hanging.
DEADLINE_SECONDS = 300
# Sources per folder, so that the formatter works through several folders.
FILES_PER_FOLDER = 250

TEMPLATES = [
    "fn   f(a,b){\nreturn a+b*2\n}\nlet   x=f( 1,2 )\nprint( x )\n",
    "let xs=[1,2,3]\nfor x in xs{\nprint(x*x)\n}\n",
    "// a comment\nlet   s=\"text,  kept\"\nif s==\"\"{\nprint( s )\n}\n",
]

MODEL = {"model": True}


def make_fmt(tree, expected_path, quorvel, count):
    formatted = []
    for template in TEMPLATES:
        out = subprocess.run([quorvel, "fmt", "--stdin"], input=template.encode(),
                             stdout=subprocess.PIPE, check=True).stdout.decode()
        assert out != template
        formatted.append(out)
    expected = {}
    for i in range(count):
        rel = os.path.join("src", "part%d" % (i // FILES_PER_FOLDER), "unit%d.qv" % i)
        os.makedirs(os.path.join(tree, os.path.dirname(rel)), exist_ok=True)
        which = i % len(TEMPLATES)
        with open(os.path.join(tree, rel), "w") as f:
            f.write(TEMPLATES[which])
        expected[rel] = {"old": TEMPLATES[which], "new": formatted[which]}
    with open(expected_path, "w") as f:
        json.dump(expected, f)


SCRIPT = """import fs
import ai
let model = ai.Sequential([ai.Dense(4, 8), ai.Dense(8, 2)])
model.save("out/model.qvm")
for i in 0..%(count)d {
    fs.write_text("out/f" + str(i) + ".txt", "new text of " + str(i) + "\\n")
    if i %% 50 == 0 {
        model.save("out/model.qvm")
    }
}
"""


def make_script(tree, expected_path, count):
    os.makedirs(os.path.join(tree, "out"), exist_ok=True)
    with open(os.path.join(tree, "writes.qv"), "w") as f:
        f.write(SCRIPT % {"count": count})
    expected = {"writes.qv": {"old": SCRIPT % {"count": count}}}
    for i in range(count):
        rel = os.path.join("out", "f%d.txt" % i)
        old = "earlier text of %d\n" % i
        with open(os.path.join(tree, rel), "w") as f:
            f.write(old)
        expected[rel] = {"old": old, "new": "new text of %d\n" % i}
    rel = os.path.join("out", "model.qvm")
    with open(os.path.join(tree, rel), "w") as f:
        f.write("earlier model\n")
    expected[rel] = {"old": "earlier model\n", "model": True}
    with open(expected_path, "w") as f:
        json.dump(expected, f)


def allowed(text, want):
    if text == want["old"] or text == want.get("new"):
        return True
    return bool(want.get("model")) and text.startswith("QVMODEL_V1\n") and \
        text.endswith("QVMODEL_END\n")


def files_under(tree):
    found = []
    for folder, _, names in os.walk(tree):
        for name in names:
            found.append(os.path.relpath(os.path.join(folder, name), tree))
    return found


# A file made afresh, not cut and written again: a file system may write a cut file through
# to the disk at once, which would make the runs wait on it.
def put_back(path, text):
    if os.path.lexists(path):
        os.remove(path)
    with open(path, "w") as f:
        f.write(text)


def look(tree, expected, report):
    for rel in sorted(files_under(tree)):
        path = os.path.join(tree, rel)
        if rel not in expected:
            report("stray: " + rel)
            os.remove(path)
            continue
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        if not allowed(text, expected[rel]):
            report("cut: " + rel)
        if text != expected[rel]["old"]:
            put_back(path, expected[rel]["old"])
    for rel in expected:
        if not os.path.exists(os.path.join(tree, rel)):
            report("missing: " + rel)
            put_back(os.path.join(tree, rel), expected[rel]["old"])


def default_signals():
    # A job started in the background may have been told to ignore Ctrl-C; a user's is not.
    for each in (signal.SIGINT, signal.SIGTERM):
        signal.signal(each, signal.SIG_DFL)


def stop(runs, tree, expected_path, command):
    with open(expected_path) as f:
        expected = json.load(f)
    problems = []
    for run in range(runs):
        sig = signal.SIGINT if run % 2 == 0 else signal.SIGTERM
        process = subprocess.Popen(command, cwd=tree, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, preexec_fn=default_signals)
        try:
            process.wait(timeout=random.uniform(0, LATEST_STOP_SECONDS))
        except subprocess.TimeoutExpired:
            process.send_signal(sig)
            if run % 4 >= 2 and process.poll() is None:
                process.send_signal(sig)
        _, said = process.communicate(timeout=DEADLINE_SECONDS)
        for line in said.decode("utf-8", "replace").splitlines():
            problems.append("said: " + line)
        if process.returncode not in (0, -sig):
            problems.append("status: %d after %s" % (process.returncode, sig.name))
        look(tree, expected, problems.append)
    for line in problems:
        print(line)
    print("checked %d runs" % runs)


def main():
    mode = sys.argv[1]
    if mode == "make-fmt":
        make_fmt(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))
    elif mode == "make-script":
        make_script(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        split = sys.argv.index("--")
        stop(int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[split + 1:])


if __name__ == "__main__":
    main()

"""The table of patterns.qv with re: name, milliseconds and the checking count of each row."""
import os
import re
import time


def row(name, reps, body):
    start = time.perf_counter()
    result = 0
    for _ in range(reps):
        result = body()
    print(name, (time.perf_counter() - start) * 1000, result)


LINE = r'^(\S+) \S+ \S+ \[([^\]]+)\] "([A-Z]+) ([^ "]+) HTTP/[0-9.]+" (\d{3}) (\d+|-) "([^"]*)" "([^"]*)"$'


def log_calls(lines):
    """The log analyser's regex calls alone, without its tables."""
    found = 0
    for line in lines:
        m = re.match(LINE, line)
        if m is None:
            continue
        found += len(re.findall(r"[?&][a-z_]+=", m[4]))
        if re.search(r"[Bb]ot|crawler|[Ss]pider", m[8]):
            found += 1
    return found


def main():
    with open(os.environ["REGEX_BENCH_LOG"], encoding="utf-8") as f:
        log = f.read().split("\n")
    row("log lines, regex calls only", 1, lambda: log_calls(log))
    with open(os.environ["REGEX_BENCH_TEXT"], encoding="utf-8") as f:
        text = f.read()
    lines = text.split("\n")
    row("literal", 20, lambda: len(re.findall("needle", text)))
    row("classes", 5, lambda: len(re.findall("[A-Z][a-z]+", text)))
    row("alternation", 5, lambda: len(re.findall("apple|banana|cherry|grape|lemon", text)))
    row("back-reference", 5, lambda: len(re.findall(r"\b(\w+) \1\b", text)))
    row("anchored/line", 5,
        lambda: len([l for l in lines if re.search(r"^\d{4}-\d{2}-\d{2} ", l)]))
    row("match/line", 2,
        lambda: len([l for l in lines if re.search(r"(\w+)@(\w+)\.com", l) is not None]))
    row("find_all words", 2, lambda: len(re.findall(r"\w+", text)))
    row("find_all emails", 5, lambda: len(re.findall(r"\w+@\w+\.\w+", text)))
    row("replace spaces", 5, lambda: len(re.sub(r"\s+", " ", text)))
    row("replace groups", 5, lambda: len(re.sub(r"(\w+)@(\w+)", r"\2 at \1", text)))
    row("test x5000", 1, lambda: len([i for i in range(5000) if re.search("^[a-z]+[0-9]*$", "x")]))


main()

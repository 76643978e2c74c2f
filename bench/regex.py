#!/usr/bin/env python3
"""The regex module beside Python's re: a log analyser over a generated 50,000-line access log
(whole runs of regex/log_analyser.qv and .py), and a table of pattern kinds over a generated
text of about 1 MB (regex/patterns.qv and .py, each row timed inside the program).

Usage: regex.py QUORVEL [RUNS]

Rounds are interleaved (each round runs Quorvel, then Python) on one CPU for both, and a row's
figure is the median of its rounds; the outputs must agree, so a wrong answer is never timed.
A ratio above 1 means Quorvel is slower.
"""
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

BENCH_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "regex")
SYSTEM_PYTHON = "/usr/bin/python3.11" if os.access("/usr/bin/python3.11", os.X_OK) else "/usr/bin/python3"
LOG_LINES = 50_000
TEXT_BYTES = 1_000_000

PATHS = ["/", "/index.html", "/api/items", "/api/items/{n}", "/search", "/static/app.js",
         "/static/style.css", "/login", "/wiki/Main_Page", "/img/logo.png"]
AGENTS = ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36",
          "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
          "curl/8.5.0", "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_2) Firefox/121.0",
          "Mozilla/5.0 (compatible; bingbot/2.0)", "python-requests/2.31", "AhrefsSpider/1.0"]
WORDS = ["alpha", "beta", "gamma", "apple", "banana", "cherry", "grape", "lemon", "the", "a",
         "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "needle", "Hay", "Stack",
         "Regular", "Expression", "engine", "match", "text", "line", "word"]


def write_log(path, rng):
    with open(path, "w", encoding="utf-8") as f:
        for i in range(LOG_LINES):
            ip = f"{rng.randint(1, 223)}.{rng.randint(0, 255)}.{rng.randint(0, 255)}.{rng.randint(1, 254)}"
            when = f"{rng.randint(1, 28):02d}/Dec/2026:{rng.randint(0, 23):02d}:{rng.randint(0, 59):02d}:{rng.randint(0, 59):02d} +0000"
            path_ = rng.choice(PATHS).replace("{n}", str(rng.randint(1, 99999)))
            if rng.random() < 0.4:
                path_ += "?" + "&".join(f"{rng.choice(['page', 'q', 'sort', 'user_id'])}={rng.randint(0, 500)}"
                                        for _ in range(rng.randint(1, 3)))
            method = rng.choice(["GET"] * 8 + ["POST", "PUT", "DELETE", "HEAD"])
            status = rng.choice([200] * 12 + [201, 204, 301, 302, 304, 400, 401, 403, 404, 404, 500, 503])
            size = "-" if status in (204, 304) else str(rng.randint(0, 200_000))
            referer = rng.choice(["-", "https://example.org/", "https://example.org/search?q=x"])
            line = f'{ip} - - [{when}] "{method} {path_} HTTP/1.1" {status} {size} "{referer}" "{rng.choice(AGENTS)}"'
            if i % 5000 == 4999:
                line = "garbage line " + str(i)
            f.write(line + "\n")


def write_text(path, rng):
    out, size = [], 0
    while size < TEXT_BYTES:
        kind = rng.random()
        if kind < 0.1:
            piece = f"{rng.randint(2000, 2030)}-{rng.randint(1, 12):02d}-{rng.randint(1, 28):02d} event"
        elif kind < 0.2:
            piece = f"{rng.choice(WORDS)}{rng.randint(0, 99)}@{rng.choice(WORDS)}.com"
        else:
            words = [rng.choice(WORDS) for _ in range(rng.randint(3, 12))]
            if rng.random() < 0.1:
                words.insert(1, words[0])
            piece = " ".join(words)
        piece += "\n" if rng.random() < 0.3 else rng.choice([" ", "  ", "\t"])
        out.append(piece)
        size += len(piece)
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(out))


def run(argv, env):
    begin = time.perf_counter()
    out = subprocess.run(argv, capture_output=True, text=True, env=env, check=False)
    seconds = time.perf_counter() - begin
    if out.returncode != 0:
        sys.stderr.write(out.stderr)
        return None, None
    return seconds, out.stdout


def rows_of(stdout):
    """{name: (ms, count)} from 'NAME... MS COUNT' lines."""
    rows = {}
    for line in stdout.splitlines():
        *name, ms, count = line.split()
        rows[" ".join(name)] = (float(ms), count)
    return rows


def main():
    quorvel = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    cpu = None
    if hasattr(os, "sched_setaffinity"):
        cpu = min(os.sched_getaffinity(0))
        os.sched_setaffinity(0, {cpu})
    with tempfile.TemporaryDirectory() as data:
        rng = random.Random(70)
        env = dict(os.environ, REGEX_BENCH_LOG=os.path.join(data, "access.log"),
                   REGEX_BENCH_TEXT=os.path.join(data, "text.txt"))
        write_log(env["REGEX_BENCH_LOG"], rng)
        write_text(env["REGEX_BENCH_TEXT"], rng)
        print(f"regex: median of {runs} paired runs on CPU {cpu}; python = {SYSTEM_PYTHON}")
        programs = {
            "log": ([quorvel, "run", os.path.join(BENCH_DIR, "log_analyser.qv")],
                    [SYSTEM_PYTHON, os.path.join(BENCH_DIR, "log_analyser.py")]),
            "patterns": ([quorvel, "run", os.path.join(BENCH_DIR, "patterns.qv")],
                         [SYSTEM_PYTHON, os.path.join(BENCH_DIR, "patterns.py")]),
        }
        times = {}  # row -> ([quorvel ms], [python ms])
        failed = False
        for _ in range(runs):
            for name, (qv, py) in programs.items():
                q_seconds, q_out = run(qv, env)
                p_seconds, p_out = run(py, env)
                if q_out is None or p_out is None:
                    failed = True
                    continue
                if name == "log":
                    if q_out != p_out:
                        print("log analyser: the outputs differ")
                        failed = True
                        continue
                    row = times.setdefault(f"log analyser ({LOG_LINES} lines)", ([], []))
                    row[0].append(q_seconds * 1000)
                    row[1].append(p_seconds * 1000)
                    continue
                q_rows, p_rows = rows_of(q_out), rows_of(p_out)
                for row_name, (ms, count) in q_rows.items():
                    if p_rows.get(row_name, (0, None))[1] != count:
                        print(f"{row_name}: counts differ ({count} and {p_rows.get(row_name)})")
                        failed = True
                        continue
                    row = times.setdefault(row_name, ([], []))
                    row[0].append(ms)
                    row[1].append(p_rows[row_name][0])
        print(f"{'row':<34}{'quorvel ms':>12}{'python ms':>12}{'ratio':>8}")
        for row_name, (q, p) in times.items():
            qm, pm = statistics.median(q), statistics.median(p)
            print(f"{row_name:<34}{qm:>12.1f}{pm:>12.1f}{qm / pm:>8.2f}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

"""The log analyser of log_analyser.qv, as a user writes it with re."""
import os
import re

LINE = r'^(\S+) \S+ \S+ \[([^\]]+)\] "([A-Z]+) ([^ "]+) HTTP/[0-9.]+" (\d{3}) (\d+|-) "([^"]*)" "([^"]*)"$'


def count(table, key):
    table[key] = table.get(key, 0) + 1


def main():
    with open(os.environ["REGEX_BENCH_LOG"], encoding="utf-8") as f:
        lines = f.read().split("\n")
    statuses, methods, clients = {}, {}, {}
    total_bytes = params = robots = unread = 0
    for line in lines:
        if line == "":
            continue
        m = re.match(LINE, line)
        if m is None:
            unread += 1
            continue
        count(statuses, m[5])
        count(methods, m[3])
        count(clients, m[1])
        if m[6] != "-":
            total_bytes += int(m[6])
        params += len(re.findall(r"[?&][a-z_]+=", m[4]))
        if re.search(r"[Bb]ot|crawler|[Ss]pider", m[8]):
            robots += 1
    for s in sorted(statuses):
        print("status", s, statuses[s])
    for k in sorted(methods):
        print("method", k, methods[k])
    print("clients", len(clients), "bytes", total_bytes, "params", params, "robots", robots,
          "unread", unread)


main()

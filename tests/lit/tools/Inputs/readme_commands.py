#!/usr/bin/env python3
"""Holds the README's command list (the ```sh block under "## Running by hand") to the driver's
command table and to `quorvel help`: every command of the table and of the help text is on the
list, every command on the list is in the table, and every option that the help text shows is
in the README. Then runs each line of the list that names nothing to fill in (no FILE, no
choice) from the source folder and requires status 0. Prints "failed ..." per disagreement,
"ran: N" and "commands: N".
Usage: readme_commands.py QUORVEL README.md COMMAND_TABLE.cpp"""
import os
import re
import subprocess
import sys

# Seconds one command may take; only a hang reaches it.
LIMIT = 120
ANSI = re.compile(r"\033\[[0-9;]*m")


def table_commands(source):
    """Each command of the driver's command table: its name and every spelling of it."""
    table = re.search(r"kCommands\[\] = \{(.*?)\n\};", source, re.S)
    if not table:
        raise SystemExit("no command table in the driver source")
    commands = {}
    for name, aliases in re.findall(r'\{"([\w-]+)",\s*\{([^}]*)\}', table.group(1)):
        commands[name] = {name, *re.findall(r'"([^"]+)"', aliases)}
    return commands


def help_text(quorvel):
    return ANSI.sub("", subprocess.run([quorvel, "help"], capture_output=True, text=True,
                                       timeout=LIMIT).stdout)


def help_commands(text):
    """The commands of the help text's two command lists."""
    lists = text.split("COMMANDS:", 1)[1].split("OPTIONS:", 1)[0]
    return re.findall(r"^  ([a-z]+) ", lists, re.M)


def main():
    quorvel, readme, table = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    with open(readme, encoding="utf-8") as f:
        page = f.read()
    with open(table, encoding="utf-8") as f:
        commands = table_commands(f.read())
    block = re.search(r"## Running by hand\n+```sh\n(.*?)^```", page, re.S | re.M)
    if not block:
        raise SystemExit("no ```sh block under '## Running by hand' in the README")
    lines = [line for line in block.group(1).splitlines() if line.startswith("build/quorvel ")]
    listed = set()
    for line in lines:
        listed.update(line.split()[1].split("|"))
    text = help_text(quorvel)
    failures = []
    for name in list(commands) + help_commands(text):
        if not listed & commands.get(name, {name}):
            failures.append("the README does not list the command '%s'" % name)
    spellings = set().union(*commands.values())
    for word in sorted(listed):
        # A word that is a path is the file that a bare `quorvel FILE` runs.
        if word not in spellings and "/" not in word:
            failures.append("the README lists '%s', which is no command" % word)
    for option in sorted(set(re.findall(r"(?<![\w/-])/?(--?[a-z][\w=-]*)", text))):
        if not re.search(r"(?<![\w-])%s(?![\w=-])" % re.escape(option), page):
            failures.append("the README does not mention the option '%s' of quorvel help" % option)
    root = os.path.dirname(os.path.abspath(readme))
    ran = 0
    for line in lines:
        command = line.split("#", 1)[0].strip()
        if re.search(r"[A-Z\[|]", command):
            continue
        run = subprocess.run(command.replace("build/quorvel", quorvel, 1), shell=True, cwd=root,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=LIMIT)
        ran += 1
        if run.returncode != 0:
            failures.append("'%s' ended with status %d:\n%s" % (command, run.returncode,
                                                                run.stderr))
    for failure in failures:
        print("failed: " + failure)
    print("ran: %d" % ran)
    print("commands: %d" % len(commands))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Prints the newText of the one edit in the reply with the id given, from the body lines
that lsp_frames.py prints. Usage: edit_text.py ID < bodies"""
import json
import sys


def main():
    wanted = int(sys.argv[1])
    for line in sys.stdin:
        if not line.startswith("{"):
            continue
        message = json.loads(line)
        if message.get("id") == wanted:
            (edit,) = message["result"]
            sys.stdout.write(edit["newText"])
            return 0
    print("no reply with id %d" % wanted, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())

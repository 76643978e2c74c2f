#!/usr/bin/env python3
"""Reads the bodies that lsp_frames.py printed and writes one line per response: its id, then
the labels of a completion list separated by blanks, or a hover's text with its line feeds as
"|", or "null". Notifications and the frame count are left out."""
import json
import sys


def main():
    for line in sys.stdin:
        if line.startswith("frames:"):
            continue
        message = json.loads(line)
        if "id" not in message:
            continue
        result = message["result"]
        if result is None:
            text = "null"
        elif isinstance(result, list):
            text = " ".join(item["label"] for item in result)
        else:
            text = result["contents"]["value"].replace("\n", "|")
        print("%d: %s" % (message["id"], text))


if __name__ == "__main__":
    main()

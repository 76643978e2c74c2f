#!/usr/bin/env python3
"""Reads the server side of a language-server session from standard input.

Checks that the bytes are nothing but frames of exactly "Content-Length: N", CR LF CR LF
and N bytes of body, each body one JSON text in valid UTF-8, and prints each body on its own
line, then "frames: N". A byte out of place prints "framing error" with the offset, a body
that is not UTF-8 or not JSON prints what it is, and each exits 1.
"""
import json
import re
import sys

HEADER = re.compile(rb"Content-Length: (\d+)\r\n\r\n")


def main():
    data = sys.stdin.buffer.read()
    pos = 0
    count = 0
    while pos < len(data):
        match = HEADER.match(data, pos)
        if not match:
            print("framing error at byte %d: %r" % (pos, data[pos:pos + 40]))
            return 1
        length = int(match.group(1))
        start = match.end()
        if start + length > len(data):
            print("framing error: body of %d bytes cut short" % length)
            return 1
        body = data[start:start + length]
        try:
            text = body.decode("utf-8")
        except UnicodeDecodeError as error:
            print("frame %d is not UTF-8: %s" % (count + 1, error))
            return 1
        try:
            json.loads(text)
        except ValueError as error:
            print("frame %d is not JSON: %s: %s" % (count + 1, error, text))
            return 1
        sys.stdout.write(text + "\n")
        pos = start + length
        count += 1
    print("frames: %d" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())

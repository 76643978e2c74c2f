#!/usr/bin/env python3
"""Writes the client side of a language-server session to standard output.

Reads the test file named on the command line and, in file order, frames every
`// SEND: <json>` line as one message with a Content-Length header, every `// PRETTY: <json>`
line the same way after laying the JSON out over several indented lines, and writes every
`// RAW: <text>` line as it stands after decoding backslash escapes (\\r, \\n, \\x00 ...),
for framing that a well-behaved client would never send, and for every `// PAD: <n>` line
n blanks, a body far too long to hold.
"""
import json
import sys

SEND = "// SEND: "
PRETTY = "// PRETTY: "
RAW = "// RAW: "
PAD = "// PAD: "


def frame(out, text):
    body = text.encode("utf-8")
    out.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)


def main():
    out = sys.stdout.buffer
    with open(sys.argv[1], encoding="utf-8") as test:
        for line in test:
            line = line.rstrip("\n")
            if line.startswith(SEND):
                frame(out, line[len(SEND):])
            elif line.startswith(PRETTY):
                frame(out, json.dumps(json.loads(line[len(PRETTY):]), indent=2, ensure_ascii=False))
            elif line.startswith(RAW):
                text = line[len(RAW):]
                out.write(text.encode("latin-1").decode("unicode_escape").encode("latin-1"))
            elif line.startswith(PAD):
                remaining = int(line[len(PAD):])
                chunk = b" " * (1 << 20)
                while remaining > 0:
                    out.write(chunk[:remaining])
                    remaining -= len(chunk)
    out.flush()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Runs one command beside a small HTTP server on 127.0.0.1 and a free port.

Usage: http_server.py PROGRAM ARGS...

The command sees the server's base address in QV_HTTP_BASE, and in
QV_HTTP_CLOSED an address on 127.0.0.1 where nothing listens. The server stops
when the command ends, or after TIME_LIMIT seconds, whichever comes first.
HTTP tests hold a lock for their whole run, so the check that no /tmp/qv_http_*
file is left behind is not disturbed by another test's request in flight.

Routes:  /text  /json  /html  /marker  /redirect  /status/<code>  /echo
/hang?mark=<path>  (echo, also with a query, answers with JSON of the method,
path, request headers and body; hang reads the request, creates the file at
<path> and then answers nothing until the server stops). A HEAD request to any route gets the headers of a body it
is not sent, on a connection kept open as HTTP/1.1 keeps it: a client that
waits for that body waits until the time limit.
"""
import fcntl
import glob
import http.server
import json
import os
import socket
import subprocess
import sys
import threading
import urllib.parse

TIME_LIMIT = 60
LOCK_PATH = "/tmp/quorvel_http_tests.lock"
LEFTOVER_PATTERN = "/tmp/qv_http_*"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def __getattr__(self, name):
        # Any method name, also in lower case, reaches the one handler.
        if name.startswith("do_"):
            return self.answer
        raise AttributeError(name)

    def reply(self, status, body, content_type="text/plain", extra=()):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for key, value in extra:
            self.send_header(key, value)
        self.end_headers()
        self.wfile.write(data)

    def answer(self):
        if self.command == "HEAD":
            self.protocol_version = "HTTP/1.1"
            self.send_response(200)
            self.send_header("Content-Length", "26")
            self.end_headers()
            self.close_connection = False
            return
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        path = self.path
        if path == "/text":
            self.reply(200, "hello from the test server")
        elif path == "/json":
            self.reply(200, '{"name": "quorvel", "list": [1, 2.5, true, null]}', "application/json")
        elif path == "/html":
            self.reply(200, "<html><body>hi</body></html>", "text/html")
        elif path == "/marker":
            self.reply(200, "before\n__QV_STATUS__:999\nafter")
        elif path == "/redirect":
            self.reply(302, "moved", extra=[("Location", "/text")])
        elif path.startswith("/status/"):
            code = int(path[len("/status/"):])
            self.reply(code, "status body %d" % code)
        elif path.startswith("/hang?mark="):
            with open(urllib.parse.unquote(path[len("/hang?mark="):]), "w"):
                pass
            self.server.stopping.wait(TIME_LIMIT)
        elif path.split("?")[0] == "/echo":
            headers = {k.lower(): v for k, v in self.headers.items()}
            self.reply(200, json.dumps({"method": self.command, "path": path,
                                        "headers": headers, "body": body}, sort_keys=True),
                       "application/json")
        else:
            self.reply(404, "no such route")


def closed_port():
    # A port that was free a moment ago; nothing of this test listens on it.
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(LOCK_PATH, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        before = set(glob.glob(LEFTOVER_PATTERN))
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        server.daemon_threads = True
        server.stopping = threading.Event()
        threading.Thread(target=server.serve_forever, daemon=True).start()
        env = dict(os.environ, QV_HTTP_BASE="http://127.0.0.1:%d" % server.server_address[1],
                   QV_HTTP_CLOSED="http://127.0.0.1:%d" % closed_port())
        try:
            status = subprocess.run(sys.argv[1:], env=env, timeout=TIME_LIMIT).returncode
        except subprocess.TimeoutExpired:
            print("http_server.py: command timed out", file=sys.stderr)
            status = 124
        finally:
            server.stopping.set()
            server.shutdown()
            server.server_close()
        left = sorted(set(glob.glob(LEFTOVER_PATTERN)) - before)
        if left:
            print("http_server.py: temporary files left behind: " + " ".join(left), file=sys.stderr)
            return 1
    return status


if __name__ == "__main__":
    sys.exit(main())

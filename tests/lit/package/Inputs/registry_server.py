#!/usr/bin/env python3
"""Runs one command beside a loopback package registry.

Usage: registry_server.py ARCHIVES LOG PROGRAM ARGS...

The server listens on 127.0.0.1 on a free port and answers
GET /api/packages/<name>/<segment>/download with ARCHIVES/<name>@<segment>.tgz
when there is one, else with ARCHIVES/<name>.tgz, whatever the segment. The names "missing" and "broken" answer 404 and 500, and "moved"
redirects to the package "foo". Every request path is appended to LOG as it
arrived. The command sees the server in QUORVEL_REGISTRY_URL. The server stops
when the command ends, or after TIME_LIMIT seconds.
"""
import http.server
import os
import subprocess
import sys
import threading

TIME_LIMIT = 60
PREFIX = "/api/packages/"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def reply(self, status, body, extra=()):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        for key, value in extra:
            self.send_header(key, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with open(self.server.log_path, "a") as log:
            log.write(self.path + "\n")
        parts = self.path[len(PREFIX):].split("/") if self.path.startswith(PREFIX) else []
        if len(parts) != 3 or parts[2] != "download":
            return self.reply(404, b"no such route")
        name = parts[0]
        if name == "missing":
            return self.reply(404, b"no such package")
        if name == "broken":
            return self.reply(500, b"registry failure")
        if name == "moved":
            return self.reply(302, b"", [("Location", PREFIX + "foo/latest/download")])
        archive = os.path.join(self.server.archives, "%s@%s.tgz" % (name, parts[1]))
        if not os.path.isfile(archive):
            archive = os.path.join(self.server.archives, name + ".tgz")
        if not os.path.isfile(archive):
            return self.reply(404, b"no such package")
        with open(archive, "rb") as f:
            self.reply(200, f.read(), [("Content-Type", "application/gzip")])


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.archives = sys.argv[1]
    server.log_path = sys.argv[2]
    open(server.log_path, "a").close()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    env = dict(os.environ, QUORVEL_REGISTRY_URL="http://127.0.0.1:%d" % server.server_address[1])
    try:
        status = subprocess.run(sys.argv[3:], env=env, timeout=TIME_LIMIT).returncode
    except subprocess.TimeoutExpired:
        print("registry_server.py: command timed out", file=sys.stderr)
        status = 124
    finally:
        server.shutdown()
        server.server_close()
    return status


if __name__ == "__main__":
    sys.exit(main())

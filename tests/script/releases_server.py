#!/usr/bin/env python3
"""Loopback stand-in for a releases API, for the job-script tests.

  releases_server.py serve ROOT   serves the files under ROOT on 127.0.0.1 (a free port, printed
                                  as "PORT <n>" on the first line); paths under /slow/ never
                                  answer in time; every request path is appended to ROOT/../requests.log;
                                  ends when its standard input closes
  releases_server.py zip OUT DIR  writes the contents of DIR into the zip archive OUT
  releases_server.py evilzip OUT  writes a zip whose entry climbs out of its folder
"""
import http.server
import os
import sys
import threading
import zipfile


def serve(root):
    root = os.path.realpath(root)
    log_path = os.path.join(os.path.dirname(root), "requests.log")
    log_lock = threading.Lock()
    closing = threading.Event()  # set when the test closes our stdin

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            with log_lock, open(log_path, "a") as log:
                log.write(path + "\n")
            if path.startswith("/slow/"):
                closing.wait()  # never answers while the test runs
                self.send_error(504)
                return
            if path == "/":
                self.reply(200, b"ok\n", "text/plain")
                return
            full = os.path.realpath(os.path.join(root, path.lstrip("/")))
            if not full.startswith(root + os.sep) or not os.path.isfile(full):
                self.reply(404, b'{"message":"Not Found"}', "application/json")
                return
            with open(full, "rb") as f:
                body = f.read()
            kind = "application/json" if "/releases/" in path else "application/octet-stream"
            self.reply(200, body, kind)

        def reply(self, code, body, kind):
            self.send_response(code)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)

    def watch_stdin():
        sys.stdin.read()
        closing.set()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever()


def make_zip(out, folder):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for base, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(dirs) + sorted(files):
                full = os.path.join(base, name)
                rel = os.path.relpath(full, folder)
                if os.path.isdir(full):
                    z.writestr(rel + "/", b"")
                else:
                    z.write(full, rel)


def make_evil_zip(out):
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("Lilu.kext/Contents/Info.plist", b"<plist/>")
        z.writestr("../escaped.txt", b"outside")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "serve":
        serve(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "zip":
        make_zip(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "evilzip":
        make_evil_zip(sys.argv[2])
    else:
        sys.exit(__doc__)

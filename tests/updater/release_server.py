#!/usr/bin/env python3
"""An HTTPS release server for the updater's tests.

    release_server.py ROOT CERT KEY

Serves the files under ROOT from a free port of 127.0.0.1 and prints the port on one line once
it listens. A path prefix changes how the file behind it is served:

    /stall/NAME          the headers and the first half of NAME, then nothing more
    /truncate/NAME       announces NAME's full length, sends half of it and closes
    /trickle/NAME        announces NAME's full length, then sends 2 bytes a second for at most
                         TRICKLE_SECONDS and closes
    /unsized/NAME        NAME without a Content-Length, ended by closing the connection
    /huge/NAME           announces 513 MiB and sends nothing
    /redirect/PATH       302 to https://127.0.0.1:PORT/PATH
    /redirect-http/PATH  302 to http://127.0.0.1:PORT/PATH

It ends when its standard input closes (the test that started it is gone) or after ten minutes.
"""
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse

LIFETIME_SECONDS = 600
STALL_SECONDS = 120
TRICKLE_SECONDS = 20


class Handler(http.server.BaseHTTPRequestHandler):
    root = "."

    def log_message(self, *args):
        pass

    def read(self, name):
        path = os.path.realpath(os.path.join(self.root, name.lstrip("/")))
        if not path.startswith(os.path.realpath(self.root) + os.sep) or not os.path.isfile(path):
            return None
        with open(path, "rb") as source:
            return source.read()

    def redirect(self, scheme, target):
        port = self.server.server_address[1]
        self.send_response(302)
        self.send_header("Location", f"{scheme}://127.0.0.1:{port}/{target}")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        # The file's own name, as web servers decode a URL's path (a space from %20).
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        prefix, _, rest = path.lstrip("/").partition("/")
        if prefix == "redirect":
            return self.redirect("https", rest)
        if prefix == "redirect-http":
            return self.redirect("http", rest)
        if prefix == "huge":
            self.send_response(200)
            self.send_header("Content-Length", str(513 << 20))
            self.end_headers()
            self.wfile.flush()
            time.sleep(STALL_SECONDS)
            return
        special = prefix in ("stall", "truncate", "unsized", "trickle")
        body = self.read(rest if special else path)
        if body is None:
            self.send_error(404)
            return
        self.send_response(200)
        if prefix != "unsized":
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if prefix == "trickle":
            for at in range(0, min(len(body), 2 * TRICKLE_SECONDS), 2):
                self.wfile.write(body[at : at + 2])
                self.wfile.flush()
                time.sleep(1)
            self.close_connection = True
            return
        if prefix in ("stall", "truncate"):
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            if prefix == "stall":
                time.sleep(STALL_SECONDS)
            self.close_connection = True
            return
        self.wfile.write(body)


def main():
    root, cert, key = sys.argv[1:4]
    Handler.root = root
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)

    def stop_when_orphaned():
        sys.stdin.read()
        server.shutdown()

    threading.Thread(target=stop_when_orphaned, daemon=True).start()
    threading.Timer(LIFETIME_SECONDS, server.shutdown).start()
    server.serve_forever()
    os._exit(0)


if __name__ == "__main__":
    main()

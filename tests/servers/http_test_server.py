#!/usr/bin/env python3
"""A small HTTP/1.1 (optionally HTTPS) server with scripted behaviours, for
the tests of the HTTP transport. Loopback only.

It listens on a free port of 127.0.0.1 and, once it accepts connections,
writes "<port> <pid>" to the --port-file (atomically). With --watch-pid it
ends by itself when that process is gone, so a crashed test leaves nothing
behind.

Every response carries "X-Connection-Id: <n>", the number of the TCP
connection it was sent on (1 for the first accepted connection).

Paths:
  /status/<code>[/<reason>]  that status and reason phrase (URL-decoded)
  /headers                   fixed response headers, a repeated one included
  /echo                      the request as text: "<method> <target>", then one
                             "<name>: <value>" line per header in the order
                             received, an empty line, and the request body
  /bytes/<n>                 n bytes of body
  /redirect/<n>              302 to /redirect/<n-1>; /redirect/0 answers 200
  /to?<location>             302 to the URL-decoded query, whatever its scheme
  /hang                      reads the request and never answers
  /reset                     reads the request and resets the connection
  /close                     reads the request and closes without answering
  /partial                   promises 100 bytes, sends 10, closes
  /stall                     promises 100 bytes, sends 10, then waits
"""

import argparse
import os
import select
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HANG_LIMIT_SECONDS = 60


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    connection_count = 0
    count_lock = threading.Lock()

    def setup(self):
        super().setup()
        with Handler.count_lock:
            Handler.connection_count += 1
            self.connection_id = Handler.connection_count

    def log_message(self, format, *args):
        pass

    def end_headers(self):
        self.send_header("X-Connection-Id", str(self.connection_id))
        super().end_headers()

    def do_GET(self):
        self.dispatch(send_body=True)

    def do_POST(self):
        self.dispatch(send_body=True)

    def do_HEAD(self):
        self.dispatch(send_body=False)

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def answer(self, code, body, send_body, reason=None, headers=()):
        self.send_response(code, reason)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def dispatch(self, send_body):
        request_body = self.read_body()
        parts = urllib.parse.urlsplit(self.path).path.split("/")[1:]
        name, args = parts[0], parts[1:]
        if name == "status":
            reason = urllib.parse.unquote(args[1]) if len(args) > 1 else None
            self.answer(int(args[0]), b"status " + args[0].encode(), send_body, reason)
        elif name == "headers":
            self.answer(200, b"", send_body, headers=[
                ("X-Single", "one"), ("X-Multi", "a"), ("X-Multi", "b"),
                ("X-Padded", "  padded value  ")])
        elif name == "echo":
            lines = ["%s %s" % (self.command, self.path)]
            lines += ["%s: %s" % (k, v) for k, v in self.headers.items()]
            text = ("\n".join(lines) + "\n\n").encode("latin-1") + request_body
            self.answer(200, text, send_body)
        elif name == "bytes":
            n = int(args[0])
            self.answer(200, bytes(i % 251 for i in range(n)), send_body)
        elif name == "redirect":
            n = int(args[0])
            hop = [("X-Hop", str(n))]
            if n > 0:
                self.answer(302, b"moved", send_body,
                            headers=hop + [("Location", "/redirect/%d" % (n - 1))])
            else:
                self.answer(200, b"landed", send_body, headers=hop)
        elif name == "to":
            location = urllib.parse.unquote(urllib.parse.urlsplit(self.path).query)
            self.answer(302, b"moved", send_body, headers=[("Location", location)])
        elif name == "hang":
            self.wait_for_peer_close(HANG_LIMIT_SECONDS)
            self.close_connection = True
        elif name == "reset":
            self.server.reset_on_close(self.connection)
            self.close_connection = True
        elif name == "close":
            self.close_connection = True
        elif name in ("partial", "stall"):
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            if name == "stall":
                self.wait_for_peer_close(HANG_LIMIT_SECONDS)
            self.close_connection = True
        else:
            self.answer(404, b"no such path", send_body)

    def wait_for_peer_close(self, limit):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            readable, _, _ = select.select([self.connection], [], [], 0.5)
            if readable:
                try:
                    if not self.connection.recv(1024):
                        return
                except OSError:
                    return


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, tls_context):
        super().__init__(("127.0.0.1", 0), Handler)
        self.tls_context = tls_context
        self.resets = set()
        self.resets_lock = threading.Lock()

    def get_request(self):
        conn, addr = self.socket.accept()
        if self.tls_context is not None:
            # The handshake runs in the connection's thread, on its first read.
            conn = self.tls_context.wrap_socket(conn, server_side=True,
                                                do_handshake_on_connect=False)
        return conn, addr

    def handle_error(self, request, client_address):
        pass

    def reset_on_close(self, conn):
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        with self.resets_lock:
            self.resets.add(conn)

    def shutdown_request(self, request):
        # A connection marked for reset is closed without the usual FIN first,
        # so the peer sees a reset.
        with self.resets_lock:
            reset = request in self.resets
            self.resets.discard(request)
        if reset:
            self.close_request(request)
        else:
            super().shutdown_request(request)


def watch(pid, server):
    while True:
        time.sleep(1)
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            server.shutdown()
            return
        except PermissionError:
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--watch-pid", type=int)
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    args = parser.parse_args()

    context = None
    if args.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls_cert, args.tls_key)
    server = Server(context)
    if args.watch_pid:
        threading.Thread(target=watch, args=(args.watch_pid, server), daemon=True).start()
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d %d\n" % (server.server_address[1], os.getpid()))
    os.replace(tmp, args.port_file)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())

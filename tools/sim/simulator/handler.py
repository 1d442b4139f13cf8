"""What both ports share: the request handler's base, with bounded reads,
answers, and the fault answers common to both (reset, hang, HTML page, status)."""

import http.server
import json
import os
import select
import socket
import ssl
import struct
import sys
import threading
import time

MAX_REQUEST_BODY = 1 << 20
# A control request may carry an update file: a whole executable, in base64.
MAX_CONTROL_BODY = 128 << 20
# Idle keep-alive connections and stalled reads are dropped after this long.
CONNECTION_TIMEOUT_SECONDS = 60

FAULT_KINDS = frozenset([
    "status", "html", "malformed_json", "location_success_false", "location_empty",
    "location_lowercase", "reset", "delay", "hang", "truncate"
])

# Set when the simulator is asked to stop; hanging and delayed answers end then.
STOPPING = threading.Event()


_HTML_502 = ("<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n"
             "<center><h1>502 Bad Gateway</h1></center>\r\n<hr><center>gateway</center>\r\n"
             "</body>\r\n</html>\r\n")


def json_bytes(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes; with Nagle's algorithm the
    # body would wait for the client's delayed acknowledgement.
    disable_nagle_algorithm = True
    server_version = "kiro-sim"
    timeout = CONNECTION_TIMEOUT_SECONDS

    def version_string(self):
        return self.server_version

    @property
    def state(self):
        return self.server.state

    def log_message(self, fmt, *args):
        sys.stderr.write("%s %s\n" % (time.strftime("%H:%M:%S"), fmt % args))

    def read_body(self, limit=MAX_REQUEST_BODY):
        if self.headers.get("Transfer-Encoding"):
            self.close_connection = True
            return None
        try:
            length = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            length = -1
        if not 0 <= length <= limit:
            self.close_connection = True
            return None
        return self.rfile.read(length) if length else b""

    def answer(self, status, body, content_type, extra_headers=(), head=False, send_bytes=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra_headers:
            self.send_header(name, value)
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        if not head:
            self.wfile.write(body if send_bytes is None else body[:send_bytes])
        if send_bytes is not None:
            self.close_connection = True

    def reset_connection(self):
        """Closes with RST: linger on with a zero time-out, then close the descriptor."""
        sock = self.connection
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        os.close(sock.detach())
        self.close_connection = True

    def hang(self):
        """Answers nothing; returns when the client leaves or the simulator stops."""
        sock = self.connection
        while not STOPPING.is_set():
            readable, _, _ = select.select([sock], [], [], 0.2)
            if not readable:
                continue
            try:
                if not sock.recv(4096):
                    break
            except ssl.SSLWantReadError:
                continue
            except (OSError, ValueError):
                break
        self.close_connection = True

    def generic_fault(self, fault, default_type):
        """Answers the fault kinds that both ports share. False when the kind needs no
        early answer (the normal answer follows)."""
        kind = fault["kind"]
        if kind == "reset":
            self.reset_connection()
        elif kind == "hang":
            self.hang()
        elif kind == "html":
            self.answer(int(fault.get("status", 502)), _HTML_502.encode(), "text/html")
        elif kind == "status":
            body = fault.get("body")
            if body is None:
                body = self.fault_body(fault)
            ctype = fault.get("content_type") or default_type
            self.answer(int(fault.get("status", 500)), body.encode("utf-8"), ctype)
        else:
            return False
        return True

    def fault_body(self, fault):
        return ""

    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ConnectionError, ssl.SSLError, TimeoutError):
            self.close_connection = True


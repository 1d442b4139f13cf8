"""The plain-HTTP port: the IP echo, the update file server, a webhook
receiver and the control interface."""

import email.utils
import socket
import time
import urllib.parse

from . import control
from .handler import MAX_CONTROL_BODY, STOPPING, Handler, json_bytes


class HttpHandler(Handler):
    """The plain-HTTP port: IP echo, update files and the control interface."""

    def do_GET(self):
        self.route()

    def do_HEAD(self):
        self.route()

    def do_POST(self):
        self.route()

    def do_PUT(self):
        self.route()

    def do_DELETE(self):
        self.route()

    def route(self):
        path, _, query = self.path.partition("?")
        if path.startswith("/control/"):
            self.serve_control(path, urllib.parse.parse_qs(query))
        elif path == "/myip.php" or path.startswith("/echo/"):
            self.serve_echo(path)
        elif path.startswith("/soft/files/"):
            self.serve_file(path, urllib.parse.unquote(path[len("/soft/files/"):]))
        elif path.startswith("/webhook/") and self.command == "POST":
            self.serve_webhook()
        else:
            self.read_body()
            self.answer(404, b"not found\n", "text/plain", head=self.command == "HEAD")

    def note_http_request(self, kind, path, fault):
        with self.state.lock:
            self.state.http_requests.append({
                "time": time.time(),
                "kind": kind,
                "method": self.command,
                "path": path,
                "headers": [[n, v] for n, v in self.headers.items()],
                "fault": fault["kind"] if fault else None,
                "family": self.family(),
            })

    def family(self):
        """4 or 6: the loopback family the request came in on."""
        return 6 if self.server.address_family == socket.AF_INET6 else 4

    def serve_echo(self, path):
        self.read_body()
        family = self.family()
        fault = self.state.take_fault(("echo", "echo%d" % family))
        with self.state.lock:
            echo = self.state.echoes[family]
            echo["count"] += 1
            body = echo["body"].encode("utf-8")
            status = echo["status"]
        self.note_http_request("echo", path, fault)
        self.serve_plain(fault, status, body, "text/plain; charset=utf-8", [])

    def serve_file(self, path, name):
        self.read_body()
        fault = self.state.take_fault(("update",))
        self.note_http_request("update", path, fault)
        with self.state.lock:
            entry = self.state.files.get(name)
        if entry is None:
            self.serve_plain(fault, 404, b"404 page not found\n", "text/plain; charset=utf-8", [])
            return
        headers = []
        if entry["last_modified"] is not None:
            headers.append(("Last-Modified", email.utils.formatdate(entry["last_modified"],
                                                                    usegmt=True)))
        self.serve_plain(fault, 200, entry["content"], "application/octet-stream", headers)

    def serve_webhook(self):
        """Keeps every POST as it came (path with its query, headers, body) and
        answers 204, or as a fault matching "webhook" says; a post answered
        with a fault is kept too, marked with it."""
        body = self.read_body() or b""
        fault = self.state.take_fault(("webhook",))
        with self.state.lock:
            self.state.webhook_posts.append({
                "time": time.time(),
                "path": self.path,
                "headers": [[n, v] for n, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
                "fault": fault["kind"] if fault else None,
            })
        self.serve_plain(fault, 204, b"", "text/plain; charset=utf-8", [])

    def serve_plain(self, fault, status, body, ctype, headers):
        head = self.command == "HEAD"
        if fault and self.generic_fault(fault, "text/plain; charset=utf-8"):
            return
        if fault and fault["kind"] == "delay":
            STOPPING.wait(float(fault.get("seconds", 1)))
        send = None
        if fault and fault["kind"] == "truncate":
            send = int(fault.get("bytes", len(body) // 2))
        self.answer(status, body, ctype, headers, head=head, send_bytes=send)

    # Control interface

    def serve_control(self, path, query):
        status, reply = control.serve(self.state, self.command, path,
                                          self.read_body(MAX_CONTROL_BODY), query)
        self.control_reply(status, reply)

    def control_reply(self, status, reply):
        self.answer(status, json_bytes(reply) + b"\n", "application/json")

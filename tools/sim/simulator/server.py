"""The servers and the process's life: arguments, start (in the foreground or
detached), the ready file, and the stop with its clean-up."""

import argparse
import http.server
import json
import os
import re
import select
import signal
import socket
import socketserver
import ssl
import sys
import threading
import time
import traceback

from .api_port import ApiHandler
from .certs import make_certificates
from .handler import STOPPING
from .http_port import HttpHandler
from .state import DEFAULT_ACCESS_KEY, State


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, address, handler, state, tls_context=None):
        self.state = state
        self.address_family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        super().__init__(address, handler)
        if tls_context is not None:
            self.socket = tls_context.wrap_socket(self.socket, server_side=True,
                                                  do_handshake_on_connect=False)

    def server_bind(self):
        # Skips HTTPServer's reverse lookup of the host name.
        socketserver.TCPServer.server_bind(self)
        self.server_name = "localhost"
        self.server_port = self.server_address[1]

    def handle_error(self, request, client_address):
        sys.stderr.write("connection from %s failed: %s\n" %
                         (client_address, traceback.format_exc(limit=1).strip().splitlines()[-1]))


def _family(server):
    return 6 if server.address_family == socket.AF_INET6 else 4


def _url_host(server):
    host = server.server_address[0]
    return "[%s]" % host if _family(server) == 6 else host


def _other_family_server(web, state):
    """The HTTP port on the loopback address of the other family: on the same port
    number when it is free there, else on any. None where that family has no
    loopback address."""
    host = "127.0.0.1" if _family(web) == 6 else "::1"
    for port in (web.server_address[1], 0):
        try:
            return Server((host, port), HttpHandler, state)
        except OSError as e:
            error = e
    sys.stderr.write("sim: no HTTP on %s: %s\n" % (host, error))
    return None


def _load_seed(path):
    with open(path) as f:
        data = json.load(f)
    zones = data if isinstance(data, list) else data.get("zones", [data])
    return {z["domain"]: z.get("records", []) for z in zones}


def _write_json_atomically(path, value):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        json.dump(value, f)
        f.write("\n")
    os.replace(tmp, path)


def _daemonize(state_dir):
    """Detaches (double fork). The first process waits until the server reports
    ready or failed and exits with 0 or 1. Returns, in the server process, the
    pipe end on which to report."""
    read_end, write_end = os.pipe()
    if os.fork() > 0:
        os.close(write_end)
        sys.exit(_await_daemon(read_end, state_dir))
    os.close(read_end)
    os.setsid()
    if os.fork() > 0:
        os._exit(0)
    log = os.open(os.path.join(state_dir, "sim.log"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    null = os.open(os.devnull, os.O_RDONLY)
    os.dup2(null, 0)
    os.dup2(log, 1)
    os.dup2(log, 2)
    os.close(null)
    os.close(log)
    os.write(write_end, b"pid %d\n" % os.getpid())
    return write_end


def _await_daemon(read_end, state_dir):
    deadline = time.monotonic() + 30
    data = b""
    while time.monotonic() < deadline:
        readable, _, _ = select.select([read_end], [], [], 0.5)
        if readable:
            chunk = os.read(read_end, 256)
            if not chunk:
                break
            data += chunk
            if b"ready" in data:
                return 0
    match = re.search(rb"pid (\d+)", data)
    if match and b"failed" not in data:
        # Started by us and stuck: end it by its pid.
        try:
            os.kill(int(match.group(1)), signal.SIGTERM)
        except OSError:
            pass
    sys.stderr.write("sim: did not start; see %s\n" % os.path.join(state_dir, "sim.log"))
    return 1


def parse_args(argv):
    p = argparse.ArgumentParser(description="Local provider simulator (loopback only).")
    p.add_argument("--state-dir", required=True)
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--api-port", type=int, default=0)
    p.add_argument("--http-port", type=int, default=0)
    p.add_argument("--daemon", action="store_true", help="detach; report readiness, then exit")
    p.add_argument("--exit-with-parent", action="store_true",
                   help="stop when the starting process ends (so a crashed test leaves no server)")
    p.add_argument("--cleanup", action="store_true",
                   help="at a clean stop, remove the files written into --state-dir, and the "
                   "folder if it is then empty")
    p.add_argument("--log-file", help="write the log here instead of standard error")
    p.add_argument("--access-key", action="append", default=[], metavar="ID:SECRET")
    p.add_argument("--zone", default="example.com")
    p.add_argument("--seed-file")
    p.add_argument("--rate-scale", type=float, default=1.0, metavar="F",
                   help="the account's API rate limits times F (default 1: the documented "
                   "rates; 0: no limits)")
    p.add_argument("--clock-offset", type=float, default=0.0, metavar="S",
                   help="the service's clock runs S seconds ahead of this machine's "
                   "(negative: behind)")
    args = p.parse_args(argv)
    if args.host not in ("127.0.0.1", "::1", "localhost") and not args.host.startswith("127."):
        p.error("--host must be a loopback address")
    for pair in args.access_key:
        if ":" not in pair:
            p.error("--access-key takes ID:SECRET")
    if args.rate_scale < 0:
        p.error("--rate-scale must be 0 or more")
    if args.daemon and args.exit_with_parent:
        p.error("--daemon and --exit-with-parent exclude each other")
    return args


def run(args, report):
    state_dir = args.state_dir
    paths = make_certificates(state_dir)
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.minimum_version = ssl.TLSVersion.TLSv1_2
    tls.load_cert_chain(paths["server.pem"], paths["server.key"])

    keys = dict(p.split(":", 1) for p in args.access_key) or dict([DEFAULT_ACCESS_KEY])
    zones = {args.zone: []}
    if args.seed_file:
        zones.update(_load_seed(args.seed_file))

    state = State(keys, zones, 0, rate_scale=args.rate_scale, clock_offset=args.clock_offset)
    api = Server((args.host, args.api_port), ApiHandler, state, tls)
    web = Server((args.host, args.http_port), HttpHandler, state)
    state.api_port = api.server_address[1]
    http_port = web.server_address[1]
    http_host = "[%s]" % args.host if _family(web) == 6 else args.host
    # The HTTP port also listens on the other loopback family, so that the IP echo
    # answers over both; an answer per family.
    other = _other_family_server(web, state)
    servers = [api, web] + ([other] if other else [])
    bases = {_family(s): "http://%s:%d" % (_url_host(s), s.server_address[1])
             for s in servers[1:]}

    threads = [threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
               for s in servers]
    for t in threads:
        t.start()

    info_path = os.path.join(state_dir, "sim.json")
    _write_json_atomically(info_path, {
        "pid": os.getpid(),
        "api_port": state.api_port,
        "http_port": http_port,
        "api_host": "localhost:%d" % state.api_port,
        "location_host": "localhost:%d" % state.api_port,
        "http_base": "http://%s:%d" % (http_host, http_port),
        "http4_base": bases.get(4),
        "http6_base": bases.get(6),
        "ca_file": paths["ca.pem"],
    })
    sys.stderr.write("sim: API on https://localhost:%d, HTTP on %s\n" %
                     (state.api_port, " and ".join(bases[f] for f in sorted(bases))))
    report(b"ready\n")

    parent = os.getppid() if args.exit_with_parent else None
    while not STOPPING.wait(0.5):
        if parent is not None and os.getppid() != parent:
            sys.stderr.write("sim: the starting process has ended\n")
            break
    # Answers still hanging or delayed end with the process (daemon threads).
    for s in servers:
        s.shutdown()
        s.server_close()
    written = [info_path]
    if args.cleanup:
        written += list(paths.values()) + [os.path.join(state_dir, "openssl.cnf")]
    for path in written:
        try:
            os.remove(path)
        except OSError:
            pass
    sys.stderr.write("sim: stopped\n")


def main(argv):
    args = parse_args(argv)
    args.state_dir = os.path.abspath(args.state_dir)
    os.makedirs(args.state_dir, exist_ok=True)
    try:
        os.remove(os.path.join(args.state_dir, "sim.json"))
    except FileNotFoundError:
        pass
    pipe = _daemonize(args.state_dir) if args.daemon else None
    if args.log_file:
        log = os.open(args.log_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.dup2(log, 2)
        os.close(log)

    def report(message):
        if pipe is not None:
            os.write(pipe, message)

    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, lambda *_: STOPPING.set())
    try:
        run(args, report)
    except Exception:
        traceback.print_exc()
        report(b"failed\n")
        return 1
    if args.cleanup:
        _remove_log_and_folder(args)
    return 0


def _remove_log_and_folder(args):
    """After a clean stop: the log (when it lies in the state folder) and the
    folder itself, if nothing else is left in it. A failed start keeps both for
    reading."""
    if args.log_file and os.path.dirname(os.path.abspath(args.log_file)) == args.state_dir:
        sys.stderr.flush()
        try:
            os.remove(args.log_file)
        except OSError:
            pass
    try:
        os.rmdir(args.state_dir)
    except OSError:
        pass


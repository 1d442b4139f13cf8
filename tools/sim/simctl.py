#!/usr/bin/env python3
"""Client of the local provider simulator (sim.py), for tests, the demo and benchmarks.

As a module:
    sim = simctl.start()              # fresh temp dir, child process, waits for sim.json
    sim.set_zone("example.com", [{"RR": "web1", "Type": "A", "Value": "127.0.0.1"}])
    status, answer = sim.call_api("DescribeDomainRecords", {"DomainName": "example.com"})
    sim.stop()

As a command:
    simctl.py start --state-dir D [sim.py options...]   (detached; prints sim.json)
    simctl.py stop  --state-dir D
    simctl.py seed  --state-dir D --domain example.com --record web1:A:203.0.113.7 ...
    simctl.py seed  --state-dir D --file zone.json
    simctl.py control --state-dir D METHOD PATH [JSON]
    simctl.py api   --state-dir D ACTION [Name=Value ...]   (one signed API call)
"""

import argparse
import base64
import datetime
import http.client
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simulator import signing  # noqa: E402  (beside this file)
from simulator.state import DNS_VERSION, LOCATION_VERSION  # noqa: E402

SIM_PY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sim.py")
START_TIMEOUT_SECONDS = 30
STOP_TIMEOUT_SECONDS = 10


class SimError(Exception):
    pass


class Sim:
    """A running simulator, described by its sim.json."""

    def __init__(self, state_dir, info, process=None, owns_dir=False):
        self.state_dir = state_dir
        self.info = info
        self.process = process
        self._owns_dir = owns_dir

    pid = property(lambda self: self.info["pid"])
    api_port = property(lambda self: self.info["api_port"])
    http_port = property(lambda self: self.info["http_port"])
    api_host = property(lambda self: self.info["api_host"])
    location_host = property(lambda self: self.info["location_host"])
    http_base = property(lambda self: self.info["http_base"])
    # The HTTP port on each loopback family; None where that family has no loopback.
    http4_base = property(lambda self: self.info.get("http4_base"))
    http6_base = property(lambda self: self.info.get("http6_base"))
    ca_file = property(lambda self: self.info["ca_file"])

    # Life

    def stop(self):
        """Ends the simulator by its pid and waits, bounded, until it is gone."""
        if self.process is not None:
            if self.process.poll() is None:
                self.process.send_signal(signal.SIGTERM)
                try:
                    self.process.wait(STOP_TIMEOUT_SECONDS)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
        else:
            _stop_pid(self.pid)
        if self._owns_dir:
            shutil.rmtree(self.state_dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    # Control interface

    def control(self, method, path, body=None, expect=200):
        """One control call; gives the decoded JSON answer. Raises SimError on another status."""
        conn = http.client.HTTPConnection("127.0.0.1", self.http_port, timeout=10)
        try:
            data = None if body is None else json.dumps(body).encode("utf-8")
            headers = {"Content-Type": "application/json"} if data is not None else {}
            conn.request(method, path, body=data, headers=headers)
            resp = conn.getresponse()
            raw = resp.read()
        finally:
            conn.close()
        if expect is not None and resp.status != expect:
            raise SimError("%s %s: %d %s" % (method, path, resp.status, raw.decode("utf-8", "replace")))
        return json.loads(raw) if raw else None

    def health(self):
        return self.control("GET", "/control/health")

    def reset(self):
        return self.control("POST", "/control/reset")

    def set_zone(self, domain, records):
        return self.control("PUT", "/control/zone", {"domain": domain, "records": records})["records"]

    def zone(self, domain):
        query = urllib.parse.urlencode({"domain": domain})
        return self.control("GET", "/control/zone?" + query)["records"]

    def lock_record(self, record_id, locked=True):
        """Locks (or unlocks) one record; gives the record."""
        return self.control("PUT", "/control/record", {"RecordId": record_id, "Locked": locked})

    def requests(self, action=None):
        path = "/control/requests"
        if action is not None:
            path += "?" + urllib.parse.urlencode({"action": action})
        return self.control("GET", path)["requests"]

    def http_requests(self):
        return self.control("GET", "/control/http-requests")["requests"]

    def webhooks(self):
        """Every POST the webhook receiver (/webhook/...) was sent, in order."""
        return self.control("GET", "/control/webhooks")["posts"]

    def clear_requests(self):
        return self.control("POST", "/control/requests/clear")

    def add_faults(self, *faults):
        return self.control("POST", "/control/faults", {"faults": list(faults)})

    def set_echo(self, body=None, status=None, family=4):
        """What the IP echo answers from now on over IPv4 (family 4) or IPv6 (6)."""
        payload = {"family": family}
        if body is not None:
            payload["body"] = body
        if status is not None:
            payload["status"] = status
        return self.control("PUT", "/control/echo", payload)

    def echo(self, family=4):
        return self.control("GET", "/control/echo?family=%d" % family)

    def put_update_file(self, name, content, last_modified=None, sig=None):
        """Places a file under /soft/files/. last_modified: unix seconds, or None to omit the
        header; sig: bytes served at <name>.sig, or None for none."""
        payload = {
            "name": name,
            "content_b64": base64.b64encode(content).decode("ascii"),
            "last_modified": last_modified,
            "sig_b64": None if sig is None else base64.b64encode(sig).decode("ascii"),
        }
        return self.control("PUT", "/control/update-file", payload)

    def settings(self, **changes):
        if not changes:
            return self.control("GET", "/control/settings")
        return self.control("PUT", "/control/settings", changes)

    # The API, as a client of the service would call it

    def tls_context(self):
        return ssl.create_default_context(cafile=self.ca_file)

    def call_api(self, action, params=None, **options):
        """One signed call; gives (status, decoded JSON body). Options: see signed_query."""
        method = options.pop("method", "POST")
        host = options.pop("host", "localhost")
        timeout = options.pop("timeout", 10)
        query = signed_query(action, params or {}, method=method, **options)
        conn = http.client.HTTPSConnection(host, self.api_port, timeout=timeout,
                                           context=self.tls_context())
        try:
            conn.request(method, "/?" + query, body=b"" if method == "POST" else None,
                         headers={"Content-Type": "application/x-www-form-urlencoded"})
            resp = conn.getresponse()
            raw = resp.read()
        finally:
            conn.close()
        return resp.status, json.loads(raw)


def signed_query(action, params, key_id="testid", secret="testsecret", version=None,
                 method="POST", nonce=None, timestamp=None, region="cn-hangzhou"):
    """The query string of a signed RPC-style request, as the agent composes it."""
    if version is None:
        version = LOCATION_VERSION if action == "DescribeEndpoints" else DNS_VERSION
    if timestamp is None:
        timestamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    full = dict(params)
    full.update({
        "Version": version,
        "Action": action,
        "Format": "JSON",
        "Timestamp": timestamp,
        "SignatureMethod": "HMAC-SHA1",
        "SignatureType": "",
        "SignatureVersion": "1.0",
        "SignatureNonce": nonce or uuid.uuid4().hex,
        "AccessKeyId": key_id,
    })
    full.setdefault("RegionId", region)
    full["Signature"] = signing.sign(signing.string_to_sign(method, full), secret)
    return urllib.parse.urlencode(sorted(full.items()), quote_via=urllib.parse.quote_plus)


def start(state_dir=None, args=(), daemon=False):
    """Starts a simulator and waits for its sim.json. Without state_dir a temporary
    directory is made and removed again by stop(). Without daemon the simulator is
    a child process of this one."""
    owns_dir = state_dir is None
    if owns_dir:
        state_dir = tempfile.mkdtemp(prefix="kiro-sim-")
    state_dir = os.path.abspath(state_dir)
    os.makedirs(state_dir, exist_ok=True)
    cmd = [sys.executable, SIM_PY, "--state-dir", state_dir] + list(args)
    if daemon:
        done = subprocess.run(cmd + ["--daemon"], capture_output=True, timeout=START_TIMEOUT_SECONDS + 5)
        if done.returncode != 0:
            raise SimError("sim did not start: %s%s" % (done.stderr.decode("utf-8", "replace"),
                                                        _log_tail(state_dir)))
        return Sim(state_dir, load_info(state_dir), owns_dir=owns_dir)
    with open(os.path.join(state_dir, "sim.log"), "wb") as log:
        process = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    deadline = time.monotonic() + START_TIMEOUT_SECONDS
    while time.monotonic() < deadline:
        info = _try_load_info(state_dir)
        if info is not None and info.get("pid") == process.pid:
            return Sim(state_dir, info, process=process, owns_dir=owns_dir)
        if process.poll() is not None:
            break
        time.sleep(0.02)
    if process.poll() is None:
        process.kill()
        process.wait()
    raise SimError("sim did not start%s" % _log_tail(state_dir))


def attach(state_dir):
    """The simulator already running for state_dir."""
    return Sim(os.path.abspath(state_dir), load_info(state_dir))


def load_info(state_dir):
    info = _try_load_info(state_dir)
    if info is None:
        raise SimError("no running simulator in %s (no sim.json)" % state_dir)
    return info


def _try_load_info(state_dir):
    try:
        with open(os.path.join(state_dir, "sim.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def _log_tail(state_dir):
    try:
        with open(os.path.join(state_dir, "sim.log"), "rb") as f:
            return "\n--- sim.log ---\n" + f.read()[-2000:].decode("utf-8", "replace")
    except OSError:
        return ""


def _stop_pid(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + STOP_TIMEOUT_SECONDS
    while time.monotonic() < deadline:
        if not _alive(pid):
            return
        time.sleep(0.02)
    raise SimError("sim pid %d did not stop" % pid)


def _alive(pid):
    """False once the process has ended, also while it waits as a zombie for its
    (adoptive) parent to reap it."""
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except OSError:
        return True


def _parse_record(text):
    parts = text.split(":", 2)
    if len(parts) != 3:
        raise argparse.ArgumentTypeError("records are RR:TYPE:VALUE")
    return {"RR": parts[0], "Type": parts[1], "Value": parts[2]}


def main(argv):
    p = argparse.ArgumentParser(description="Control the local provider simulator.")
    sub = p.add_subparsers(dest="command", required=True)
    s = sub.add_parser("start", help="start detached; extra options go to sim.py")
    s.add_argument("--state-dir", required=True)
    s = sub.add_parser("stop")
    s.add_argument("--state-dir", required=True)
    s = sub.add_parser("seed", help="replace a zone")
    s.add_argument("--state-dir", required=True)
    s.add_argument("--domain", default="example.com")
    s.add_argument("--record", type=_parse_record, action="append", default=[])
    s.add_argument("--file", help='JSON {"domain":..,"records":[..]}')
    s = sub.add_parser("control", help="one control call")
    s.add_argument("--state-dir", required=True)
    s.add_argument("method")
    s.add_argument("path")
    s.add_argument("body", nargs="?")
    s = sub.add_parser("api", help="one signed API call with the default test key")
    s.add_argument("--state-dir", required=True)
    s.add_argument("--access-key", default="testid:testsecret", metavar="ID:SECRET")
    s.add_argument("action")
    s.add_argument("params", nargs="*", metavar="Name=Value")
    args, rest = p.parse_known_args(argv)
    if rest and args.command != "start":
        p.error("unrecognised arguments: %s" % " ".join(rest))

    try:
        if args.command == "start":
            sim = start(args.state_dir, rest, daemon=True)
            print(json.dumps(sim.info, indent=1))
        elif args.command == "stop":
            attach(args.state_dir).stop()
        elif args.command == "seed":
            sim = attach(args.state_dir)
            if args.file:
                with open(args.file) as f:
                    zone = json.load(f)
                print(json.dumps(sim.set_zone(zone["domain"], zone.get("records", [])), indent=1))
            else:
                print(json.dumps(sim.set_zone(args.domain, args.record), indent=1))
        elif args.command == "control":
            body = json.loads(args.body) if args.body else None
            print(json.dumps(attach(args.state_dir).control(args.method, args.path, body), indent=1))
        elif args.command == "api":
            key_id, _, secret = args.access_key.partition(":")
            params = dict(p.split("=", 1) for p in args.params)
            status, answer = attach(args.state_dir).call_api(args.action, params, key_id=key_id,
                                                              secret=secret)
            print(status)
            print(json.dumps(answer, indent=1, ensure_ascii=False))
            return 0 if status == 200 else 1
    except SimError as e:
        sys.stderr.write("simctl: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

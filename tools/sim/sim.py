#!/usr/bin/env python3
"""Local provider simulator for kiro's tests, demo and benchmarks.

Serves on loopback only:
  - the cloud DNS API (version 2015-01-09) and the endpoint-location service
    (version 2015-06-12) over HTTPS, with a test CA generated at start; every
    request is checked the way the real service checks it (parameters, access
    key, time stamp window, signature, nonce) before the action runs;
  - on a plain-HTTP port: an IP-echo endpoint, an update file server and the
    control interface (/control/...) that seeds zones, reads back every API
    request and scripts faults for the next requests.

When ready it writes DIR/sim.json (atomically) with its pid, ports and the CA
file. See README.md beside this file.
"""

import argparse
import base64
import datetime
import email.utils
import hashlib
import hmac
import http.server
import json
import os
import re
import select
import signal
import socket
import socketserver
import ssl
import struct
import subprocess
import sys
import threading
import time
import traceback
import urllib.parse
import uuid

DNS_VERSION = "2015-01-09"
LOCATION_VERSION = "2015-06-12"
DEFAULT_ACCESS_KEY = ("testid", "testsecret")
DEFAULT_ECHO_BODY = "198.51.100.7\n"
DEFAULT_SKEW_SECONDS = 15 * 60
MAX_PAGE_SIZE = 500
MAX_REQUEST_BODY = 1 << 20
# Idle keep-alive connections and stalled reads are dropped after this long.
CONNECTION_TIMEOUT_SECONDS = 60

FAULT_KINDS = frozenset([
    "status", "html", "malformed_json", "location_success_false", "location_empty",
    "location_lowercase", "reset", "delay", "hang", "truncate"
])

# Set when the simulator is asked to stop; hanging and delayed answers end then.
STOPPING = threading.Event()

# ---------------------------------------------------------------------------
# Signature (RPC style, signature version 1.0)

_UNRESERVED = frozenset(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_.~")


def _to_bytes(text):
    if isinstance(text, bytes):
        return text
    # surrogateescape keeps bytes that were not UTF-8 on the wire as they were.
    return text.encode("utf-8", "surrogateescape")


def percent_encode(text):
    """RFC 3986 encoding of the UTF-8 bytes: unreserved bytes stay, the rest %XX (upper case)."""
    return "".join(chr(b) if b in _UNRESERVED else "%%%02X" % b for b in _to_bytes(text))


def decode_form(raw):
    """Decodes application/x-www-form-urlencoded text into (name, value) pairs.

    "+" is a space. Names and values are str; bytes that are not UTF-8 survive
    as surrogate escapes, so encoding them again gives the bytes received.
    """
    pairs = []
    for part in _to_bytes(raw).split(b"&"):
        if not part:
            continue
        name, _, value = part.partition(b"=")
        pairs.append((_unquote(name), _unquote(value)))
    return pairs


def _unquote(raw):
    return urllib.parse.unquote_to_bytes(raw.replace(b"+", b" ")).decode("utf-8", "surrogateescape")


def canonical_query(params):
    """The sorted, percent-encoded query that is signed (Signature left out)."""
    names = sorted((n for n in params if n != "Signature"), key=_to_bytes)
    return "&".join(percent_encode(n) + "=" + percent_encode(params[n]) for n in names)


def string_to_sign(method, params):
    return method + "&%2F&" + percent_encode(canonical_query(params))


def sign(text, secret):
    """HMAC-SHA1 keyed with secret + "&", in Base64."""
    digest = hmac.new(_to_bytes(secret) + b"&", _to_bytes(text), hashlib.sha1).digest()
    return base64.b64encode(digest).decode("ascii")


# ---------------------------------------------------------------------------
# Test CA and server certificate

_OPENSSL_CONFIG = """\
[req]
distinguished_name = dn
prompt = no
[dn]
CN = kiro sim
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""


def make_certificates(state_dir):
    """Fresh EC P-256 CA and a server certificate for localhost, 127.0.0.1 and ::1."""
    config = os.path.join(state_dir, "openssl.cnf")
    with open(config, "w") as f:
        f.write(_OPENSSL_CONFIG)
    paths = {n: os.path.join(state_dir, n) for n in ("ca.pem", "ca.key", "server.pem", "server.key")}
    common = ["openssl", "req", "-x509", "-new", "-newkey", "ec", "-pkeyopt",
              "ec_paramgen_curve:P-256", "-noenc", "-sha256", "-config", config]
    commands = [
        common + ["-keyout", paths["ca.key"], "-out", paths["ca.pem"], "-days", "3650",
                  "-subj", "/CN=kiro sim test CA", "-extensions", "ca_ext"],
        common + ["-keyout", paths["server.key"], "-out", paths["server.pem"], "-days", "30",
                  "-subj", "/CN=localhost", "-extensions", "server_ext",
                  "-CA", paths["ca.pem"], "-CAkey", paths["ca.key"]],
    ]
    for cmd in commands:
        done = subprocess.run(cmd, capture_output=True, timeout=30)
        if done.returncode != 0:
            raise RuntimeError("openssl failed: " + done.stderr.decode("utf-8", "replace"))
    return paths


# ---------------------------------------------------------------------------
# Simulated state


class ApiError(Exception):
    def __init__(self, status, code, message):
        super().__init__(code)
        self.status = status
        self.code = code
        self.message = message


def _missing(name):
    return ApiError(400, "Missing" + name, name + " is mandatory for this action.")


def _invalid(name):
    return ApiError(400, "Invalid" + name, "Specified parameter " + name + " is not valid.")


_NOT_FOUND = (404, "InvalidAction.NotFound",
              "Specified api is not found, please check your url and method.")
_TIMESTAMP_RE = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$")


def _parse_timestamp(text):
    if not _TIMESTAMP_RE.match(text):
        return None
    try:
        stamp = datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ")
    except ValueError:
        return None
    return stamp.replace(tzinfo=datetime.timezone.utc).timestamp()


class State:
    """Everything the control interface can see or change. One lock guards it all."""

    def __init__(self, access_keys, zones, api_port):
        self.lock = threading.Lock()
        self._default_keys = dict(access_keys)
        self._default_zones = {d: [dict(r) for r in recs] for d, recs in zones.items()}
        self.api_port = api_port
        self._next_id = 10**16
        self.reset()

    def reset(self):
        with self.lock:
            self.access_keys = dict(self._default_keys)
            self.zones = {}
            for domain, records in self._default_zones.items():
                self.zones[domain] = [self._new_record(domain, r) for r in records]
            self.nonces = {}
            self.faults = []
            self.requests = []
            self.http_requests = []
            self.echo = {"body": DEFAULT_ECHO_BODY, "status": 200, "count": 0}
            self.files = {}
            self.check_timestamp = True
            self.timestamp_skew = DEFAULT_SKEW_SECONDS
            self.location_endpoint = None

    def settings(self):
        return {
            "check_timestamp": self.check_timestamp,
            "timestamp_skew": self.timestamp_skew,
            "location_endpoint": self.location_endpoint_host(),
            "access_key_ids": sorted(self.access_keys),
        }

    def location_endpoint_host(self):
        return self.location_endpoint or "localhost:%d" % self.api_port

    # Records. Called with the lock held.

    def _new_record(self, domain, fields):
        record_id = fields.get("RecordId")
        if not record_id:
            self._next_id += 1
            record_id = str(self._next_id)
        return {
            "RR": str(fields["RR"]),
            "Line": "default",
            "Status": "ENABLE",
            "Locked": False,
            "Type": str(fields["Type"]),
            "DomainName": domain,
            "Value": str(fields["Value"]),
            "RecordId": str(record_id),
            "TTL": int(fields.get("TTL", 600)),
            "Weight": 1,
        }

    def _find_duplicate(self, domain, rr, rtype, value, skip=None):
        for r in self.zones.get(domain, []):
            if r is skip:
                continue
            if r["RR"].lower() == rr.lower() and r["Type"].upper() == rtype.upper() and \
                    r["Value"] == value:
                return r
        return None

    def replace_zone(self, domain, records):
        with self.lock:
            self.zones[domain] = [self._new_record(domain, r) for r in records]
            return list(self.zones[domain])

    def zone(self, domain):
        with self.lock:
            records = self.zones.get(domain)
            return None if records is None else [dict(r) for r in records]

    # Faults

    def take_fault(self, match_names):
        """The first queued fault matching one of the names; uses up one of its count."""
        with self.lock:
            for fault in self.faults:
                if fault["match"] in match_names:
                    fault["remaining"] -= 1
                    if fault["remaining"] <= 0:
                        self.faults.remove(fault)
                    return dict(fault)
        return None

    # API

    def check_and_run(self, method, params, now):
        """Validates a signed request as the service does, then runs its action."""
        with self.lock:
            for name in ("Action", "Version", "AccessKeyId", "Signature", "SignatureMethod",
                         "SignatureVersion", "SignatureNonce", "Timestamp", "Format"):
                if not params.get(name):
                    raise _missing(name)
            if params["SignatureMethod"] != "HMAC-SHA1":
                raise ApiError(400, "InvalidSignatureMethod",
                               "Specified signature method is not valid.")
            if params["SignatureVersion"] != "1.0":
                raise ApiError(400, "InvalidSignatureVersion",
                               "Specified signature version is not valid.")
            if params["Format"].upper() not in ("JSON", "XML"):
                raise ApiError(400, "InvalidParameter.Format",
                               "Specified parameter format is not valid.")
            key_id = params["AccessKeyId"]
            secret = self.access_keys.get(key_id)
            if secret is None:
                raise ApiError(404, "InvalidAccessKeyId.NotFound", "Specified access key is not found.")
            stamp = _parse_timestamp(params["Timestamp"])
            if stamp is None:
                raise ApiError(400, "InvalidTimeStamp.Format",
                               "Specified time stamp or date value is not well formatted.")
            if self.check_timestamp and abs(now - stamp) > self.timestamp_skew:
                raise ApiError(400, "InvalidTimeStamp.Expired",
                               "Specified time stamp or date value is expired.")
            server_sts = string_to_sign(method, params)
            if not hmac.compare_digest(_to_bytes(sign(server_sts, secret)),
                                       _to_bytes(params["Signature"])):
                raise ApiError(
                    400, "SignatureDoesNotMatch",
                    "Specified signature is not matched with our calculation. "
                    "server string to sign is:" + server_sts)
            used = self.nonces.setdefault(key_id, set())
            if params["SignatureNonce"] in used:
                raise ApiError(400, "SignatureNonceUsed", "Specified signature nonce was used already.")
            used.add(params["SignatureNonce"])
            handler = _ACTIONS.get((params["Version"], params["Action"]))
            if handler is None:
                raise ApiError(*_NOT_FOUND)
            return handler(self, params)

    def _zone_or_fail(self, params):
        domain = _required(params, "DomainName")
        if domain not in self.zones:
            raise ApiError(400, "InvalidDomainName.NoExist", "The specified domain name does not exist.")
        return domain

    def describe_domain_records(self, params):
        domain = self._zone_or_fail(params)
        page_number = _int_param(params, "PageNumber", 1, 1, 10**9)
        page_size = _int_param(params, "PageSize", 20, 1, MAX_PAGE_SIZE)
        records = self.zones[domain]
        start = (page_number - 1) * page_size
        return {
            "TotalCount": len(records),
            "PageSize": page_size,
            "PageNumber": page_number,
            "DomainRecords": {"Record": [dict(r) for r in records[start:start + page_size]]},
        }

    def add_domain_record(self, params):
        domain = self._zone_or_fail(params)
        fields = {n: _required(params, n) for n in ("RR", "Type", "Value")}
        if self._find_duplicate(domain, fields["RR"], fields["Type"], fields["Value"]):
            raise _duplicate()
        if params.get("TTL"):
            fields["TTL"] = _int_param(params, "TTL", 600, 1, 86400)
        record = self._new_record(domain, fields)
        self.zones[domain].append(record)
        return {"RecordId": record["RecordId"]}

    def update_domain_record(self, params):
        record_id = _required(params, "RecordId")
        fields = {n: _required(params, n) for n in ("RR", "Type", "Value")}
        record = next((r for recs in self.zones.values() for r in recs if r["RecordId"] == record_id),
                      None)
        if record is None:
            raise ApiError(400, "DomainRecordNotBelongToUser",
                           "The DNS record does not exist or does not belong to you.")
        if self._find_duplicate(record["DomainName"], fields["RR"], fields["Type"], fields["Value"]):
            raise _duplicate()
        record.update(fields)
        return {"RecordId": record_id}

    def describe_endpoints(self, params):
        return {
            "Endpoints": {
                "Endpoint": [{
                    "Endpoint": self.location_endpoint_host(),
                    "Id": _required(params, "Id"),
                    "Namespace": "",
                    "SerivceCode": _required(params, "ServiceCode"),
                    "Type": params.get("Type") or "openAPI",
                    "Protocols": {"Protocols": ["HTTP", "HTTPS"]},
                }]
            },
            "Success": True,
        }


def _duplicate():
    return ApiError(400, "DomainRecordDuplicate", "The DNS record already exists.")


def _required(params, name):
    value = params.get(name)
    if not value:
        raise _missing(name)
    return value


def _int_param(params, name, default, low, high):
    text = params.get(name)
    if not text:
        return default
    try:
        value = int(text, 10)
    except ValueError:
        raise _invalid(name) from None
    if not low <= value <= high:
        raise _invalid(name)
    return value


_ACTIONS = {
    (DNS_VERSION, "DescribeDomainRecords"): State.describe_domain_records,
    (DNS_VERSION, "AddDomainRecord"): State.add_domain_record,
    (DNS_VERSION, "UpdateDomainRecord"): State.update_domain_record,
    (LOCATION_VERSION, "DescribeEndpoints"): State.describe_endpoints,
}

# ---------------------------------------------------------------------------
# Fault answers shared by both ports

_HTML_502 = ("<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n"
             "<center><h1>502 Bad Gateway</h1></center>\r\n<hr><center>gateway</center>\r\n"
             "</body>\r\n</html>\r\n")


def _lower_keys(value):
    if isinstance(value, dict):
        return {k.lower(): _lower_keys(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_lower_keys(v) for v in value]
    return value


def _json_bytes(value):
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

    def read_body(self):
        if self.headers.get("Transfer-Encoding"):
            self.close_connection = True
            return None
        try:
            length = int(self.headers.get("Content-Length") or 0)
        except ValueError:
            length = -1
        if not 0 <= length <= MAX_REQUEST_BODY:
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


class ApiHandler(Handler):
    """The HTTPS port: the DNS API and the location service."""

    def handle(self):
        try:
            self.connection.do_handshake()
        except (ssl.SSLError, OSError):
            self.close_connection = True
            return
        super().handle()

    def do_GET(self):
        self.serve_api()

    def do_POST(self):
        self.serve_api()

    def do_PUT(self):
        self.serve_api()

    def do_DELETE(self):
        self.serve_api()

    def fault_body(self, fault):
        status = int(fault.get("status", 500))
        code = fault.get("code") or ("ServiceUnavailable" if status == 503 else "InternalError")
        message = fault.get("message") or "The request processing has failed due to some unknown error."
        return self.error_body(code, message).decode("utf-8")

    def error_body(self, code, message):
        return _json_bytes({
            "RequestId": self.request_id,
            "HostId": self.headers.get("Host", ""),
            "Code": code,
            "Message": message,
            "Recommend": "https://api.aliyun.com/troubleshoot?q=%s&product=Alidns" % code,
        })

    def serve_api(self):
        self.request_id = str(uuid.uuid4()).upper()
        path, _, raw_query = self.path.partition("?")
        body = self.read_body()
        params = dict(decode_form(raw_query))
        ctype = self.headers.get("Content-Type", "")
        if self.command == "POST" and body and ctype.startswith("application/x-www-form-urlencoded"):
            params.update(decode_form(body))
        action = params.get("Action", "")
        entry = {
            "time": time.time(),
            "method": self.command,
            "path": path,
            "query": raw_query,
            "params": params,
            "headers": [[n, v] for n, v in self.headers.items()],
            "body": (body or b"").decode("utf-8", "replace"),
            "action": action,
            "status": None,
            "code": None,
            "fault": None,
        }
        with self.state.lock:
            self.state.requests.append(entry)
        fault = self.state.take_fault((action, "*"))
        if fault:
            entry["fault"] = fault["kind"]
        if body is None:
            status, code, answer = 413, "InvalidParameter", None
        elif fault and self.generic_fault(fault, "application/json;charset=utf-8"):
            with self.state.lock:
                entry["status"] = None if fault["kind"] in ("reset", "hang") else \
                    int(fault.get("status", 502 if fault["kind"] == "html" else 500))
            return
        else:
            if fault and fault["kind"] == "delay":
                STOPPING.wait(float(fault.get("seconds", 1)))
            status, code, answer = self.run_api(path, params)
        raw = self.api_body(status, code, answer, fault)
        with self.state.lock:
            entry["status"] = status
            entry["code"] = code
        self.answer(status, raw, "application/json;charset=utf-8",
                    [("x-acs-request-id", self.request_id)])

    def run_api(self, path, params):
        try:
            if path != "/" or self.command not in ("GET", "POST"):
                raise ApiError(*_NOT_FOUND)
            result = self.state.check_and_run(self.command, params, time.time())
        except ApiError as e:
            return e.status, e.code, e.message
        return 200, None, result

    def api_body(self, status, code, answer, fault):
        if status != 200:
            if code == "InvalidParameter":
                return self.error_body(code, "The request body is too large or not length-delimited.")
            return self.error_body(code, answer)
        answer = dict(answer, RequestId=self.request_id)
        kind = fault["kind"] if fault else None
        if kind == "malformed_json":
            return fault.get("body", '{"RequestId":"%s","DomainRecords":{"Record":[{"RR":' %
                             self.request_id).encode("utf-8")
        if kind == "location_success_false":
            answer["Success"] = False
        elif kind == "location_empty":
            answer["Endpoints"] = {"Endpoint": []}
        elif kind == "location_lowercase":
            answer = _lower_keys(answer)
        return _json_bytes(answer)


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
            })

    def serve_echo(self, path):
        self.read_body()
        fault = self.state.take_fault(("echo",))
        with self.state.lock:
            self.state.echo["count"] += 1
            body = self.state.echo["body"].encode("utf-8")
            status = self.state.echo["status"]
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
        raw = self.read_body()
        try:
            payload = json.loads(raw) if raw else {}
        except ValueError as e:
            self.control_reply(400, {"error": "body is not JSON: %s" % e})
            return
        route = _CONTROL.get((self.command if self.command != "PUT" else "POST", path))
        if route is None:
            self.control_reply(404, {"error": "no control endpoint %s %s" % (self.command, path)})
            return
        try:
            status, reply = route(self.state, payload, query)
        except (KeyError, TypeError, ValueError) as e:
            status, reply = 400, {"error": "bad request: %r" % (e,)}
        self.control_reply(status, reply)

    def control_reply(self, status, reply):
        self.answer(status, _json_bytes(reply) + b"\n", "application/json")


def _control_health(state, payload, query):
    return 200, {"ok": True, "api_port": state.api_port, "pid": os.getpid()}


def _control_reset(state, payload, query):
    state.reset()
    return 200, {"ok": True}


def _control_put_zone(state, payload, query):
    records = payload.get("records", [])
    for r in records:
        for field in ("RR", "Type", "Value"):
            if not isinstance(r.get(field), str):
                raise ValueError("record field %s must be a string" % field)
    return 200, {"domain": payload["domain"], "records": state.replace_zone(payload["domain"], records)}


def _control_get_zone(state, payload, query):
    domain = query.get("domain", [""])[0]
    records = state.zone(domain)
    if records is None:
        return 404, {"error": "no zone %s" % domain}
    return 200, {"domain": domain, "records": records}


def _control_requests(state, payload, query):
    action = query.get("action", [None])[0]
    with state.lock:
        found = [dict(r) for r in state.requests if action is None or r["action"] == action]
    return 200, {"requests": found}


def _control_http_requests(state, payload, query):
    with state.lock:
        return 200, {"requests": [dict(r) for r in state.http_requests]}


def _control_clear_requests(state, payload, query):
    with state.lock:
        state.requests = []
        state.http_requests = []
    return 200, {"ok": True}


def _control_add_faults(state, payload, query):
    faults = []
    for f in payload["faults"]:
        if f.get("kind") not in FAULT_KINDS:
            raise ValueError("unknown fault kind %r" % f.get("kind"))
        if not isinstance(f.get("match"), str) or not f["match"]:
            raise ValueError("fault needs a match")
        fault = dict(f, remaining=int(f.get("count", 1)))
        if fault["remaining"] < 1:
            raise ValueError("fault count must be at least 1")
        faults.append(fault)
    with state.lock:
        state.faults.extend(faults)
        return 200, {"queued": len(state.faults)}


def _control_get_faults(state, payload, query):
    with state.lock:
        return 200, {"faults": [dict(f) for f in state.faults]}


def _control_clear_faults(state, payload, query):
    with state.lock:
        state.faults = []
    return 200, {"ok": True}


def _control_put_echo(state, payload, query):
    with state.lock:
        if "body" in payload:
            state.echo["body"] = str(payload["body"])
        if "status" in payload:
            state.echo["status"] = int(payload["status"])
        return 200, dict(state.echo)


def _control_get_echo(state, payload, query):
    with state.lock:
        return 200, dict(state.echo)


def _control_put_update_file(state, payload, query):
    name = payload["name"]
    if not name or "/" in name:
        raise ValueError("file name must be a plain name")
    last_modified = payload.get("last_modified", int(time.time()))
    if last_modified is not None:
        last_modified = int(last_modified)
    with state.lock:
        if payload.get("content_b64") is None:
            state.files.pop(name, None)
        else:
            state.files[name] = {"content": base64.b64decode(payload["content_b64"], validate=True),
                                 "last_modified": last_modified}
        if "sig_b64" in payload:
            if payload["sig_b64"] is None:
                state.files.pop(name + ".sig", None)
            else:
                state.files[name + ".sig"] = {
                    "content": base64.b64decode(payload["sig_b64"], validate=True),
                    "last_modified": last_modified}
        return 200, {"files": sorted(state.files)}


def _control_put_settings(state, payload, query):
    with state.lock:
        if "check_timestamp" in payload:
            state.check_timestamp = bool(payload["check_timestamp"])
        if "timestamp_skew" in payload:
            state.timestamp_skew = int(payload["timestamp_skew"])
        if "location_endpoint" in payload:
            state.location_endpoint = payload["location_endpoint"] or None
        if "access_keys" in payload:
            keys = payload["access_keys"]
            if not isinstance(keys, dict) or not all(isinstance(v, str) for v in keys.values()):
                raise ValueError("access_keys must map key IDs to secrets")
            state.access_keys = dict(keys)
        return 200, state.settings()


def _control_get_settings(state, payload, query):
    with state.lock:
        return 200, state.settings()


# PUT is served as POST: every changing endpoint takes either method.
_CONTROL = {
    ("GET", "/control/health"): _control_health,
    ("POST", "/control/reset"): _control_reset,
    ("POST", "/control/zone"): _control_put_zone,
    ("GET", "/control/zone"): _control_get_zone,
    ("GET", "/control/requests"): _control_requests,
    ("GET", "/control/http-requests"): _control_http_requests,
    ("POST", "/control/requests/clear"): _control_clear_requests,
    ("POST", "/control/faults"): _control_add_faults,
    ("GET", "/control/faults"): _control_get_faults,
    ("POST", "/control/faults/clear"): _control_clear_faults,
    ("POST", "/control/echo"): _control_put_echo,
    ("GET", "/control/echo"): _control_get_echo,
    ("POST", "/control/update-file"): _control_put_update_file,
    ("POST", "/control/settings"): _control_put_settings,
    ("GET", "/control/settings"): _control_get_settings,
}

# ---------------------------------------------------------------------------
# Servers and process life


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128

    def __init__(self, address, handler, state, tls_context=None):
        self.state = state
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
    args = p.parse_args(argv)
    if args.host not in ("127.0.0.1", "::1", "localhost") and not args.host.startswith("127."):
        p.error("--host must be a loopback address")
    for pair in args.access_key:
        if ":" not in pair:
            p.error("--access-key takes ID:SECRET")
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

    family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
    Server.address_family = family
    state = State(keys, zones, 0)
    api = Server((args.host, args.api_port), ApiHandler, state, tls)
    web = Server((args.host, args.http_port), HttpHandler, state)
    state.api_port = api.server_address[1]
    http_port = web.server_address[1]
    http_host = "[%s]" % args.host if family == socket.AF_INET6 else args.host

    threads = [threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
               for s in (api, web)]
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
        "ca_file": paths["ca.pem"],
    })
    sys.stderr.write("sim: API on https://localhost:%d, HTTP on http://%s:%d\n" %
                     (state.api_port, http_host, http_port))
    report(b"ready\n")

    parent = os.getppid() if args.exit_with_parent else None
    while not STOPPING.wait(0.5):
        if parent is not None and os.getppid() != parent:
            sys.stderr.write("sim: the starting process has ended\n")
            break
    # Answers still hanging or delayed end with the process (daemon threads).
    for s in (api, web):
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


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

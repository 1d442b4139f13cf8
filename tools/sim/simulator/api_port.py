"""The HTTPS port: the DNS API and the endpoint-location service."""

import email.utils
import ssl
import time
import uuid

from .handler import STOPPING, Handler, json_bytes
from .signing import decode_form
from .state import NOT_FOUND, ApiError


def _lower_keys(value):
    if isinstance(value, dict):
        return {k.lower(): _lower_keys(v) for k, v in value.items()}
    if isinstance(value, list):
        return [_lower_keys(v) for v in value]
    return value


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

    def date_time_string(self, timestamp=None):
        """The Date header: the service's clock, which the control interface may shift."""
        return email.utils.formatdate(self.state.clock() if timestamp is None else timestamp,
                                      usegmt=True)

    def fault_body(self, fault):
        status = int(fault.get("status", 500))
        code = fault.get("code") or ("ServiceUnavailable" if status == 503 else "InternalError")
        message = fault.get("message") or "The request processing has failed due to some unknown error."
        return self.error_body(code, message).decode("utf-8")

    def error_body(self, code, message):
        return json_bytes({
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
        fault = self.state.take_fault((action, "*"), params)
        if fault:
            entry["fault"] = fault["kind"]
        if body is None:
            status, code, answer = (413, "InvalidParameter",
                                    "The request body is too large or not length-delimited.")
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
                raise ApiError(*NOT_FOUND)
            result = self.state.check_and_run(self.command, params, time.time())
        except ApiError as e:
            return e.status, e.code, e.message
        return 200, None, result

    def api_body(self, status, code, answer, fault):
        if status != 200:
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
        return json_bytes(answer)


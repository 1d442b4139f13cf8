"""The control interface (/control/... on the HTTP port): seeds zones, reads
back the requests received, queues faults and changes the settings."""

import base64
import json
import os
import time

from .handler import FAULT_KINDS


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
        if not isinstance(r.get("Locked", False), bool):
            raise ValueError("record field Locked must be true or false")
    return 200, {"domain": payload["domain"], "records": state.replace_zone(payload["domain"], records)}


def _control_put_record(state, payload, query):
    record_id = payload["RecordId"]
    locked = payload["Locked"]
    if not isinstance(record_id, str) or not isinstance(locked, bool):
        raise ValueError("RecordId is a string and Locked true or false")
    record = state.set_record_lock(record_id, locked)
    if record is None:
        return 404, {"error": "no record %s" % record_id}
    return 200, record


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


def _control_webhooks(state, payload, query):
    with state.lock:
        return 200, {"posts": [dict(p) for p in state.webhook_posts]}


def _control_clear_requests(state, payload, query):
    with state.lock:
        state.requests = []
        state.http_requests = []
        state.webhook_posts = []
    return 200, {"ok": True}


def _control_add_faults(state, payload, query):
    faults = []
    for f in payload["faults"]:
        if f.get("kind") not in FAULT_KINDS:
            raise ValueError("unknown fault kind %r" % f.get("kind"))
        if not isinstance(f.get("match"), str) or not f["match"]:
            raise ValueError("fault needs a match")
        wanted = f.get("params", {})
        if not isinstance(wanted, dict) or \
                not all(isinstance(k, str) and isinstance(v, str) for k, v in wanted.items()):
            raise ValueError("fault params must map parameter names to strings")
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


def _echo_family(value):
    family = int(value)
    if family not in (4, 6):
        raise ValueError("family is 4 or 6")
    return family


def _control_put_echo(state, payload, query):
    family = _echo_family(payload.get("family", 4))
    with state.lock:
        echo = state.echoes[family]
        if "body" in payload:
            echo["body"] = str(payload["body"])
        if "status" in payload:
            echo["status"] = int(payload["status"])
        return 200, dict(echo)


def _control_get_echo(state, payload, query):
    family = _echo_family(query.get("family", ["4"])[0])
    with state.lock:
        return 200, dict(state.echoes[family])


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


def _names(value, what):
    if not isinstance(value, list) or not all(isinstance(v, str) and v for v in value):
        raise ValueError("%s must be a list of names" % what)
    return set(value)


def _denied_actions(value):
    """A list (denied to every key) or {key ID or "*": list}."""
    if isinstance(value, list):
        value = {"*": value}
    if not isinstance(value, dict):
        raise ValueError("denied_actions must be a list of actions or map key IDs to lists")
    return {key: _names(actions, "denied_actions") for key, actions in value.items() if actions}


def _control_put_settings(state, payload, query):
    denied = _denied_actions(payload["denied_actions"]) if "denied_actions" in payload else None
    lists = {name: _names(payload[name], name)
             for name in ("disabled_keys", "locked_zones", "foreign_zones") if name in payload}
    with state.lock:
        if denied is not None:
            state.denied_actions = denied
        for name, names in lists.items():
            setattr(state, name, names)
        if "check_timestamp" in payload:
            state.check_timestamp = bool(payload["check_timestamp"])
        if "timestamp_skew" in payload:
            state.timestamp_skew = int(payload["timestamp_skew"])
        if "location_endpoint" in payload:
            state.location_endpoint = payload["location_endpoint"] or None
        if "rate_scale" in payload:
            state.limits.set_scale(float(payload["rate_scale"]), time.monotonic())
        if "clock_offset" in payload:
            state.clock_offset = float(payload["clock_offset"])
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
ROUTES = {
    ("GET", "/control/health"): _control_health,
    ("POST", "/control/reset"): _control_reset,
    ("POST", "/control/zone"): _control_put_zone,
    ("GET", "/control/zone"): _control_get_zone,
    ("POST", "/control/record"): _control_put_record,
    ("GET", "/control/requests"): _control_requests,
    ("GET", "/control/http-requests"): _control_http_requests,
    ("GET", "/control/webhooks"): _control_webhooks,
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


def serve(state, method, path, raw_body, query):
    """Runs one control call; gives (status, JSON-able reply)."""
    try:
        payload = json.loads(raw_body) if raw_body else {}
    except ValueError as e:
        return 400, {"error": "body is not JSON: %s" % e}
    route = ROUTES.get((method if method != "PUT" else "POST", path))
    if route is None:
        return 404, {"error": "no control endpoint %s %s" % (method, path)}
    try:
        return route(state, payload, query)
    except (KeyError, TypeError, ValueError) as e:
        return 400, {"error": "bad request: %r" % (e,)}

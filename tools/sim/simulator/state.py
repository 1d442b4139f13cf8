"""What the simulated account holds (zones, key pairs, nonces, the echo answer,
update files, queued faults, the request log) and the API actions run on it,
after each request is checked the way the service checks it."""

import datetime
import hmac
import ipaddress
import re
import threading
import time

from .limits import Limits
from .signing import sign, string_to_sign, to_bytes

DNS_VERSION = "2015-01-09"
LOCATION_VERSION = "2015-06-12"
DEFAULT_ACCESS_KEY = ("testid", "testsecret")
# What the IP echo answers on each loopback family unless told otherwise.
DEFAULT_ECHO_BODIES = {4: "198.51.100.7\n", 6: "2001:db8::7\n"}
DEFAULT_SKEW_SECONDS = 15 * 60
MAX_PAGE_SIZE = 500
MAX_SUB_DOMAIN_PAGE_SIZE = 100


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


NOT_FOUND = (404, "InvalidAction.NotFound",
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

    def __init__(self, access_keys, zones, api_port, rate_scale=1.0, clock_offset=0.0):
        self.lock = threading.Lock()
        self._default_keys = dict(access_keys)
        self._default_zones = {d: [dict(r) for r in recs] for d, recs in zones.items()}
        self._default_rate_scale = rate_scale
        self._default_clock_offset = clock_offset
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
            self.webhook_posts = []
            self.echoes = {family: {"body": body, "status": 200, "count": 0}
                           for family, body in DEFAULT_ECHO_BODIES.items()}
            self.files = {}
            self.check_timestamp = True
            self.timestamp_skew = DEFAULT_SKEW_SECONDS
            self.location_endpoint = None
            self.limits = Limits(self._default_rate_scale, time.monotonic())
            self.clock_offset = self._default_clock_offset
            # The account's own refusals: actions its RAM policy denies ({key ID or "*":
            # set of actions}), disabled key IDs, zones locked against changes, and zones
            # that exist in another account.
            self.denied_actions = {}
            self.disabled_keys = set()
            self.locked_zones = set()
            self.foreign_zones = set()

    def settings(self):
        return {
            "check_timestamp": self.check_timestamp,
            "timestamp_skew": self.timestamp_skew,
            "location_endpoint": self.location_endpoint_host(),
            "access_key_ids": sorted(self.access_keys),
            "rate_scale": self.limits.scale,
            "rate_limits": self.limits.rates(),
            "clock_offset": self.clock_offset,
            "denied_actions": {k: sorted(v) for k, v in sorted(self.denied_actions.items())},
            "disabled_keys": sorted(self.disabled_keys),
            "locked_zones": sorted(self.locked_zones),
            "foreign_zones": sorted(self.foreign_zones),
        }

    def clock(self):
        """The service's clock: this machine's, shifted by clock_offset seconds."""
        return time.time() + self.clock_offset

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
            "Locked": bool(fields.get("Locked", False)),
            "Type": str(fields["Type"]),
            "DomainName": domain,
            "Value": str(fields["Value"]),
            "RecordId": str(record_id),
            "TTL": int(fields.get("TTL", 600)),
            "Weight": 1,
        }

    def _find_duplicate(self, domain, rr, rtype, value):
        for r in self.zones.get(domain, []):
            if r["RR"].lower() == rr.lower() and r["Type"].upper() == rtype.upper() and \
                    _same_value(rtype, r["Value"], value):
                return r
        return None

    def _find_conflict(self, domain, rr, rtype, record_id=None):
        """A record that the zone cannot hold beside this one: a CNAME owns its name, so
        an A or AAAA record and a CNAME never share an RR. record_id: the record being
        updated, which does not conflict with itself."""
        rtype = rtype.upper()
        if rtype in _ADDRESS_TYPES:
            clashing = ("CNAME",)
        elif rtype == "CNAME":
            clashing = tuple(_ADDRESS_TYPES)
        else:
            return None
        for r in self.zones.get(domain, []):
            if r["RecordId"] != record_id and r["RR"].lower() == rr.lower() and \
                    r["Type"].upper() in clashing:
                return r
        return None

    def set_record_lock(self, record_id, locked):
        """Locks or unlocks one record; the record, or None when there is no such record."""
        with self.lock:
            record = self._record_by_id(record_id)
            if record is not None:
                record["Locked"] = bool(locked)
                record = dict(record)
            return record

    def _record_by_id(self, record_id):
        return next((r for recs in self.zones.values() for r in recs if r["RecordId"] == record_id),
                    None)

    def replace_zone(self, domain, records):
        with self.lock:
            self.zones[domain] = [self._new_record(domain, r) for r in records]
            return list(self.zones[domain])

    def zone(self, domain):
        with self.lock:
            records = self.zones.get(domain)
            return None if records is None else [dict(r) for r in records]

    # Faults

    def take_fault(self, match_names, params=None):
        """The first queued fault matching one of the names, and the request's decoded
        parameters when the fault names some (every one given, exactly); uses up one of
        its count. A request without parameters (echo, update) meets no fault that names some."""
        with self.lock:
            for fault in self.faults:
                if fault["match"] in match_names and _params_match(fault.get("params"), params):
                    fault["remaining"] -= 1
                    if fault["remaining"] <= 0:
                        self.faults.remove(fault)
                    return dict(fault)
        return None

    # API

    def check_and_run(self, method, params, now):
        """Validates a signed request as the service does, then runs its action.
        now: this machine's time; the time stamp is checked against the service's clock."""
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
            if key_id in self.disabled_keys:
                raise ApiError(400, "InvalidAccessKeyId.Inactive", "Specified access key is disabled.")
            stamp = _parse_timestamp(params["Timestamp"])
            if stamp is None:
                raise ApiError(400, "InvalidTimeStamp.Format",
                               "Specified time stamp or date value is not well formatted.")
            if self.check_timestamp and abs(now + self.clock_offset - stamp) > self.timestamp_skew:
                raise ApiError(400, "InvalidTimeStamp.Expired",
                               "Specified time stamp or date value is expired.")
            server_sts = string_to_sign(method, params)
            if not hmac.compare_digest(to_bytes(sign(server_sts, secret)),
                                       to_bytes(params["Signature"])):
                raise ApiError(
                    400, "SignatureDoesNotMatch",
                    "Specified signature is not matched with our calculation. "
                    "server string to sign is:" + server_sts)
            if params["Version"] == DNS_VERSION and \
                    not self.limits.allow(params["Action"], time.monotonic()):
                raise ApiError(400, "Throttling.User", "Request was denied due to user flow control.")
            used = self.nonces.setdefault(key_id, set())
            if params["SignatureNonce"] in used:
                raise ApiError(400, "SignatureNonceUsed", "Specified signature nonce was used already.")
            used.add(params["SignatureNonce"])
            handler = _ACTIONS.get((params["Version"], params["Action"]))
            if handler is None:
                raise ApiError(*NOT_FOUND)
            if params["Action"] in self.denied_actions.get(key_id, ()) or \
                    params["Action"] in self.denied_actions.get("*", ()):
                raise ApiError(403, "Forbidden.RAM",
                               "User not authorized to operate on the specified resource, "
                               "or this API doesn't support RAM.")
            return handler(self, params)

    def _zone_or_fail(self, params):
        domain = _required(params, "DomainName")
        self._fail_if_foreign(domain)
        if domain not in self.zones:
            raise ApiError(400, "InvalidDomainName.NoExist", "The specified domain name does not exist.")
        return domain

    def _fail_if_foreign(self, domain):
        if domain in self.foreign_zones:
            raise ApiError(400, "IncorrectDomainUser", "The domain name does not belong to this user.")

    def _fail_if_zone_locked(self, domain):
        if domain in self.locked_zones:
            raise ApiError(403, "Forbidden.DomainLocked",
                           "The domain is locked and its records cannot be changed.")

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

    def describe_sub_domain_records(self, params):
        """The records of one name. Like the service, the host part matches loosely: a
        record matches when the host asked for occurs anywhere in its RR ("pi" also
        finds "rpi"), in any case; Type and Line, when given, match exactly (Type in
        any case). Without DomainName the zone is the longest one SubDomain lies in."""
        sub = _required(params, "SubDomain").lower()
        domain = params.get("DomainName")
        if domain:
            domain = self._zone_or_fail(params)
        else:
            known = set(self.zones) | self.foreign_zones
            inside = [d for d in known if sub == d.lower() or sub.endswith("." + d.lower())]
            if not inside:
                raise ApiError(400, "InvalidDomainName.NoExist",
                               "The specified domain name does not exist.")
            domain = max(inside, key=len)
            self._fail_if_foreign(domain)
        page_number = _int_param(params, "PageNumber", 1, 1, 10**9)
        page_size = _int_param(params, "PageSize", 20, 1, MAX_SUB_DOMAIN_PAGE_SIZE)
        if sub == domain.lower():
            host = "@"
        elif sub.endswith("." + domain.lower()):
            host = sub[:-len(domain) - 1]
        else:
            host = None
        rtype = (params.get("Type") or "").upper()
        line = params.get("Line")
        records = [r for r in self.zones[domain]
                   if host is not None and host in r["RR"].lower() and
                   (not rtype or r["Type"].upper() == rtype) and (not line or r["Line"] == line)]
        start = (page_number - 1) * page_size
        return {
            "TotalCount": len(records),
            "PageSize": page_size,
            "PageNumber": page_number,
            "DomainRecords": {"Record": [dict(r) for r in records[start:start + page_size]]},
        }

    def add_domain_record(self, params):
        domain = self._zone_or_fail(params)
        fields = _record_fields(params)
        self._fail_if_zone_locked(domain)
        if self._find_duplicate(domain, fields["RR"], fields["Type"], fields["Value"]):
            raise _duplicate()
        if self._find_conflict(domain, fields["RR"], fields["Type"]):
            raise _conflict()
        if params.get("TTL"):
            fields["TTL"] = _int_param(params, "TTL", 600, 1, 86400)
        record = self._new_record(domain, fields)
        self.zones[domain].append(record)
        return {"RecordId": record["RecordId"]}

    def update_domain_record(self, params):
        record_id = _required(params, "RecordId")
        fields = _record_fields(params)
        record = self._record_by_id(record_id)
        if record is None:
            raise ApiError(400, "DomainRecordNotBelongToUser",
                           "The DNS record does not exist or does not belong to you.")
        domain = record["DomainName"]
        self._fail_if_foreign(domain)
        self._fail_if_zone_locked(domain)
        if record["Locked"]:
            raise ApiError(400, "DomainRecordLocked", "The domain record has been locked.")
        # A record that already holds the value is a duplicate of itself: the service
        # refuses an update that changes nothing.
        if self._find_duplicate(domain, fields["RR"], fields["Type"], fields["Value"]):
            raise _duplicate()
        if self._find_conflict(domain, fields["RR"], fields["Type"], record_id):
            raise _conflict()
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


def _params_match(wanted, params):
    if not wanted:
        return True
    return params is not None and all(params.get(k) == v for k, v in wanted.items())


def _record_fields(params):
    """RR, Type and Value of a record to write. An address record's value must be an
    address of its family, written as such: dotted IPv4 for A, IPv6 for AAAA."""
    fields = {n: _required(params, n) for n in ("RR", "Type", "Value")}
    family = _ADDRESS_TYPES.get(fields["Type"].upper())
    if family is not None and _address(family, fields["Value"]) is None:
        raise ApiError(400, "InvalidParameter", "Specified parameter Value is not valid.")
    return fields


_ADDRESS_TYPES = {"A": ipaddress.IPv4Address, "AAAA": ipaddress.IPv6Address}


def _address(family, text):
    """The address the text names, or None. No zone index ("%eth0") is an address."""
    if "%" in text:
        return None
    try:
        return family(text)
    except ValueError:
        return None


def _same_value(rtype, a, b):
    """Address records hold the same address however written; other values compare as text."""
    family = _ADDRESS_TYPES.get(rtype.upper())
    if family is not None:
        first, second = _address(family, a), _address(family, b)
        if first is not None and second is not None:
            return first == second
    return a == b


def _duplicate():
    return ApiError(400, "DomainRecordDuplicate", "The DNS record already exists.")


def _conflict():
    return ApiError(400, "DomainRecordConflict", "The domain record is conflict with other records.")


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
    (DNS_VERSION, "DescribeSubDomainRecords"): State.describe_sub_domain_records,
    (DNS_VERSION, "AddDomainRecord"): State.add_domain_record,
    (DNS_VERSION, "UpdateDomainRecord"): State.update_domain_record,
    (LOCATION_VERSION, "DescribeEndpoints"): State.describe_endpoints,
}

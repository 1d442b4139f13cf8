#!/usr/bin/env python3
"""Self-tests of the local provider simulator. Run: python3 tools/sim/test_sim.py"""

import email.utils
import http.client
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import simctl  # noqa: E402
from simulator import limits, signing  # noqa: E402

SIM = None


def _has_ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


SIM_HAS_IPV6 = _has_ipv6_loopback()


def setUpModule():
    global SIM
    SIM = simctl.start()


def tearDownModule():
    SIM.stop()


def raw_api(method, query, body=None, headers=None, timeout=5):
    """One HTTPS request to the API port; gives (status, body bytes)."""
    conn = http.client.HTTPSConnection("localhost", SIM.api_port, timeout=timeout,
                                       context=SIM.tls_context())
    try:
        conn.request(method, "/?" + query, body=body, headers=headers or {})
        resp = conn.getresponse()
        return resp.status, resp.read()
    finally:
        conn.close()


def tls_request_on_raw_socket(request, timeout=5):
    """Sends one request over TLS kept in memory, so that the TCP socket's own
    error shows: Python's TLS socket reports a reset as an unexpected EOF.
    Gives the bytes received until the server closed."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = SIM.tls_context().wrap_bio(incoming, outgoing, server_hostname="localhost")
    with socket.create_connection(("localhost", SIM.api_port), timeout=timeout) as sock:
        while True:
            try:
                tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                sock.sendall(outgoing.read())
                data = sock.recv(65536)
                if not data:
                    raise ConnectionError("closed during the TLS handshake")
                incoming.write(data)
        tls.write(request)
        sock.sendall(outgoing.read())
        received = b""
        while True:
            data = sock.recv(65536)
            if not data:
                return received
            incoming.write(data)
            try:
                received += tls.read(65536)
            except ssl.SSLWantReadError:
                pass


def query_of(action, params=None, **options):
    return dict(urllib.parse.parse_qsl(simctl.signed_query(action, params or {}, **options),
                                       keep_blank_values=True))


def encode(params):
    return urllib.parse.urlencode(sorted(params.items()), quote_via=urllib.parse.quote_plus)


def web(method, path, timeout=5, base=None):
    """One request to the HTTP port (by default over IPv4); gives (status, headers, body)."""
    url = urllib.parse.urlsplit(base or SIM.http4_base)
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=timeout)
    try:
        conn.request(method, path)
        resp = conn.getresponse()
        return resp.status, dict(resp.getheaders()), resp.read()
    finally:
        conn.close()


def signed_call(action, params, **options):
    """One signed POST; gives (status, headers, decoded JSON body)."""
    query = simctl.signed_query(action, params, **options)
    conn = http.client.HTTPSConnection("localhost", SIM.api_port, timeout=5,
                                       context=SIM.tls_context())
    try:
        conn.request("POST", "/?" + query, body=b"")
        resp = conn.getresponse()
        return resp.status, dict(resp.getheaders()), json.loads(resp.read())
    finally:
        conn.close()


def stamp(offset=0):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + offset))


def date_offset(headers):
    """How far the Date header lies from this machine's clock, in seconds."""
    return email.utils.parsedate_to_datetime(headers["Date"]).timestamp() - time.time()


class SignerTest(unittest.TestCase):
    DOC_PARAMS = {
        "AccessKeyId": "testid",
        "Action": "DescribeRegions",
        "Format": "XML",
        "SignatureMethod": "HMAC-SHA1",
        "SignatureNonce": "3ee8c1b8-83d3-44af-a94f-4e0ad82fd6cf",
        "SignatureVersion": "1.0",
        "Timestamp": "2016-02-23T12:46:24Z",
        "Version": "2014-05-26",
    }

    def test_documentation_vector(self):
        sts = signing.string_to_sign("GET", self.DOC_PARAMS)
        self.assertEqual(
            sts, "GET&%2F&AccessKeyId%3Dtestid%26Action%3DDescribeRegions%26Format%3DXML"
            "%26SignatureMethod%3DHMAC-SHA1%26SignatureNonce%3D3ee8c1b8-83d3-44af-a94f-4e0ad82fd6cf"
            "%26SignatureVersion%3D1.0%26Timestamp%3D2016-02-23T12%253A46%253A24Z"
            "%26Version%3D2014-05-26")
        self.assertEqual(signing.sign(sts, "testsecret"), "OLeaidS1JvxuMvnyHOwuJ+uX5qY=")
        # A Signature already among the parameters is not signed.
        self.assertEqual(signing.string_to_sign("GET", dict(self.DOC_PARAMS, Signature="x")), sts)

    def test_any_change_alters_the_signature(self):
        good = "OLeaidS1JvxuMvnyHOwuJ+uX5qY="
        for method, params, secret in [
            ("POST", self.DOC_PARAMS, "testsecret"),
            ("GET", dict(self.DOC_PARAMS, Format="JSON"), "testsecret"),
            ("GET", dict(self.DOC_PARAMS, RegionId=""), "testsecret"),
            ("GET", self.DOC_PARAMS, "testsecreT"),
        ]:
            self.assertNotEqual(signing.sign(signing.string_to_sign(method, params), secret), good)

    def test_percent_encode(self):
        for text, encoded in [("a b", "a%20b"), ("*", "%2A"), ("~-_.", "~-_."), ("é", "%C3%A9"),
                              ("a+b=c&d/", "a%2Bb%3Dc%26d%2F"), ("", "")]:
            self.assertEqual(signing.percent_encode(text), encoded)

    def test_decode_form(self):
        pairs = signing.decode_form("a=b+c&d=%7E%2a&e=&f&&g=%FF")
        self.assertEqual(pairs[:4], [("a", "b c"), ("d", "~*"), ("e", ""), ("f", "")])
        # Bytes that are not UTF-8 are signed as received.
        self.assertEqual(pairs[4][0], "g")
        self.assertEqual(signing.percent_encode(pairs[4][1]), "%FF")


class ApiTest(unittest.TestCase):
    def setUp(self):
        SIM.reset()

    def test_signed_call_accepted(self):
        SIM.set_zone("example.com", [{"RR": "web1", "Type": "A", "Value": "203.0.113.7"}])
        for method in ("GET", "POST"):
            status, answer = SIM.call_api("DescribeDomainRecords", {"DomainName": "example.com"},
                                          method=method)
            self.assertEqual(status, 200, answer)
            self.assertEqual(answer["TotalCount"], 1)
            rec = answer["DomainRecords"]["Record"][0]
            self.assertEqual((rec["RR"], rec["Type"], rec["Value"], rec["DomainName"], rec["TTL"]),
                             ("web1", "A", "203.0.113.7", "example.com", 600))
            self.assertIsInstance(rec["RecordId"], str)
            self.assertTrue(answer["RequestId"])

    def test_certificate_serves_ip_address_too(self):
        status, _ = SIM.call_api("DescribeDomainRecords", {"DomainName": "example.com"},
                                 host="127.0.0.1")
        self.assertEqual(status, 200)

    def test_plus_in_query_is_a_space(self):
        # The URL carries "+" for a space, the signature was computed over "%20".
        status, answer = SIM.call_api("AddDomainRecord", {"DomainName": "example.com", "RR": "a b",
                                                          "Type": "TXT", "Value": "x*y~z"})
        self.assertEqual(status, 200, answer)
        self.assertEqual([r["RR"] for r in SIM.zone("example.com")], ["a b"])
        self.assertIn("RR=a+b", SIM.requests()[-1]["query"])

    def test_form_body_is_merged(self):
        params = query_of("DescribeDomainRecords", {"DomainName": "example.com"})
        del params["DomainName"]
        status, body = raw_api("POST", encode(params), body=b"DomainName=example.com",
                               headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(status, 200, body)

    def test_checks_in_the_service_order(self):
        SIM.settings(access_keys={"testid": "testsecret", "other": "othersecret"})
        old = "2001-01-01T00:00:00Z"
        cases = [
            ("missing timestamp", {"Timestamp": None}, 400, "MissingTimestamp"),
            ("missing nonce before unknown key", {"SignatureNonce": None, "AccessKeyId": "nobody"},
             400, "MissingSignatureNonce"),
            ("wrong signature method", {"SignatureMethod": "HMAC-SHA256"}, 400,
             "InvalidSignatureMethod"),
            ("unknown key before time stamp", {"AccessKeyId": "nobody", "Timestamp": old}, 404,
             "InvalidAccessKeyId.NotFound"),
            ("bad time stamp format", {"Timestamp": "2021-06-20 10:00:00"}, 400,
             "InvalidTimeStamp.Format"),
            ("time stamp before signature", {"Timestamp": old, "Signature": "AAAA"}, 400,
             "InvalidTimeStamp.Expired"),
            ("key of another secret", {"AccessKeyId": "other"}, 400, "SignatureDoesNotMatch"),
            ("altered value", {"DomainName": "example.org"}, 400, "SignatureDoesNotMatch"),
        ]
        for name, changes, status, code in cases:
            with self.subTest(name):
                params = query_of("DescribeDomainRecords", {"DomainName": "example.com"})
                for key, value in changes.items():
                    if value is None:
                        del params[key]
                    else:
                        params[key] = value
                got, body = raw_api("POST", encode(params))
                answer = json.loads(body)
                self.assertEqual((got, answer["Code"]), (status, code), answer)
                self.assertEqual(set(answer), {"RequestId", "HostId", "Code", "Message", "Recommend"})

    def test_body_without_length_is_refused(self):
        conn = http.client.HTTPSConnection("localhost", SIM.api_port, timeout=5,
                                           context=SIM.tls_context())
        try:
            conn.putrequest("POST", "/?" + simctl.signed_query("DescribeDomainRecords", {}))
            conn.putheader("Transfer-Encoding", "chunked")
            conn.endheaders()
            conn.send(b"0\r\n\r\n")
            resp = conn.getresponse()
            answer = json.loads(resp.read())
        finally:
            conn.close()
        self.assertEqual((resp.status, answer["Code"], answer["Message"]),
                         (413, "InvalidParameter",
                          "The request body is too large or not length-delimited."))

    def test_unknown_actions(self):
        for action, version in [("DeleteDomainRecord", None), ("DescribeEndpoints", "2015-01-09"),
                                ("DescribeDomainRecords", "2015-06-12")]:
            status, answer = SIM.call_api(action, {"DomainName": "example.com"}, version=version)
            self.assertEqual((status, answer["Code"]), (404, "InvalidAction.NotFound"))

    def test_signature_mismatch_names_the_server_string_to_sign(self):
        query = simctl.signed_query("DescribeDomainRecords", {"DomainName": "example.com"},
                                    secret="wrong", method="GET")
        status, body = raw_api("GET", query)
        answer = json.loads(body)
        self.assertEqual((status, answer["Code"]), (400, "SignatureDoesNotMatch"))
        params = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
        self.assertEqual(
            answer["Message"],
            "Specified signature is not matched with our calculation. server string to sign is:" +
            signing.string_to_sign("GET", params))

    def test_time_stamp_window(self):
        skewed = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() - 1000))
        status, answer = SIM.call_api("DescribeDomainRecords", {"DomainName": "example.com"},
                                      timestamp=skewed)
        self.assertEqual((status, answer["Code"]), (400, "InvalidTimeStamp.Expired"))
        SIM.settings(check_timestamp=False)
        status, _ = SIM.call_api("DescribeDomainRecords", {"DomainName": "example.com"},
                                 timestamp="2001-01-01T00:00:00Z")
        self.assertEqual(status, 200)

    def test_nonce_is_used_once_per_key(self):
        SIM.settings(access_keys={"testid": "testsecret", "other": "othersecret"})
        nonce = "0123456789abcdef0123456789abcdef"
        calls = [("testid", "testsecret", 200), ("testid", "testsecret", 400),
                 ("other", "othersecret", 200)]
        for key_id, secret, want in calls:
            status, answer = SIM.call_api("DescribeDomainRecords", {"DomainName": "example.com"},
                                          nonce=nonce, key_id=key_id, secret=secret)
            self.assertEqual(status, want, answer)
        self.assertEqual(answer.get("Code"), None)
        self.assertEqual(SIM.requests()[1]["code"], "SignatureNonceUsed")

    def test_paging(self):
        SIM.set_zone("example.com",
                     [{"RR": "n%02d" % i, "Type": "A", "Value": "192.0.2.%d" % i} for i in range(45)])
        cases = [
            ({}, 200, 20, "n00", 1, 20),
            ({"PageNumber": "3"}, 200, 5, "n40", 3, 20),
            ({"PageNumber": "4"}, 200, 0, None, 4, 20),
            ({"PageSize": "100"}, 200, 45, "n00", 1, 100),
            ({"PageSize": "500", "PageNumber": "1"}, 200, 45, "n00", 1, 500),
            ({"PageSize": "7", "PageNumber": "2"}, 200, 7, "n07", 2, 7),
            ({"PageSize": "501"}, 400, None, None, None, None),
            ({"PageNumber": "0"}, 400, None, None, None, None),
            ({"PageSize": "ten"}, 400, None, None, None, None),
        ]
        for extra, status, count, first, number, size in cases:
            with self.subTest(extra):
                params = dict(extra, DomainName="example.com")
                got, answer = SIM.call_api("DescribeDomainRecords", params)
                self.assertEqual(got, status, answer)
                if status != 200:
                    self.assertTrue(answer["Code"].startswith("InvalidPage"))
                    continue
                records = answer["DomainRecords"]["Record"]
                self.assertEqual(len(records), count)
                self.assertEqual(answer["TotalCount"], 45)
                self.assertEqual((answer["PageNumber"], answer["PageSize"]), (number, size))
                if first:
                    self.assertEqual(records[0]["RR"], first)

    def test_add_and_update(self):
        add = {"DomainName": "example.com", "RR": "web1", "Type": "A", "Value": "127.0.0.1"}
        status, answer = SIM.call_api("AddDomainRecord", add)
        self.assertEqual(status, 200, answer)
        record_id = answer["RecordId"]
        self.assertEqual(set(answer), {"RequestId", "RecordId"})
        status, answer = SIM.call_api("AddDomainRecord", dict(add, RR="WEB1"))
        self.assertEqual((status, answer["Code"]), (400, "DomainRecordDuplicate"))

        update = {"RecordId": record_id, "RR": "web1", "Type": "A", "Value": "203.0.113.9"}
        status, answer = SIM.call_api("UpdateDomainRecord", update)
        self.assertEqual((status, answer["RecordId"]), (200, record_id))
        self.assertEqual([r["Value"] for r in SIM.zone("example.com")], ["203.0.113.9"])
        status, answer = SIM.call_api("UpdateDomainRecord", update)
        self.assertEqual((status, answer["Code"]), (400, "DomainRecordDuplicate"))
        status, answer = SIM.call_api("UpdateDomainRecord", dict(update, RecordId="42"))
        self.assertEqual((status, answer["Code"]), (400, "DomainRecordNotBelongToUser"))
        status, answer = SIM.call_api("UpdateDomainRecord", dict(update, RecordId=""))
        self.assertEqual((status, answer["Code"]), (400, "MissingRecordId"))

    def test_unknown_domain(self):
        for action, params in [("DescribeDomainRecords", {}),
                               ("AddDomainRecord", {"RR": "a", "Type": "A", "Value": "1.2.3.4"})]:
            status, answer = SIM.call_api(action, dict(params, DomainName="example.net"))
            self.assertEqual((status, answer["Code"]), (400, "InvalidDomainName.NoExist"))

    def test_describe_endpoints(self):
        params = {"Id": "cn-hangzhou", "ServiceCode": "alidns", "Type": "openAPI"}
        status, answer = SIM.call_api("DescribeEndpoints", params, method="GET")
        self.assertEqual(status, 200)
        self.assertIs(answer["Success"], True)
        self.assertEqual(answer["Endpoints"]["Endpoint"], [{
            "Endpoint": SIM.api_host, "Id": "cn-hangzhou", "Namespace": "", "SerivceCode": "alidns",
            "Type": "openAPI", "Protocols": {"Protocols": ["HTTP", "HTTPS"]}}])
        SIM.settings(location_endpoint="dns.internal.test:443")
        _, answer = SIM.call_api("DescribeEndpoints", params, method="GET")
        self.assertEqual(answer["Endpoints"]["Endpoint"][0]["Endpoint"], "dns.internal.test:443")

    def test_request_log(self):
        SIM.call_api("DescribeDomainRecords", {"DomainName": "example.com"}, method="GET")
        SIM.call_api("DescribeDomainRecords", {"DomainName": "nowhere.test"})
        first, second = SIM.requests()
        self.assertEqual((first["method"], first["path"], first["action"], first["status"]),
                         ("GET", "/", "DescribeDomainRecords", 200))
        self.assertEqual(first["params"]["DomainName"], "example.com")
        self.assertEqual(first["params"]["SignatureType"], "")
        self.assertIn("SignatureType=&", first["query"])
        self.assertIn("Content-Type", [h[0] for h in first["headers"]])
        self.assertEqual((second["status"], second["code"]), (400, "InvalidDomainName.NoExist"))
        self.assertEqual(len(SIM.requests(action="DescribeEndpoints")), 0)
        SIM.clear_requests()
        self.assertEqual(SIM.requests(), [])


class FaultTest(unittest.TestCase):
    def setUp(self):
        SIM.reset()

    def describe(self, **options):
        return SIM.call_api("DescribeDomainRecords", {"DomainName": "example.com"}, **options)

    def endpoints(self):
        return SIM.call_api("DescribeEndpoints", {"Id": "cn-hangzhou", "ServiceCode": "alidns"},
                            method="GET")

    def test_faults_apply_to_the_next_matching_requests_in_order(self):
        SIM.add_faults({"match": "DescribeDomainRecords", "kind": "status", "status": 503, "count": 2},
                       {"match": "*", "kind": "status", "status": 400, "code": "Throttling"})
        self.assertEqual(self.endpoints()[0], 400)  # only the "*" fault matches
        first = self.describe()
        self.assertEqual((first[0], first[1]["Code"]), (503, "ServiceUnavailable"))
        self.assertEqual(self.describe()[0], 503)
        self.assertEqual(self.describe()[0], 200)
        self.assertEqual([(r["status"], r["fault"]) for r in SIM.requests()],
                         [(400, "status"), (503, "status"), (503, "status"), (200, None)])

    def test_status_with_own_body(self):
        SIM.add_faults({"match": "*", "kind": "status", "status": 500, "body": "oops",
                        "content_type": "text/plain"})
        status, body = raw_api("POST", simctl.signed_query("DescribeDomainRecords", {}))
        self.assertEqual((status, body), (500, b"oops"))

    def test_html_and_malformed_json(self):
        SIM.add_faults({"match": "*", "kind": "html"}, {"match": "*", "kind": "malformed_json"})
        status, body = raw_api("POST", simctl.signed_query("DescribeDomainRecords", {}))
        self.assertEqual(status, 502)
        self.assertIn(b"<h1>502 Bad Gateway</h1>", body)
        status, body = raw_api("POST", simctl.signed_query("DescribeDomainRecords",
                                                            {"DomainName": "example.com"}))
        self.assertEqual(status, 200)
        self.assertRaises(ValueError, json.loads, body)

    def test_location_answers(self):
        cases = [
            ("location_success_false", lambda a: a["Success"] is False and a["Endpoints"]["Endpoint"]),
            ("location_empty", lambda a: a["Success"] is True and a["Endpoints"]["Endpoint"] == []),
            ("location_lowercase",
             lambda a: a["success"] is True and a["endpoints"]["endpoint"][0]["endpoint"] ==
             SIM.api_host and a["endpoints"]["endpoint"][0]["serivcecode"] == "alidns"),
        ]
        for kind, check in cases:
            with self.subTest(kind):
                SIM.add_faults({"match": "DescribeEndpoints", "kind": kind})
                status, answer = self.endpoints()
                self.assertEqual(status, 200)
                self.assertTrue(check(answer), answer)
                self.assertIs(self.endpoints()[1]["Success"], True)

    def test_reset_closes_with_rst(self):
        SIM.add_faults({"match": "*", "kind": "reset"})
        with self.assertRaises(ConnectionResetError):
            tls_request_on_raw_socket(b"POST /?" + simctl.signed_query(
                "DescribeDomainRecords", {"DomainName": "example.com"}).encode() +
                b" HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n")
        self.assertEqual(self.describe()[0], 200)
        self.assertEqual([r["status"] for r in SIM.requests()], [None, 200])

    def test_delay_then_normal_answer(self):
        SIM.add_faults({"match": "*", "kind": "delay", "seconds": 0.3})
        start = time.monotonic()
        self.assertEqual(self.describe()[0], 200)
        self.assertGreaterEqual(time.monotonic() - start, 0.3)

    def test_hang_until_the_client_leaves(self):
        SIM.add_faults({"match": "*", "kind": "hang"})
        with self.assertRaises(socket.timeout):
            self.describe(timeout=0.5)
        self.assertEqual(self.describe()[0], 200)
        hung = SIM.requests()[0]
        self.assertEqual((hung["status"], hung["fault"]), (None, "hang"))

    def test_fault_matching_request_parameters(self):
        SIM.set_zone("example.com", [{"RR": "bad", "Type": "A", "Value": "192.0.2.1"},
                                     {"RR": "good", "Type": "A", "Value": "192.0.2.2"}])
        message = "You are not authorized to operate on the specified resource."
        SIM.add_faults({"match": "DescribeSubDomainRecords", "params": {"SubDomain": "bad.example.com"},
                        "kind": "status", "status": 403, "code": "Forbidden.RAM",
                        "message": message, "count": 1000},
                       {"match": "*", "params": {"RR": "good", "Type": "AAAA"}, "kind": "status",
                        "status": 400, "code": "LastOperationNotFinished", "message": "busy"},
                       {"match": "DescribeSubDomainRecords", "kind": "status", "status": 503})

        def lookup(name, **extra):
            return SIM.call_api("DescribeSubDomainRecords", dict(extra, SubDomain=name))

        for _ in range(3):
            status, answer = lookup("bad.example.com")
            self.assertEqual((status, answer["Code"], answer["Message"]),
                             (403, "Forbidden.RAM", message))
            self.assertEqual(set(answer), {"RequestId", "HostId", "Code", "Message", "Recommend"})
        # Another name passes the parameter fault by and meets the one queued after it.
        self.assertEqual(lookup("good.example.com")[0], 503)
        self.assertEqual(lookup("good.example.com")[0], 200)
        self.assertEqual(lookup("BAD.example.com")[0], 200)  # exact, as received
        self.assertEqual(SIM.call_api("DescribeDomainRecords", {"DomainName": "example.com"})[0],
                         200)
        # Every parameter given must match; the action here is any.
        add = {"DomainName": "example.com", "RR": "good", "Type": "A", "Value": "192.0.2.9"}
        self.assertEqual(SIM.call_api("AddDomainRecord", add)[0], 200)
        status, answer = SIM.call_api("AddDomainRecord", dict(add, Type="AAAA", Value="2001:db8::9"))
        self.assertEqual((status, answer["Code"], answer["Message"]),
                         (400, "LastOperationNotFinished", "busy"))
        self.assertEqual(SIM.call_api("AddDomainRecord", dict(add, Type="AAAA",
                                                              Value="2001:db8::9"))[0], 200)
        queued = SIM.control("GET", "/control/faults")["faults"]
        self.assertEqual([(f["params"], f["remaining"]) for f in queued],
                         [({"SubDomain": "bad.example.com"}, 997)])
        # Echo and update requests carry no parameters: such a fault never meets them.
        SIM.add_faults({"match": "echo", "params": {"SubDomain": "x"}, "kind": "status",
                        "status": 500, "body": ""})
        self.assertEqual(web("GET", "/myip.php")[0], 200)

    def test_status_fault_carries_any_code_message_and_status(self):
        cases = [(403, "Forbidden.RAM", "User not authorized to operate on the specified resource."),
                 (400, "DomainRecordLocked", "The DNS record is locked."),
                 (400, "LastOperationNotFinished",
                  "Last operation does not finished, please try again later."),
                 (403, "Forbidden.RecordLocked", "The DNS record is locked."),
                 (404, "InvalidAccessKeyId.NotFound", "Specified access key is not found."),
                 (200, "Odd", "a refusal with status 200")]
        for status, code, message in cases:
            with self.subTest(code):
                SIM.add_faults({"match": "UpdateDomainRecord", "kind": "status", "status": status,
                                "code": code, "message": message})
                got, answer = SIM.call_api("UpdateDomainRecord", {
                    "RecordId": "1", "RR": "web1", "Type": "A", "Value": "192.0.2.1"})
                self.assertEqual((got, answer["Code"], answer["Message"]), (status, code, message))
                self.assertEqual(answer["Recommend"],
                                 "https://api.aliyun.com/troubleshoot?q=%s&product=Alidns" % code)
                self.assertEqual(SIM.requests()[-1]["status"], status)

    def test_bad_fault_is_refused(self):
        for fault in [{"match": "*", "kind": "explode"}, {"kind": "html"},
                      {"match": "*", "kind": "html", "count": 0},
                      {"match": "*", "kind": "html", "params": ["SubDomain"]},
                      {"match": "*", "kind": "html", "params": {"PageSize": 20}}]:
            with self.assertRaises(simctl.SimError):
                SIM.add_faults(fault)


class LimitsTest(unittest.TestCase):
    def test_bucket_holds_one_second_refills_and_refusals_take_nothing(self):
        bucket = limits.TokenBucket(4.0, now=100.0)
        self.assertEqual([bucket.take(100.0) for _ in range(5)], [True] * 4 + [False])
        self.assertFalse(bucket.take(100.2))  # 0.8 of a token
        self.assertTrue(bucket.take(100.25))  # the refusal took none: 1.0 now
        self.assertEqual(sum(bucket.take(200.0) for _ in range(10)), 4)  # capped at capacity

    def test_scaled_rates_keep_at_least_one_call(self):
        scaled = limits.Limits(0.001, now=0.0)
        self.assertAlmostEqual(scaled.rates()["UpdateDomainRecord"], 0.06)
        self.assertEqual([scaled.allow("UpdateDomainRecord", 0.0) for _ in range(2)], [True, False])
        self.assertFalse(scaled.allow("UpdateDomainRecord", 16.0))
        self.assertTrue(scaled.allow("UpdateDomainRecord", 17.0))
        self.assertTrue(scaled.allow("DescribeEndpoints", 0.0))  # no limit of its own
        off = limits.Limits(0, now=0.0)
        self.assertTrue(all(off.allow("AddDomainRecord", 0.0) for _ in range(1000)))
        self.assertRaises(ValueError, limits.Limits, -1, 0.0)


class ThrottlingTest(unittest.TestCase):
    def setUp(self):
        SIM.reset()

    def test_documented_rates_by_default(self):
        settings = SIM.settings()
        self.assertEqual(settings["rate_scale"], 1.0)
        self.assertEqual(settings["rate_limits"], {
            "DescribeDomainRecords": 100.0, "DescribeSubDomainRecords": 300.0,
            "UpdateDomainRecord": 60.0, "AddDomainRecord": 60.0})

    def test_empty_bucket_answers_throttling_per_action(self):
        SIM.settings(rate_scale=0.001)
        listing = ("DescribeDomainRecords", {"DomainName": "example.com"})
        self.assertEqual(SIM.call_api(*listing)[0], 200)
        status, answer = SIM.call_api(*listing)
        self.assertEqual((status, answer["Code"]), (400, "Throttling.User"))
        self.assertEqual(answer["Message"], "Request was denied due to user flow control.")
        self.assertEqual(set(answer), {"RequestId", "HostId", "Code", "Message", "Recommend"})
        # Each action has a bucket of its own; the location service has none.
        add = {"DomainName": "example.com", "RR": "web1", "Type": "A", "Value": "192.0.2.1"}
        self.assertEqual(SIM.call_api("AddDomainRecord", add)[0], 200)
        self.assertEqual(SIM.call_api("AddDomainRecord", dict(add, RR="web2"))[1]["Code"],
                         "Throttling.User")
        self.assertEqual([r["RR"] for r in SIM.zone("example.com")], ["web1"])
        for _ in range(3):
            self.assertEqual(SIM.call_api("DescribeEndpoints",
                                          {"Id": "cn-hangzhou", "ServiceCode": "alidns"})[0], 200)
        self.assertEqual([r["code"] for r in SIM.requests("DescribeDomainRecords")],
                         [None, "Throttling.User"])

    def test_refused_requests_are_not_throttled_and_scale_zero_turns_limits_off(self):
        SIM.settings(rate_scale=0.001)
        listing = ("DescribeDomainRecords", {"DomainName": "example.com"})
        self.assertEqual(SIM.call_api(*listing, secret="wrong")[1]["Code"], "SignatureDoesNotMatch")
        self.assertEqual(SIM.call_api(*listing)[0], 200)
        SIM.settings(rate_scale=0)
        self.assertEqual([SIM.call_api(*listing)[0] for _ in range(3)], [200] * 3)
        SIM.reset()
        self.assertEqual(SIM.settings()["rate_scale"], 1.0)
        self.assertEqual(SIM.control("PUT", "/control/settings", {"rate_scale": -1},
                                     expect=400)["error"][:12], "bad request:")


class SubDomainTest(unittest.TestCase):
    ZONE = [
        {"RR": "pi", "Type": "A", "Value": "192.0.2.1"},
        {"RR": "rpi", "Type": "A", "Value": "192.0.2.2"},
        {"RR": "web", "Type": "A", "Value": "192.0.2.3"},
        {"RR": "pi", "Type": "AAAA", "Value": "2001:db8::1"},
        {"RR": "PI2", "Type": "TXT", "Value": "x"},
        {"RR": "@", "Type": "A", "Value": "192.0.2.4"},
        {"RR": "pi.lab", "Type": "A", "Value": "192.0.2.5"},
    ]

    def setUp(self):
        SIM.reset()
        SIM.set_zone("example.com", self.ZONE)
        SIM.set_zone("lab.example.com", [{"RR": "pi", "Type": "A", "Value": "198.51.100.1"}])

    def lookup(self, **params):
        return SIM.call_api("DescribeSubDomainRecords", params)

    def test_matches_the_host_loosely_and_the_type_exactly(self):
        cases = [
            ({"SubDomain": "pi.example.com", "Type": "A"}, ["pi/192.0.2.1", "rpi/192.0.2.2",
                                                           "pi.lab/192.0.2.5"]),
            ({"SubDomain": "PI.Example.com", "Type": "a"}, ["pi/192.0.2.1", "rpi/192.0.2.2",
                                                           "pi.lab/192.0.2.5"]),
            ({"SubDomain": "pi.example.com", "Type": "AAAA"}, ["pi/2001:db8::1"]),
            ({"SubDomain": "pi.example.com"}, ["pi/192.0.2.1", "rpi/192.0.2.2", "pi/2001:db8::1",
                                              "PI2/x", "pi.lab/192.0.2.5"]),
            ({"SubDomain": "example.com", "Type": "A"}, ["@/192.0.2.4"]),
            ({"SubDomain": "web.example.com", "Type": "A", "Line": "default"}, ["web/192.0.2.3"]),
            ({"SubDomain": "web.example.com", "Line": "telecom"}, []),
            ({"SubDomain": "nothing.example.com"}, []),
            # The longest zone the name lies in, unless DomainName names one.
            ({"SubDomain": "pi.lab.example.com"}, ["pi/198.51.100.1"]),
            ({"SubDomain": "pi.lab.example.com", "DomainName": "example.com"}, ["pi.lab/192.0.2.5"]),
            ({"SubDomain": "pi.example.org", "DomainName": "example.com"}, []),
        ]
        for params, want in cases:
            with self.subTest(params):
                status, answer = self.lookup(**params)
                self.assertEqual(status, 200, answer)
                self.assertEqual(set(answer), {"RequestId", "TotalCount", "PageNumber", "PageSize",
                                               "DomainRecords"})
                got = ["%s/%s" % (r["RR"], r["Value"]) for r in answer["DomainRecords"]["Record"]]
                self.assertEqual(got, want)
                self.assertEqual(answer["TotalCount"], len(want))

    def test_records_have_the_listing_fields(self):
        _, listing = SIM.call_api("DescribeDomainRecords", {"DomainName": "example.com"})
        _, lookup = self.lookup(SubDomain="web.example.com", Type="A")
        web = [r for r in listing["DomainRecords"]["Record"] if r["RR"] == "web"]
        self.assertEqual(lookup["DomainRecords"]["Record"], web)

    def test_paging_and_refusals(self):
        status, answer = self.lookup(SubDomain="pi.example.com", PageSize="2", PageNumber="2")
        self.assertEqual((status, answer["TotalCount"], answer["PageNumber"], answer["PageSize"]),
                         (200, 5, 2, 2))
        self.assertEqual([r["RR"] for r in answer["DomainRecords"]["Record"]], ["pi", "PI2"])
        cases = [
            ({"SubDomain": "pi.example.com", "PageSize": "101"}, "InvalidPageSize"),
            ({"SubDomain": "pi.example.com", "PageNumber": "0"}, "InvalidPageNumber"),
            ({}, "MissingSubDomain"),
            ({"SubDomain": "pi.example.net"}, "InvalidDomainName.NoExist"),
            ({"SubDomain": "pi.example.com", "DomainName": "example.net"},
             "InvalidDomainName.NoExist"),
        ]
        for params, code in cases:
            with self.subTest(params):
                status, answer = self.lookup(**params)
                self.assertEqual((status, answer["Code"]), (400, code))


class ServiceAnswerTest(unittest.TestCase):
    """The service's everyday refusals: duplicates, conflicts, locks, and the account's own
    refusals (permissions, disabled keys, zones of another account)."""

    ZONE = [
        {"RR": "web1", "Type": "A", "Value": "192.0.2.1", "RecordId": "1"},
        {"RR": "web1", "Type": "AAAA", "Value": "2001:db8::1", "RecordId": "2"},
        {"RR": "www", "Type": "CNAME", "Value": "web1.example.com", "RecordId": "3"},
        {"RR": "web2", "Type": "A", "Value": "192.0.2.2", "RecordId": "4"},
        {"RR": "web3", "Type": "A", "Value": "192.0.2.3", "RecordId": "5", "Locked": True},
    ]

    def setUp(self):
        SIM.reset()
        SIM.set_zone("example.com", self.ZONE)

    def assert_refused(self, answer, status, code):
        got, body = answer
        self.assertEqual((got, body.get("Code")), (status, code), body)
        self.assertEqual(set(body), {"RequestId", "HostId", "Code", "Message", "Recommend"})

    @staticmethod
    def add(rr, rtype, value, domain="example.com", **options):
        return SIM.call_api("AddDomainRecord", {"DomainName": domain, "RR": rr, "Type": rtype,
                                                "Value": value}, **options)

    @staticmethod
    def update(record_id, rr, rtype, value, **options):
        return SIM.call_api("UpdateDomainRecord", {"RecordId": record_id, "RR": rr, "Type": rtype,
                                                   "Value": value}, **options)

    def listing(self, domain="example.com", **options):
        return SIM.call_api("DescribeDomainRecords", {"DomainName": domain}, **options)

    def test_writes_the_zone_cannot_hold_are_refused(self):
        before = SIM.zone("example.com")
        cases = [
            # An update that changes nothing is a duplicate of the record itself.
            ("same value", lambda: self.update("1", "web1", "A", "192.0.2.1"),
             "DomainRecordDuplicate"),
            ("same address written another way", lambda: self.update("2", "web1", "AAAA",
                                                                     "2001:DB8:0::1"),
             "DomainRecordDuplicate"),
            ("another record's value", lambda: self.update("4", "WEB1", "A", "192.0.2.1"),
             "DomainRecordDuplicate"),
            # A CNAME owns its name: no A or AAAA beside it, and none beside them.
            ("A beside a CNAME", lambda: self.add("www", "A", "192.0.2.9"), "DomainRecordConflict"),
            ("AAAA beside a CNAME", lambda: self.add("WWW", "AAAA", "2001:db8::9"),
             "DomainRecordConflict"),
            ("CNAME beside A", lambda: self.add("web2", "CNAME", "web1.example.com"),
             "DomainRecordConflict"),
            ("A renamed onto a CNAME", lambda: self.update("4", "www", "A", "192.0.2.2"),
             "DomainRecordConflict"),
            ("A turned CNAME beside an AAAA", lambda: self.update("1", "web1", "CNAME", "x.example"),
             "DomainRecordConflict"),
            ("locked record", lambda: self.update("5", "web3", "A", "192.0.2.33"),
             "DomainRecordLocked"),
            ("locked record, value unchanged", lambda: self.update("5", "web3", "A", "192.0.2.3"),
             "DomainRecordLocked"),
        ]
        for name, call, code in cases:
            with self.subTest(name):
                self.assert_refused(call(), 400, code)
        self.assertEqual(SIM.zone("example.com"), before)
        allowed = [
            ("TXT beside a CNAME", lambda: self.add("www", "TXT", "v=spf1 -all")),
            ("A on a name that only holds a CNAME in its text", lambda: self.add("www2", "A",
                                                                                 "192.0.2.9")),
            ("the CNAME turned A: it conflicts with nothing but itself",
             lambda: self.update("3", "www", "A", "192.0.2.8")),
            ("A beside the AAAA", lambda: self.update("1", "web1", "A", "192.0.2.11")),
        ]
        for name, call in allowed:
            with self.subTest(name):
                self.assertEqual(call()[0], 200)

    def test_locked_records_are_listed_as_locked_and_can_be_unlocked(self):
        def locked():
            _, listing = self.listing()
            _, lookup = SIM.call_api("DescribeSubDomainRecords", {"SubDomain": "web3.example.com"})
            flags = {r["RecordId"]: r["Locked"] for r in listing["DomainRecords"]["Record"]}
            self.assertEqual([r["Locked"] for r in lookup["DomainRecords"]["Record"]], [flags["5"]])
            return sorted(k for k, v in flags.items() if v is True)

        self.assertEqual(locked(), ["5"])
        self.assertEqual(SIM.lock_record("5", False)["Locked"], False)
        self.assertEqual(self.update("5", "web3", "A", "192.0.2.33")[0], 200)
        self.assertIs(SIM.lock_record("1")["Locked"], True)
        self.assertEqual(locked(), ["1"])
        self.assert_refused(self.update("1", "web1", "A", "192.0.2.11"), 400, "DomainRecordLocked")
        SIM.control("POST", "/control/record", {"RecordId": "42", "Locked": True}, expect=404)
        for bad in ({"RecordId": "1", "Locked": "yes"}, {"RecordId": "1"}):
            SIM.control("POST", "/control/record", bad, expect=400)
        SIM.control("PUT", "/control/zone", {"domain": "example.org", "records": [
            {"RR": "a", "Type": "A", "Value": "192.0.2.1", "Locked": 1}]}, expect=400)

    def test_locked_zone_refuses_every_change_but_is_read(self):
        SIM.set_zone("example.org", [])
        SIM.settings(locked_zones=["example.com"])
        self.assert_refused(self.add("web9", "A", "192.0.2.9"), 403, "Forbidden.DomainLocked")
        self.assert_refused(self.update("1", "web1", "A", "192.0.2.11"), 403, "Forbidden.DomainLocked")
        self.assertEqual(self.listing()[0], 200)
        self.assertEqual(self.add("web9", "A", "192.0.2.9", domain="example.org")[0], 200)
        self.assertEqual(SIM.settings()["locked_zones"], ["example.com"])
        SIM.settings(locked_zones=[])
        self.assertEqual(self.update("1", "web1", "A", "192.0.2.11")[0], 200)

    def test_denied_actions_for_every_key_or_one(self):
        SIM.settings(access_keys={"testid": "testsecret", "other": "othersecret"},
                     denied_actions=["UpdateDomainRecord"])
        other = {"key_id": "other", "secret": "othersecret"}
        for options in ({}, other):
            self.assert_refused(self.update("1", "web1", "A", "192.0.2.11", **options), 403,
                                "Forbidden.RAM")
            self.assertEqual(self.listing(**options)[0], 200)
        SIM.settings(denied_actions={"other": ["DescribeSubDomainRecords", "AddDomainRecord"]})
        self.assertEqual(SIM.settings()["denied_actions"],
                         {"other": ["AddDomainRecord", "DescribeSubDomainRecords"]})
        self.assert_refused(self.add("web9", "A", "192.0.2.9", **other), 403, "Forbidden.RAM")
        self.assertEqual(self.add("web9", "A", "192.0.2.9")[0], 200)
        self.assertEqual(self.update("1", "web1", "A", "192.0.2.11", **other)[0], 200)
        # Checked after the signature: a refused signature is refused as such.
        self.assert_refused(self.add("web8", "A", "192.0.2.8", key_id="other", secret="wrong"), 400,
                            "SignatureDoesNotMatch")
        for bad in ("UpdateDomainRecord", ["UpdateDomainRecord", 7], {"other": "AddDomainRecord"}):
            SIM.control("PUT", "/control/settings", {"denied_actions": bad}, expect=400)
        SIM.reset()
        self.assertEqual(SIM.settings()["denied_actions"], {})

    def test_disabled_key(self):
        SIM.settings(access_keys={"testid": "testsecret", "other": "othersecret"},
                     disabled_keys=["testid"])
        self.assert_refused(self.listing(), 400, "InvalidAccessKeyId.Inactive")
        self.assert_refused(self.listing(timestamp="2001-01-01T00:00:00Z"), 400,
                            "InvalidAccessKeyId.Inactive")
        self.assertEqual(self.listing(key_id="other", secret="othersecret")[0], 200)
        self.assert_refused(self.listing(key_id="nobody"), 404, "InvalidAccessKeyId.NotFound")
        self.assertEqual(SIM.settings()["disabled_keys"], ["testid"])
        SIM.reset()
        self.assertEqual(self.listing()[0], 200)

    def test_zone_of_another_account(self):
        SIM.settings(foreign_zones=["example.org", "example.com"])
        cases = [
            ("listing", lambda: self.listing(domain="example.org")),
            ("lookup by name", lambda: SIM.call_api("DescribeSubDomainRecords",
                                                    {"SubDomain": "web1.example.org"})),
            ("lookup naming the zone", lambda: SIM.call_api(
                "DescribeSubDomainRecords", {"SubDomain": "web1.example.org",
                                             "DomainName": "example.org"})),
            ("add", lambda: self.add("web1", "A", "192.0.2.1", domain="example.org")),
            ("update of a record of the zone", lambda: self.update("1", "web1", "A", "192.0.2.11")),
        ]
        for name, call in cases:
            with self.subTest(name):
                self.assert_refused(call(), 400, "IncorrectDomainUser")
        self.assert_refused(self.listing(domain="example.net"), 400, "InvalidDomainName.NoExist")
        self.assertEqual(SIM.settings()["foreign_zones"], ["example.com", "example.org"])


class ClockTest(unittest.TestCase):
    def setUp(self):
        SIM.reset()

    def test_every_answer_carries_a_date(self):
        SIM.add_faults({"match": "*", "kind": "status", "status": 503},
                       {"match": "echo", "kind": "html"})
        answers = [signed_call("DescribeDomainRecords", {"DomainName": "example.com"})[:2],
                   signed_call("DescribeDomainRecords", {"DomainName": "example.com"})[:2],
                   signed_call("DescribeDomainRecords", {"DomainName": "nowhere.test"})[:2],
                   web("GET", "/myip.php")[:2], web("GET", "/myip.php")[:2],
                   web("GET", "/control/health")[:2]]
        self.assertEqual([a[0] for a in answers], [503, 200, 400, 502, 200, 200])
        for status, headers in answers:
            self.assertRegex(headers["Date"], r"^\w{3}, \d{2} \w{3} \d{4} \d{2}:\d{2}:\d{2} GMT$")
            self.assertLess(abs(date_offset(headers)), 5)

    def test_shifted_service_clock(self):
        SIM.settings(clock_offset=-7200)
        params = {"DomainName": "example.com"}
        status, headers, answer = signed_call("DescribeDomainRecords", params)
        self.assertEqual((status, answer["Code"]), (400, "InvalidTimeStamp.Expired"))
        self.assertEqual(answer["Message"], "Specified time stamp or date value is expired.")
        self.assertAlmostEqual(date_offset(headers), -7200, delta=5)
        cases = [(-7200, 200), (-7200 + 14 * 60, 200), (-7200 - 14 * 60, 200),
                 (-7200 + 16 * 60, 400), (-7200 - 16 * 60, 400), (0, 400)]
        for offset, want in cases:
            with self.subTest(offset=offset):
                self.assertEqual(signed_call("DescribeDomainRecords", params,
                                             timestamp=stamp(offset))[0], want)
        # Only the DNS service's clock moves.
        self.assertLess(abs(date_offset(web("GET", "/myip.php")[1])), 5)
        self.assertEqual(SIM.settings()["clock_offset"], -7200)
        SIM.reset()
        self.assertEqual(SIM.settings()["clock_offset"], 0)


class AddressRecordTest(unittest.TestCase):
    def setUp(self):
        SIM.reset()

    def add(self, rr, rtype, value):
        return SIM.call_api("AddDomainRecord", {"DomainName": "example.com", "RR": rr,
                                                "Type": rtype, "Value": value})

    def test_values_of_the_wrong_family_are_refused(self):
        cases = [
            ("A", "192.0.2.1", 200), ("AAAA", "2001:db8::1", 200), ("aaaa", "2001:db8::2", 200),
            ("AAAA", "::ffff:192.0.2.1", 200), ("TXT", "2001:db8::1", 200),
            ("A", "2001:db8::1", 400), ("AAAA", "192.0.2.1", 400), ("A", "192.0.2", 400),
            ("A", "192.0.2.01", 400), ("A", " 192.0.2.1", 400), ("AAAA", "fe80::1%eth0", 400),
            ("AAAA", "2001:db8::g", 400), ("A", "web.example.net", 400),
        ]
        for i, (rtype, value, want) in enumerate(cases):
            with self.subTest(type=rtype, value=value):
                status, answer = self.add("n%d" % i, rtype, value)
                self.assertEqual(status, want, answer)
                if want != 200:
                    self.assertEqual(answer["Code"], "InvalidParameter")
                    self.assertEqual(answer["Message"], "Specified parameter Value is not valid.")
        stored = {(r["Type"], r["Value"]) for r in SIM.zone("example.com")}
        self.assertEqual(stored, {(t, v) for t, v, want in cases if want == 200})

    def test_aaaa_records_are_listed_updated_and_kept_apart_from_a(self):
        _, a = self.add("web1", "A", "192.0.2.1")
        _, aaaa = self.add("web1", "AAAA", "2001:db8::1")
        _, listing = SIM.call_api("DescribeSubDomainRecords", {"SubDomain": "web1.example.com"})
        self.assertEqual([(r["Type"], r["Value"], r["RecordId"])
                          for r in listing["DomainRecords"]["Record"]],
                         [("A", "192.0.2.1", a["RecordId"]), ("AAAA", "2001:db8::1", aaaa["RecordId"])])
        update = {"RecordId": aaaa["RecordId"], "RR": "web1", "Type": "AAAA"}
        status, answer = SIM.call_api("UpdateDomainRecord", dict(update, Value="192.0.2.9"))
        self.assertEqual((status, answer["Code"]), (400, "InvalidParameter"))
        status, answer = SIM.call_api("UpdateDomainRecord", dict(
            update, RecordId=a["RecordId"], Type="A", Value="2001:db8::9"))
        self.assertEqual((status, answer["Code"]), (400, "InvalidParameter"))
        # The same address written another way is the same record.
        status, answer = SIM.call_api("UpdateDomainRecord", dict(update, Value="2001:DB8:0::1"))
        self.assertEqual((status, answer["Code"]), (400, "DomainRecordDuplicate"))
        self.assertEqual(self.add("web1", "AAAA", "2001:db8:0:0::1")[1]["Code"],
                         "DomainRecordDuplicate")
        self.assertEqual(SIM.call_api("UpdateDomainRecord", dict(update, Value="2001:db8::2"))[0], 200)
        self.assertEqual(sorted((r["Type"], r["Value"]) for r in SIM.zone("example.com")),
                         [("A", "192.0.2.1"), ("AAAA", "2001:db8::2")])


@unittest.skipUnless(SIM_HAS_IPV6, "no IPv6 loopback here")
class EchoFamilyTest(unittest.TestCase):
    def setUp(self):
        SIM.reset()

    def test_ready_file_names_both_families(self):
        self.assertEqual(SIM.http4_base, "http://127.0.0.1:%d" % SIM.http_port)
        self.assertEqual(SIM.http_base, SIM.http4_base)
        # The same port number unless another process holds it on ::1.
        self.assertRegex(SIM.http6_base, r"^http://\[::1\]:\d+$")
        pids = {json.loads(web("GET", "/control/health", base=b)[2])["pid"]
                for b in (SIM.http4_base, SIM.http6_base)}
        self.assertEqual(pids, {SIM.pid})

    def test_an_answer_per_family(self):
        v4, v6 = SIM.http4_base, SIM.http6_base
        self.assertEqual(web("GET", "/myip.php", base=v4)[::2], (200, b"198.51.100.7\n"))
        self.assertEqual(web("GET", "/myip.php", base=v6)[::2], (200, b"2001:db8::7\n"))
        SIM.set_echo(body="2001:db8::42\n", family=6)
        SIM.set_echo(status=503, family=4)
        self.assertEqual(web("GET", "/echo/x", base=v6)[::2], (200, b"2001:db8::42\n"))
        self.assertEqual(web("GET", "/echo/x", base=v4)[::2], (503, b"198.51.100.7\n"))
        self.assertEqual((SIM.echo(family=4)["count"], SIM.echo(family=6)["count"]), (2, 2))
        self.assertEqual([r["family"] for r in SIM.http_requests()], [4, 6, 6, 4])
        # Faults: "echo" meets either family, "echo4" and "echo6" only theirs.
        SIM.add_faults({"match": "echo6", "kind": "status", "status": 500, "body": ""},
                       {"match": "echo", "kind": "status", "status": 502, "body": ""})
        self.assertEqual([web("GET", "/myip.php", base=v4)[0], web("GET", "/myip.php", base=v6)[0],
                          web("GET", "/myip.php", base=v6)[0]], [502, 500, 200])
        SIM.reset()
        self.assertEqual(SIM.echo(family=6), {"body": "2001:db8::7\n", "status": 200, "count": 0})
        for bad in ('{"family": 5}', '{"family": "six"}'):
            self.assertEqual(SIM.control("POST", "/control/echo", json.loads(bad), expect=400)
                             ["error"][:12], "bad request:")


class HttpPortTest(unittest.TestCase):
    def setUp(self):
        SIM.reset()

    def test_echo(self):
        self.assertEqual(web("GET", "/myip.php")[::2], (200, b"198.51.100.7\n"))
        SIM.set_echo(body="<html>nope</html>", status=404)
        self.assertEqual(web("GET", "/echo/a/b")[::2], (404, b"<html>nope</html>"))
        SIM.add_faults({"match": "echo", "kind": "status", "status": 204, "body": ""})
        self.assertEqual(web("GET", "/myip.php")[0], 204)
        self.assertEqual(SIM.echo()["count"], 3)
        self.assertEqual(web("GET", "/other")[0], 404)

    def test_echo_reset_is_rst_on_plain_http(self):
        SIM.add_faults({"match": "echo", "kind": "reset"})
        with socket.create_connection(("127.0.0.1", SIM.http_port), timeout=5) as s:
            s.sendall(b"GET /myip.php HTTP/1.1\r\nHost: x\r\n\r\n")
            with self.assertRaises(ConnectionResetError):
                s.recv(100)

    def test_update_files(self):
        SIM.put_update_file("kiro-linux-amd64", b"new binary", last_modified=1234567890, sig=b"SIG")
        status, headers, body = web("HEAD", "/soft/files/kiro-linux-amd64")
        self.assertEqual((status, body), (200, b""))
        self.assertEqual(headers["Last-Modified"], "Fri, 13 Feb 2009 23:31:30 GMT")
        self.assertEqual(headers["Content-Length"], "10")
        self.assertEqual(web("GET", "/soft/files/kiro-linux-amd64")[2], b"new binary")
        self.assertEqual(web("GET", "/soft/files/kiro-linux-amd64.sig")[2], b"SIG")
        self.assertEqual(web("HEAD", "/soft/files/kiro.exe")[0], 404)
        SIM.put_update_file("kiro.exe", b"x", last_modified=None)
        status, headers, _ = web("HEAD", "/soft/files/kiro.exe")
        self.assertEqual(status, 200)
        self.assertNotIn("Last-Modified", headers)
        self.assertEqual(web("GET", "/soft/files/kiro.exe.sig")[0], 404)
        self.assertEqual([r["method"] for r in SIM.http_requests()][:3], ["HEAD", "GET", "GET"])

    def test_update_faults(self):
        SIM.put_update_file("kiro.exe", b"0123456789")
        SIM.add_faults({"match": "update", "kind": "truncate"}, {"match": "update", "kind": "hang"})
        with self.assertRaises(http.client.IncompleteRead) as caught:
            web("GET", "/soft/files/kiro.exe")
        self.assertEqual(caught.exception.partial, b"01234")
        with self.assertRaises(socket.timeout):
            web("GET", "/soft/files/kiro.exe", timeout=0.5)
        self.assertEqual(web("GET", "/soft/files/kiro.exe")[2], b"0123456789")

    def test_reset_restores_defaults(self):
        SIM.set_zone("example.org", [{"RR": "x", "Type": "A", "Value": "1.2.3.4"}])
        SIM.set_echo(body="1.1.1.1")
        SIM.add_faults({"match": "*", "kind": "hang"})
        SIM.settings(check_timestamp=False, access_keys={"k": "s"})
        SIM.reset()
        self.assertEqual(SIM.control("GET", "/control/zone?domain=example.org", expect=404),
                         {"error": "no zone example.org"})
        self.assertEqual(SIM.zone("example.com"), [])
        self.assertEqual(SIM.echo(), {"body": "198.51.100.7\n", "status": 200, "count": 0})
        self.assertEqual(SIM.control("GET", "/control/faults")["faults"], [])
        self.assertEqual(SIM.settings()["access_key_ids"], ["testid"])
        self.assertIs(SIM.settings()["check_timestamp"], True)


class DaemonTest(unittest.TestCase):
    def test_start_detached_and_stop(self):
        with tempfile.TemporaryDirectory() as state_dir:
            seed = os.path.join(state_dir, "zone.json")
            with open(seed, "w") as f:
                json.dump({"domain": "example.org",
                           "records": [{"RR": "web1", "Type": "A", "Value": "192.0.2.1"}]}, f)
            ctl = [sys.executable, simctl.__file__]
            out = subprocess.run(ctl + ["start", "--state-dir", state_dir, "--seed-file", seed,
                                        "--access-key", "demo:demosecret"],
                                 capture_output=True, timeout=60, check=True).stdout
            info = json.loads(out)
            running = simctl.attach(state_dir)
            self.assertEqual(running.health()["pid"], info["pid"])
            self.assertEqual(info["ca_file"], os.path.join(state_dir, "ca.pem"))
            self.assertEqual(info["http_base"], "http://127.0.0.1:%d" % info["http_port"])
            status, answer = running.call_api("DescribeDomainRecords", {"DomainName": "example.org"},
                                              key_id="demo", secret="demosecret")
            self.assertEqual((status, answer["TotalCount"]), (200, 1))
            with open(os.path.join(state_dir, "sim.log")) as f:
                self.assertNotIn("demosecret", f.read())
            subprocess.run(ctl + ["stop", "--state-dir", state_dir], timeout=30, check=True)
            self.assertFalse(os.path.exists(os.path.join(state_dir, "sim.json")))
            self.assertFalse(simctl._alive(info["pid"]))

    def test_ends_with_its_parent_and_cleans_up(self):
        with tempfile.TemporaryDirectory() as base:
            state_dir = os.path.join(base, "state")
            # A parent that starts the simulator and dies without stopping it.
            parent = (
                "import os, sys; sys.path.insert(0, %r); import simctl\n"
                "sim = simctl.start(%r, ['--exit-with-parent', '--cleanup', '--log-file', %r])\n"
                "print(sim.pid, flush=True)\n"
                "os._exit(0)\n" % (os.path.dirname(simctl.__file__), state_dir,
                                    os.path.join(state_dir, "sim.log")))
            out = subprocess.run([sys.executable, "-c", parent], capture_output=True, timeout=60,
                                 check=True).stdout
            pid = int(out)
            deadline = time.monotonic() + 10
            while simctl._alive(pid) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertFalse(simctl._alive(pid))
            self.assertFalse(os.path.exists(state_dir), os.listdir(state_dir)
                             if os.path.exists(state_dir) else None)


if __name__ == "__main__":
    unittest.main()

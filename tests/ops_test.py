#!/usr/bin/env python3
"""The operator's flags end to end: -once against the local provider simulator
on loopback, and the clean stop on SIGTERM, SIGINT and SIGHUP. Every wait is bounded."""

import base64
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import harness  # noqa: E402

KIRO = None
ZONE = "example.com"
WAIT_SECONDS = 30


class Once(unittest.TestCase):
    def setUp(self):
        self.sim = harness.start_sim(ZONE)
        self.addCleanup(self.sim.stop)

    def run_once(self, *args, urls=None):
        urls = urls or self.sim.http_base + "/myip.php"
        return subprocess.run([KIRO, "-once", "-url", urls, *args],
                              env=harness.kiro_env(self.sim), capture_output=True,
                              timeout=WAIT_SECONDS)

    def a_records(self):
        return {r["RR"]: r["Value"] for r in self.sim.zone(ZONE) if r["Type"] == "A"}

    def test_one_round_points_every_node_record_and_ends_with_status_0(self):
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": "203.0.113.10"},
                                 {"RR": "other", "Type": "A", "Value": "192.0.2.1"}])
        self.sim.set_echo(body="198.51.100.7\n")
        p = self.run_once("-nid", "web1,db1", "-s", "600")
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        self.assertEqual(self.a_records(), {"web1": "198.51.100.7", "db1": "198.51.100.7",
                                            "other": "192.0.2.1"})
        err = p.stderr.decode()
        self.assertIn("web1.example.com 203.0.113.10-->198.51.100.7", err)
        self.assertIn("auto add A record: db1.example.com", err)
        # A second round finds them current: one listing, no change.
        self.sim.clear_requests()
        p = self.run_once("-nid", "web1,db1")
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        self.assertEqual([r["action"] for r in self.sim.requests()
                          if r["action"] != "DescribeEndpoints"], ["DescribeDomainRecords"])

    def test_a_round_that_leaves_a_record_stale_ends_with_status_1(self):
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": "203.0.113.10"}])
        # Every echo URL fails: nothing is asked of the DNS service.
        self.sim.set_echo(status=500)
        p = self.run_once("-nid", "web1")
        self.assertEqual(p.returncode, 1)
        self.assertEqual(self.a_records(), {"web1": "203.0.113.10"})
        # An IPv6 answer on the IPv4 ring fails like a malformed one: no A
        # record is sent it, and no address is reported.
        self.sim.set_echo(body="2001:db8::5\n", status=200)
        with tempfile.TemporaryDirectory() as folder:
            status = os.path.join(folder, "kiro.prom")
            p = self.run_once("-nid", "web1", "-status", status)
            with open(status, "rb") as f:
                text = f.read()
        self.assertEqual(p.returncode, 1)
        self.assertIn("/myip.php  InvalidIp:2001:db8::5\n", p.stderr.decode())
        self.assertEqual(self.sim.requests("UpdateDomainRecord"), [])
        self.assertNotIn(b"kiro_public_address_info{", text)
        # The service refuses the update.
        self.sim.set_echo(body="198.51.100.7", status=200)
        self.sim.add_faults({"match": "UpdateDomainRecord", "kind": "status", "status": 400,
                             "code": "Forbidden.RAM", "count": 10})
        p = self.run_once("-nid", "web1")
        self.assertEqual(p.returncode, 1)
        self.assertIn("ErrDnsUpdate", p.stderr.decode())
        self.assertEqual(self.a_records(), {"web1": "203.0.113.10"})

    def test_a_local_clock_years_off_is_corrected_from_the_first_refusal(self):
        # A board without a real-time clock before its first time sync: the
        # service's clock is three years ahead of this machine's.
        self.sim.settings(clock_offset=94608000)
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": "203.0.113.10"}])
        with tempfile.TemporaryDirectory() as folder:
            status = os.path.join(folder, "kiro.prom")
            p = self.run_once("-nid", "web1", "-status", status)
            with open(status, "rb") as f:
                text = f.read()
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        self.assertEqual(self.a_records(), {"web1": "198.51.100.7"})
        self.assertIn("Clock: the local clock is 94608000 s behind the DNS service's; API requests "
                      "carry the service's time until it is right again\n", p.stderr.decode())
        self.assertIn(b"\nkiro_clock_offset_seconds 9.4608e+07\n", text)
        # Only the first request, stamped with the local clock, was refused.
        codes = [r["code"] for r in self.sim.requests()]
        self.assertEqual(codes[0], "InvalidTimeStamp.Expired")
        self.assertEqual([c for c in codes[1:] if c], [])

    def test_secrets_in_urls_and_in_the_services_messages_stay_out_of_the_log(self):
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": "203.0.113.10"}])
        host = self.sim.http_base[len("http://"):]
        p = self.run_once("-nid", "web1", urls="http://alice:S3cretPw@%s/myip.php" % host)
        err = p.stderr.decode()
        self.assertEqual(p.returncode, 0, err)
        self.assertIn(" http://***@%s/myip.php 198.51.100.7\n" % host, err)
        self.assertNotIn("S3cretPw", err)
        # The request itself carried the user information.
        sent = [dict(r["headers"]).get("Authorization") for r in self.sim.http_requests()
                if r["kind"] == "echo"]
        self.assertEqual(sent, ["Basic " + base64.b64encode(b"alice:S3cretPw").decode()])

        # A wrong secret: the service echoes its string to sign, key ID and all.
        env = harness.kiro_env(self.sim)
        env["ALIBABA_CLOUD_ACCESS_KEY_SECRET"] = "not-the-secret"
        p = subprocess.run([KIRO, "-once", "-url", self.sim.http_base + "/myip.php", "-nid", "web1"],
                           env=env, capture_output=True, timeout=WAIT_SECONDS)
        err = p.stderr.decode()
        self.assertEqual(p.returncode, 1, err)
        self.assertIn("ErrorCode: SignatureDoesNotMatch\n", err)
        self.assertIn("AccessKeyId%%3D%s****%%26" % harness.KEY_ID[:4], err)
        self.assertNotIn(harness.KEY_ID, err)

    def test_status_file_passes_promtool_and_the_node_exporter_textfile_collector(self):
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": "203.0.113.10"}])
        self.sim.set_echo(body="198.51.100.7\n")
        with tempfile.TemporaryDirectory() as folder:
            status = os.path.join(folder, "kiro.prom")
            p = self.run_once("-nid", "web1,db1", "-status", status)
            self.assertEqual(p.returncode, 0, p.stderr.decode())
            self.assertEqual(sorted(os.listdir(folder)), ["kiro.prom"])  # no temporary left
            with open(status, "rb") as f:
                text = f.read()
            for line in (b'kiro_record_current{record="web1.example.com",type="A"} 1',
                         b'kiro_record_current{record="db1.example.com",type="A"} 1',
                         b'kiro_public_address_info{family="ipv4",address="198.51.100.7"} 1',
                         b"kiro_updates_sent_total 2"):
                self.assertIn(line + b"\n", text)
            promtool = shutil.which("promtool")
            exporter = shutil.which("prometheus-node-exporter")
            if promtool is None or exporter is None:
                self.skipTest("promtool or prometheus-node-exporter missing "
                              "(tools/install-deps tools/debian-packages.txt)")
            checked = subprocess.run([promtool, "check", "metrics"], input=text,
                                     capture_output=True, timeout=WAIT_SECONDS)
            self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
            self.assertEqual(checked.stdout + checked.stderr, b"")
            self.assertIn(b'kiro_build_info{', self.scrape(exporter, folder))

    def test_dual_stack_round_keeps_both_families_and_reports_them(self):
        if not self.sim.http6_base:
            self.skipTest("no IPv6 loopback address")
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": "203.0.113.10"},
                                 {"RR": "web1", "Type": "AAAA", "Value": "2001:db8::10"}])
        self.sim.set_echo(body="198.51.100.7\n", family=4)
        self.sim.set_echo(body="2001:db8::7\n", family=6)
        with tempfile.TemporaryDirectory() as folder:
            status = os.path.join(folder, "kiro.prom")
            p = self.run_once("-nid", "web1,db1", "-status", status,
                              "-url6", self.sim.http6_base + "/echo/v6")
            self.assertEqual(p.returncode, 0, p.stderr.decode())
            with open(status, "rb") as f:
                text = f.read()
        records = {(r["RR"], r["Type"]): r["Value"] for r in self.sim.zone(ZONE)}
        self.assertEqual(records, {("web1", "A"): "198.51.100.7", ("db1", "A"): "198.51.100.7",
                                   ("web1", "AAAA"): "2001:db8::7",
                                   ("db1", "AAAA"): "2001:db8::7"})
        self.assertIn("web1.example.com 2001:db8::10-->2001:db8::7", p.stderr.decode())
        for line in (b'kiro_record_current{record="db1.example.com",type="AAAA"} 1',
                     b'kiro_public_address_info{family="ipv6",address="2001:db8::7"} 1'):
            self.assertIn(line + b"\n", text)
        # The IPv6 ring failing leaves the A records current and ends with 1.
        self.sim.set_echo(status=503, family=6)
        self.sim.set_echo(body="198.51.100.8\n", family=4)
        p = self.run_once("-nid", "web1,db1", "-url6", self.sim.http6_base + "/echo/v6")
        self.assertEqual(p.returncode, 1)
        self.assertEqual(self.a_records(), {"web1": "198.51.100.8", "db1": "198.51.100.8"})

    def scrape(self, exporter, folder):
        """The metrics a node exporter on loopback serves from the textfile folder."""
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        proc = harness.spawn([exporter, "--web.listen-address=127.0.0.1:%d" % port,
                              "--collector.disable-defaults", "--collector.textfile",
                              "--collector.textfile.directory=" + folder],
                             os.environ.copy(), subprocess.DEVNULL, subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + WAIT_SECONDS
            while True:
                try:
                    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
                    with opener.open("http://127.0.0.1:%d/metrics" % port, timeout=5) as answer:
                        body = answer.read()
                    break
                except OSError:
                    if time.monotonic() > deadline or proc.poll() is not None:
                        raise
                    time.sleep(0.1)
        finally:
            harness.stop_process(proc)
        self.assertIn(b"\nnode_textfile_scrape_error 0\n", body)
        return body


class Stop(unittest.TestCase):
    def setUp(self):
        self.sim = harness.start_sim(ZONE)
        self.addCleanup(self.sim.stop)
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": "203.0.113.10"}])
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.err = tempfile.TemporaryFile()
        self.addCleanup(self.err.close)
        self.proc = None

    def tearDown(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def start(self, *args, exe=None):
        self.proc = subprocess.Popen(
            [exe or KIRO, "-url", self.sim.http_base + "/myip.php", "-nid", "web1", "-s", "600", *args],
            env=harness.kiro_env(self.sim), cwd=self.dir.name, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=self.err, preexec_fn=harness.end_with_parent)

    def log(self):
        self.err.seek(0)
        return self.err.read().decode("utf-8", "replace")

    def wait_for_update(self):
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            if "web1.example.com 203.0.113.10-->198.51.100.7" in self.log():
                return
            self.assertIsNone(self.proc.poll(), "kiro ended early:\n" + self.log())
            time.sleep(0.1)
        self.fail("no update; log:\n" + self.log())

    def test_a_signal_ends_the_waiting_agent_with_one_line_and_status_0(self):
        for sig, name in ((signal.SIGTERM, "SIGTERM"), (signal.SIGINT, "SIGINT"),
                          (signal.SIGHUP, "SIGHUP")):
            with self.subTest(signal=name):
                self.err.seek(0)
                self.err.truncate()
                self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": "203.0.113.10"}])
                status = os.path.join(self.dir.name, "kiro.prom")
                self.start("-status", status)
                self.wait_for_update()
                self.assertTrue(os.path.exists(status))
                self.proc.send_signal(sig)
                self.assertEqual(self.proc.wait(WAIT_SECONDS), 0)
                lines = [l for l in self.log().splitlines() if "Stop:" in l]
                self.assertEqual(len(lines), 1, self.log())
                self.assertTrue(lines[0].endswith(" Stop: " + name), lines[0])
                # A stopped agent's state is not there to be exported.
                self.assertFalse(os.path.exists(status))

    def test_a_round_stopped_before_its_end_ends_with_status_1(self):
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": "203.0.113.10"}])
        self.sim.add_faults({"match": "UpdateDomainRecord", "kind": "hang", "count": 10})
        self.start("-once")
        deadline = time.monotonic() + WAIT_SECONDS
        while not self.sim.requests("UpdateDomainRecord"):
            self.assertLess(time.monotonic(), deadline, "no update sent; log:\n" + self.log())
            self.assertIsNone(self.proc.poll(), "kiro ended early:\n" + self.log())
            time.sleep(0.1)
        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(WAIT_SECONDS), 1, self.log())
        self.assertIn("Stop: SIGTERM", self.log())

    def test_a_stop_deletes_a_partial_download(self):
        # The self-updater works beside its executable: a copy in a folder of
        # its own.
        exe = os.path.join(self.dir.name, "kiro")
        shutil.copy2(KIRO, exe)
        scratch = os.path.join(self.dir.name, "down.tmp")
        with open(scratch, "wb") as f:
            f.write(b"kiro bu")
        self.start("-u", exe=exe)
        self.wait_for_update()
        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(WAIT_SECONDS), 0)
        self.assertFalse(os.path.exists(scratch))
        self.assertIn("Stop: SIGTERM", self.log())


if __name__ == "__main__":
    KIRO = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

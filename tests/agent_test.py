#!/usr/bin/env python3
"""The whole agent end to end: the kiro executable against the local provider
simulator on loopback. Every wait is bounded; nothing here waits out the
agent's 600 s pass pause (each case ends before it matters)."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import harness  # noqa: E402

KIRO = None
ZONE = "example.com"
WAIT_SECONDS = 30


class Agent(unittest.TestCase):
    def setUp(self):
        self.sim = harness.start_sim(ZONE)
        self.addCleanup(self.sim.stop)
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        self.proc = None

    def tearDown(self):
        if self.proc is not None:
            harness.stop_process(self.proc)
        self.out.close()
        self.err.close()

    def start(self, *args, debug=None):
        self.proc = harness.spawn([KIRO, "-url", self.sim.http_base + "/myip.php", *args],
                                  harness.kiro_env(self.sim, debug), self.out, self.err)

    def a_records(self):
        return {r["RR"]: r["Value"] for r in self.sim.zone(ZONE) if r["Type"] == "A"}

    def wait_for(self, what, predicate):
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            if predicate():
                return
            self.assertIsNone(self.proc.poll(), "kiro ended early:\n" + self.text(self.err))
            time.sleep(0.1)
        self.fail("timed out waiting for %s; log:\n%s" % (what, self.text(self.err)))

    @staticmethod
    def text(f):
        f.seek(0)
        return f.read().decode("utf-8", "replace")

    def test_creates_and_updates_node_records_and_leaves_other_records_alone(self):
        self.sim.set_zone(ZONE, [
            {"RR": "web1", "Type": "A", "Value": "203.0.113.10"},
            {"RR": "db1", "Type": "TXT", "Value": "v=spf1 -all"},
            {"RR": "db1", "Type": "MX", "Value": "mail"},
            {"RR": "other", "Type": "A", "Value": "192.0.2.1"},
        ])
        self.sim.set_echo(body=" 198.51.100.7\r\n")
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        status = os.path.join(folder.name, "kiro.prom")
        self.start("-nid", "Web1, db1 ,web1", "-s", "1", "-status", status)
        self.wait_for("both node records at the first address",
                      lambda: self.a_records() == {"web1": "198.51.100.7", "db1": "198.51.100.7",
                                                   "other": "192.0.2.1"})
        self.sim.set_echo(body="198.051.100.8\n")
        self.wait_for("the next address",
                      lambda: self.a_records() == {"web1": "198.51.100.8", "db1": "198.51.100.8",
                                                   "other": "192.0.2.1"})
        # An IPv6 answer on the IPv4 ring fails the probe like a malformed one:
        # no A record is sent it, and the status file keeps the IPv4 address.
        self.sim.set_echo(body="2001:0DB8:0:0:0:0:0:1\n")
        self.wait_for("the IPv6 answer refused",
                      lambda: "/myip.php  InvalidIp:2001:0DB8:0:0:0:0:0:1\n" in self.text(self.err))
        self.assertEqual([r["params"]["Value"] for r in self.sim.requests("UpdateDomainRecord")
                          if ":" in r["params"]["Value"]], [])
        self.assertEqual(self.a_records(), {"web1": "198.51.100.8", "db1": "198.51.100.8",
                                            "other": "192.0.2.1"})
        with open(status) as f:
            addresses = [line for line in f if line.startswith("kiro_public_address_info")]
        self.assertEqual(addresses,
                         ['kiro_public_address_info{family="ipv4",address="198.51.100.8"} 1\n'])
        others = sorted((r["RR"], r["Type"], r["Value"]) for r in self.sim.zone(ZONE) if r["Type"] != "A")
        self.assertEqual(others, [("db1", "MX", "mail"), ("db1", "TXT", "v=spf1 -all")])
        log = self.text(self.err)
        self.assertIn("Warn: auto add A record: db1.example.com\n", log)
        self.assertIn(" web1.example.com 203.0.113.10-->198.51.100.7\n", log)
        self.assertIn(" web1.example.com 198.51.100.7-->198.51.100.8\n", log)
        self.assertEqual(len(self.sim.requests("AddDomainRecord")), 1)

    def records(self, rtype):
        return {r["RR"]: r["Value"] for r in self.sim.zone(ZONE) if r["Type"] == rtype}

    def test_dual_stack_keeps_a_and_aaaa_records_through_changes_of_either_family(self):
        if not self.sim.http6_base:
            self.skipTest("no IPv6 loopback address")
        self.sim.set_zone(ZONE, [
            {"RR": "web1", "Type": "A", "Value": "203.0.113.10"},
            {"RR": "web1", "Type": "AAAA", "Value": "2001:db8::10"},
            {"RR": "web1", "Type": "TXT", "Value": "v=spf1 -all"},
            {"RR": "db1", "Type": "MX", "Value": "mail"},
        ])
        self.sim.set_echo(body="198.51.100.7\n", family=4)
        self.sim.set_echo(body="2001:0DB8:0:0:0:0:0:7\n", family=6)
        # Each ring connects over its own family only: the IPv6 ring's first
        # URL, on 127.0.0.1, fails before its request goes out, and the ring
        # moves on to ::1.
        self.proc = harness.spawn(
            [KIRO, "-url", self.sim.http_base + "/myip.php," + self.sim.http6_base + "/myip.php",
             "-url6", self.sim.http_base + "/echo/v6," + self.sim.http6_base + "/echo/v6",
             "-nid", "web1,db1", "-s", "1"],
            harness.kiro_env(self.sim), self.out, self.err)
        both = lambda a, aaaa: (lambda: self.records("A") == a and self.records("AAAA") == aaaa)
        self.wait_for("A and AAAA records at the first addresses",
                      both({"web1": "198.51.100.7", "db1": "198.51.100.7"},
                           {"web1": "2001:db8::7", "db1": "2001:db8::7"}))
        self.sim.set_echo(body="2001:db8::8\n", family=6)
        self.wait_for("the next IPv6 address",
                      both({"web1": "198.51.100.7", "db1": "198.51.100.7"},
                           {"web1": "2001:db8::8", "db1": "2001:db8::8"}))
        self.sim.set_echo(body="198.51.100.8\n", family=4)
        self.wait_for("the next IPv4 address",
                      both({"web1": "198.51.100.8", "db1": "198.51.100.8"},
                           {"web1": "2001:db8::8", "db1": "2001:db8::8"}))
        # IPv6 failing (a link-local answer, then errors) holds nothing up.
        self.sim.set_echo(body="fe80::1\n", family=6)
        self.sim.set_echo(body="198.51.100.9\n", family=4)
        self.wait_for("the IPv4 address while IPv6 fails",
                      both({"web1": "198.51.100.9", "db1": "198.51.100.9"},
                           {"web1": "2001:db8::8", "db1": "2001:db8::8"}))
        # The IPv6 checker meets the link-local answer at its next probe, up to
        # a pause after the change: the IPv4 updates may well come first.
        self.wait_for("the link-local answer refused",
                      lambda: "InvalidIp:fe80::1\n" in self.text(self.err))
        self.assertEqual(self.records("TXT"), {"web1": "v=spf1 -all"})
        self.assertEqual(self.records("MX"), {"db1": "mail"})
        log = self.text(self.err)
        self.assertIn(" web1.example.com 2001:db8::10-->2001:db8::7\n", log)
        self.assertIn(" web1.example.com 2001:db8::7-->2001:db8::8\n", log)
        self.assertIn(" web1.example.com 203.0.113.10-->198.51.100.7\n", log)
        self.assertIn("Warn: auto add AAAA record: db1.example.com\n", log)
        self.assertRegex(log, r"web1\.example\.com\[\d+,AAAA\]:2001:db8::10\n")
        self.assertNotIn("127.0.0.1", [r["Value"] for r in self.sim.zone(ZONE) if r["Type"] == "AAAA"])
        # Nothing was ever refused: no record was sent a value of the other family.
        self.assertEqual([r for r in self.sim.requests() if r["code"]], [])
        for action in ("UpdateDomainRecord", "AddDomainRecord"):
            for r in self.sim.requests(action):
                self.assertEqual(r["params"]["Type"] == "AAAA", ":" in r["params"]["Value"], r["params"])
        self.assertEqual({r["family"] for r in self.sim.http_requests()
                          if r["kind"] == "echo" and r["path"] == "/echo/v6"}, {6})
        self.assertEqual({r["family"] for r in self.sim.http_requests()
                          if r["kind"] == "echo" and r["path"] == "/myip.php"}, {4})

    def test_probing_goes_on_while_an_update_hangs(self):
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": "203.0.113.10"}])
        # Each attempt of the update gets no answer until its 10 s run out.
        self.sim.add_faults({"match": "UpdateDomainRecord", "kind": "hang", "count": 8})
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        status = os.path.join(folder.name, "kiro.prom")
        self.start("-nid", "web1", "-s", "1", "-status", status)
        self.wait_for("the update sent", lambda: self.sim.requests("UpdateDomainRecord"))
        probed = self.sim.echo()["count"]
        self.wait_for("four more probes while the update hangs",
                      lambda: self.sim.echo()["count"] >= probed + 4)
        self.assertEqual(len(self.sim.requests("UpdateDomainRecord")), 1)
        with open(status) as f:
            last_probe = [float(line.split()[1]) for line in f
                          if line.startswith("kiro_last_probe_success_timestamp_seconds ")]
        self.assertLess(time.time() - last_probe[0], 3, last_probe)

    def test_finds_a_node_record_beyond_the_first_page(self):
        records = [{"RR": "host%03d" % i, "Type": "A", "Value": "192.0.2.1"} for i in range(150)]
        records.insert(120, {"RR": "web1", "Type": "A", "Value": "203.0.113.10"})
        self.sim.set_zone(ZONE, records)
        self.start("-nid", "web1", "-s", "1")
        self.wait_for("the update of the record on a later page",
                      lambda: self.a_records().get("web1") == "198.51.100.7")
        self.assertEqual(self.sim.requests("AddDomainRecord"), [])
        self.assertNotIn("auto add", self.text(self.err))

    def test_trace_masks_the_key_id_and_the_secret_never_shows(self):
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": "203.0.113.10"}])
        self.start("-nid", "web1", "-s", "1", debug="x,sdk")
        self.wait_for("the update", lambda: self.a_records().get("web1") == "198.51.100.7")
        self.wait_for("the trace of the update", lambda: "UpdateDomainRecord" in self.text(self.out))
        out, err = self.text(self.out), self.text(self.err)
        self.assertNotIn("testsecret", out + err)
        self.assertNotIn("AccessKeyId=testid", out)
        self.assertIn("test****", out)
        self.assertIn("\n<\n", out)

    def test_starts_with_its_standard_streams_closed(self):
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": "203.0.113.10"}])

        def closed_streams():
            harness.end_with_parent()
            for fd in (0, 1, 2):
                os.close(fd)

        self.proc = subprocess.Popen([KIRO, "-url", self.sim.http_base + "/myip.php", "-nid", "web1",
                                      "-s", "1"], env=harness.kiro_env(self.sim),
                                     preexec_fn=closed_streams)
        self.wait_for("the update", lambda: self.a_records().get("web1") == "198.51.100.7")
        # Sockets and files opened since took none of the numbers 0 to 2.
        for fd in (0, 1, 2):
            self.assertEqual(os.readlink("/proc/%d/fd/%d" % (self.proc.pid, fd)), "/dev/null")

    def test_goes_on_while_nobody_reads_its_output(self):
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": "203.0.113.10"}])
        # Pipes that are never read: once full, a write to them would wait.
        out_r, out_w = os.pipe()
        err_r, err_w = os.pipe()
        for fd in (out_r, out_w, err_r, err_w):
            self.addCleanup(os.close, fd)
        self.sim.set_echo(body="<html>" + "x" * 60000 + "</html>")
        self.proc = harness.spawn([KIRO, "-url", self.sim.http_base + "/myip.php", "-nid", "web1",
                                   "-s", "0"], harness.kiro_env(self.sim, "sdk"), out_w, err_w)
        # Every failed probe logs a line, without pause: the pipes fill at once.
        self.wait_for("many failed probes", lambda: self.sim.echo()["count"] > 500)
        self.sim.set_echo(body="198.51.100.7")
        self.wait_for("the update", lambda: self.a_records().get("web1") == "198.51.100.7")
        self.sim.set_echo(body="198.51.100.8")
        self.wait_for("the next update", lambda: self.a_records().get("web1") == "198.51.100.8")


if __name__ == "__main__":
    KIRO = sys.argv.pop(1)
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""The operator's flags end to end: -once against the local provider simulator
on loopback, and the clean stop on SIGTERM and SIGINT. Every wait is bounded."""

import os
import signal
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
        # The service refuses the update.
        self.sim.set_echo(body="198.51.100.7", status=200)
        self.sim.add_faults({"match": "UpdateDomainRecord", "kind": "status", "status": 400,
                             "code": "Forbidden.RAM", "count": 10})
        p = self.run_once("-nid", "web1")
        self.assertEqual(p.returncode, 1)
        self.assertIn("ErrDnsUpdate", p.stderr.decode())
        self.assertEqual(self.a_records(), {"web1": "203.0.113.10"})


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

    def start(self, *args):
        self.proc = subprocess.Popen(
            [KIRO, "-url", self.sim.http_base + "/myip.php", "-nid", "web1", "-s", "600", *args],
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
        for sig, name in ((signal.SIGTERM, "SIGTERM"), (signal.SIGINT, "SIGINT")):
            with self.subTest(signal=name):
                self.err.seek(0)
                self.err.truncate()
                self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": "203.0.113.10"}])
                self.start()
                self.wait_for_update()
                self.proc.send_signal(sig)
                self.assertEqual(self.proc.wait(WAIT_SECONDS), 0)
                lines = [l for l in self.log().splitlines() if "Stop:" in l]
                self.assertEqual(len(lines), 1, self.log())
                self.assertTrue(lines[0].endswith(" Stop: " + name), lines[0])

    def test_a_stop_deletes_a_partial_download(self):
        scratch = os.path.join(self.dir.name, "down.tmp")
        with open(scratch, "wb") as f:
            f.write(b"kiro bu")
        self.start("-u")
        self.wait_for_update()
        self.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.proc.wait(WAIT_SECONDS), 0)
        self.assertFalse(os.path.exists(scratch))
        self.assertIn("Stop: SIGTERM", self.log())


if __name__ == "__main__":
    KIRO = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""Many node codes end to end against the local provider simulator: the agent
keeps tens and hundreds of records right within a bound of their own, one
record that the service refuses holds no other back, and one -once round keeps
the request bound whatever the number of codes. Every wait is bounded."""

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
OLD = "203.0.113.10"
NEW = "198.51.100.7"


def fillers(count):
    return [{"RR": "filler%d" % i, "Type": "TXT", "Value": "x"} for i in range(count)]


def codes(count):
    return ["n%d" % i for i in range(count)]


class Agent(unittest.TestCase):
    def setUp(self):
        self.sim = harness.start_sim(ZONE)
        self.addCleanup(self.sim.stop)
        self.err = tempfile.TemporaryFile()
        self.addCleanup(self.err.close)
        self.proc = None

    def tearDown(self):
        if self.proc is not None and self.proc.poll() is None:
            harness.stop_process(self.proc)

    def start(self, nid, *args):
        self.proc = harness.spawn([KIRO, "-url", self.sim.http_base + "/myip.php", "-nid", nid,
                                   "-s", "2", *args],
                                  harness.kiro_env(self.sim), stdout=subprocess.DEVNULL,
                                  stderr=self.err)

    def log(self):
        self.err.seek(0)
        return self.err.read().decode("utf-8", "replace")

    def wrong(self, names, value):
        held = {r["RR"]: r["Value"] for r in self.sim.zone(ZONE) if r["Type"] == "A"}
        return [n for n in names if held.get(n) != value]

    def wait_until_right(self, names, value, seconds):
        """Seconds until every record of names holds value; fails past the bound."""
        began = time.monotonic()
        while time.monotonic() - began < seconds:
            if not self.wrong(names, value):
                return time.monotonic() - began
            self.assertIsNone(self.proc.poll(), "kiro ended early:\n" + self.log()[-3000:])
            time.sleep(0.25)
        self.fail("%d records not at %s after %d s; log tail:\n%s"
                  % (len(self.wrong(names, value)), value, seconds, self.log()[-3000:]))

    def test_sixty_codes_in_a_zone_of_210_records_are_right_and_follow_a_change(self):
        names = codes(60)
        # Fifty stale records spread over the pages, ten missing.
        self.sim.set_zone(ZONE, fillers(150) + [{"RR": n, "Type": "A", "Value": OLD}
                                                for n in names[:50]])
        self.sim.set_echo(body=NEW)
        self.start(",".join(names))
        self.wait_until_right(names, NEW, 60)
        self.sim.set_echo(body="198.51.100.8")
        self.wait_until_right(names, "198.51.100.8", 30)
        # Nothing but node records was touched, and nothing was made twice.
        zone = self.sim.zone(ZONE)
        self.assertEqual(len(zone), 210)
        self.assertEqual(sorted(r["RR"] for r in zone if r["Type"] == "A"), sorted(names))

    def test_a_record_whose_lookup_is_refused_holds_no_other_back(self):
        # A zone of many pages and few codes: each code is looked up by name.
        self.sim.set_zone(ZONE, fillers(450) + [{"RR": n, "Type": "A", "Value": OLD}
                                                for n in ("web1", "bad", "web3")])
        self.sim.set_echo(body=NEW)
        self.sim.add_faults({"match": "DescribeSubDomainRecords",
                             "params": {"SubDomain": "bad." + ZONE}, "kind": "status",
                             "status": 403, "code": "Forbidden.RAM",
                             "message": "User not authorized to operate on the specified resource.",
                             "count": 100000})
        with tempfile.TemporaryDirectory() as folder:
            status = os.path.join(folder, "kiro.prom")
            self.start("web1,bad,web3", "-status", status)
            self.wait_until_right(["web1", "web3"], NEW, 30)
            self.assertEqual(self.wrong(["bad"], OLD), [])
            log = self.log()
            self.assertIn(" ErrDnsQuery bad.example.com SDK.ServerError", log)
            self.assertIn("web1.example.com %s-->%s" % (OLD, NEW), log)
            with open(status) as f:
                text = f.read()
            self.assertIn('kiro_record_current{record="bad.example.com",type="A"} 0\n', text)
            self.assertIn('kiro_record_current{record="web1.example.com",type="A"} 1\n', text)
            self.assertIn('kiro_record_error_info{record="bad.example.com",type="A",'
                          'action="DescribeSubDomainRecords",code="Forbidden.RAM"} 1\n', text)
            # No pass found every record, so none is called a success.
            self.assertIn("\nkiro_last_pass_success_timestamp_seconds 0.000\n", text)

    def test_two_hundred_codes_are_right_within_three_minutes(self):
        names = codes(200)
        self.sim.set_zone(ZONE, fillers(60) + [{"RR": n, "Type": "A", "Value": OLD}
                                               for n in names[:150]])
        self.sim.set_echo(body=NEW)
        self.start(",".join(names))
        self.wait_until_right(names, NEW, 180)
        self.assertEqual(len(self.sim.zone(ZONE)), 260)


class Once(unittest.TestCase):
    def setUp(self):
        self.sim = harness.start_sim(ZONE)
        self.addCleanup(self.sim.stop)

    def test_a_round_whose_updates_fail_keeps_the_request_bound(self):
        names = codes(60)
        self.sim.set_zone(ZONE, [{"RR": n, "Type": "A", "Value": OLD} for n in names])
        self.sim.set_echo(body=NEW)
        self.sim.add_faults({"match": "UpdateDomainRecord", "kind": "status", "status": 500,
                             "count": 100000})
        began = time.monotonic()
        p = subprocess.run([KIRO, "-once", "-url", self.sim.http_base + "/myip.php",
                            "-nid", ",".join(names)],
                           env=harness.kiro_env(self.sim), capture_output=True, timeout=120)
        took = time.monotonic() - began
        self.assertEqual(p.returncode, 1, p.stderr.decode()[-3000:])
        sent = [r for r in self.sim.requests() if r["action"] != "DescribeEndpoints"]
        # The listing, the first update's first attempt, then at most the
        # bound's burst of 20 before the round gives up.
        self.assertLessEqual(len(sent), 22, [r["action"] for r in sent])
        self.assertLess(took, 30)
        self.assertIn("SDK.RequestBound", p.stderr.decode())


if __name__ == "__main__":
    KIRO = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

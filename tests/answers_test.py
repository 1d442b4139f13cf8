#!/usr/bin/env python3
"""The service's everyday answers end to end, one -once round each against the
local provider simulator: a locked record, a conflict with a CNAME, a busy
record, and the refusals only the operator can mend, each told once with what
to do. Every wait is bounded."""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import harness  # noqa: E402

KIRO = None
ZONE = "example.com"
OLD = "203.0.113.10"
NEW = "198.51.100.7"
PERMISSION_HINT = ("Access key: the key lacks a DNS permission; grant it the actions "
                   "alidns:DescribeDomainRecords, alidns:DescribeSubDomainRecords, "
                   "alidns:AddDomainRecord and alidns:UpdateDomainRecord")


class Answers(unittest.TestCase):
    def setUp(self):
        self.sim = harness.start_sim(ZONE)
        self.addCleanup(self.sim.stop)
        self.sim.set_echo(body=NEW)

    def run_once(self, nid, *args):
        return subprocess.run([KIRO, "-once", "-url", self.sim.http_base + "/myip.php",
                               "-nid", nid, *args],
                              env=harness.kiro_env(self.sim), capture_output=True, timeout=60)

    def updates(self):
        return [r for r in self.sim.requests() if r["action"] == "UpdateDomainRecord"]

    def test_a_locked_record_is_never_sent_and_is_told_once(self):
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": OLD, "Locked": True},
                                 {"RR": "web2", "Type": "A", "Value": OLD}])
        p = self.run_once("web1,web2")
        err = p.stderr.decode()
        self.assertEqual(p.returncode, 1, err)
        self.assertEqual([u["params"]["RR"] for u in self.updates()], ["web2"])
        self.assertEqual(err.count("web1.example.com is locked at the DNS service: "
                                   "left as it is until it is unlocked"), 1, err)

    def test_a_cname_in_the_way_is_one_line_naming_the_record(self):
        self.sim.set_zone(ZONE, [{"RR": "web2", "Type": "CNAME", "Value": "web1." + ZONE}])
        p = self.run_once("web2")
        err = p.stderr.decode()
        self.assertEqual(p.returncode, 1, err)
        lines = [l for l in err.splitlines() if "web2.example.com" in l]
        self.assertEqual(len(lines), 1, err)
        self.assertIn("请联系管理员添加A记录: web2.example.com", lines[0])
        self.assertIn("ErrorCode: DomainRecordConflict", err)

    def test_a_busy_record_is_sent_again(self):
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": OLD}])
        self.sim.add_faults({"match": "UpdateDomainRecord", "kind": "status", "status": 400,
                             "code": "LastOperationNotFinished",
                             "message": "Last operation does not finished, please try again later.",
                             "count": 2})
        p = self.run_once("web1")
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        self.assertEqual(len(self.updates()), 3)
        self.assertEqual({r["RR"]: r["Value"] for r in self.sim.zone(ZONE)}, {"web1": NEW})

    def test_a_refusal_only_the_operator_can_mend_says_what_to_do_once(self):
        self.sim.set_zone(ZONE, [{"RR": n, "Type": "A", "Value": OLD} for n in ("web1", "web2")])
        self.sim.settings(denied_actions=["UpdateDomainRecord"])
        with tempfile.TemporaryDirectory() as folder:
            status = os.path.join(folder, "kiro.prom")
            p = self.run_once("web1,web2", "-status", status)
            with open(status) as f:
                text = f.read()
        err = p.stderr.decode()
        self.assertEqual(p.returncode, 1, err)
        self.assertEqual(err.count("ErrDnsUpdate SDK.ServerError"), 2, err)
        self.assertEqual(err.count(PERMISSION_HINT), 1, err)
        self.assertIn('kiro_record_error_info{record="web1.example.com",type="A",'
                      'action="UpdateDomainRecord",code="Forbidden.RAM"} 1\n', text)

    def test_a_zone_of_another_account_says_so(self):
        self.sim.settings(foreign_zones=[ZONE])
        p = self.run_once("web1")
        err = p.stderr.decode()
        self.assertEqual(p.returncode, 1, err)
        self.assertIn("ErrorCode: IncorrectDomainUser", err)
        self.assertIn("Zone: example.com is not in the account of this access key", err)


if __name__ == "__main__":
    KIRO = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

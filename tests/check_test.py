#!/usr/bin/env python3
"""-check end to end against the local provider simulator: the plan's exact
lines for a zone with records to create, update and leave, every fault a new
user meets (no key pair, a key without the DNS actions, a disabled key, a zone
of another account, an echo that answers no address, a clock hours off, a
locked record, a CNAME in the way, a refused lookup, an update server), the
exit statuses, that nothing is changed or written, the DEBUG=sdk trace, and
the bound on a round with many node codes and a failing or hanging service.
Every wait is bounded."""

import email.utils
import os
import re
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
NEW6 = "2001:db8::7"
READ_ONLY = ("check: read-only: nothing is created or changed; permission to create and update "
             "records is not tested")
PROCEEDS = "check: a run could proceed"
FAILS = "check: a run would fail"
PERMISSION = ("fault Access key: the key lacks a DNS permission; grant it the actions "
              "alidns:DescribeDomainRecords, alidns:DescribeSubDomainRecords, "
              "alidns:AddDomainRecord and alidns:UpdateDomainRecord")
KEY_PAIR = ("fault Access key: the key pair is wrong or disabled; enable the key, or give an "
            "enabled pair in ALIBABA_CLOUD_ACCESS_KEY_ID and ALIBABA_CLOUD_ACCESS_KEY_SECRET (or "
            "the file named in KIRO_CREDENTIALS_FILE) and restart kiro")
ZONE_FAULT = ("fault Zone: example.com is not in the account of this access key; use a key pair "
              "of the account that holds it, or build kiro for a zone of this account "
              "(KIRO_DOMAIN)")
NO_RELEASE_KEY = ("fault update: no release key built in: -u never installs anything; build "
                  "kiro with KIRO_UPDATE_PUBKEY, or leave -u out")
READS = {"DescribeEndpoints", "DescribeDomainRecords", "DescribeSubDomainRecords"}
# What a self-update would leave in the executable's folder.
UPDATE_FILES = ("down.tmp", "kiroagt-update.lock", "kiroagt-update.sh")
CLOCK = re.compile(r"^clock (-?\d+) s$")


def fillers(count):
    return [{"RR": "filler%d" % i, "Type": "TXT", "Value": "x"} for i in range(count)]


class Check(unittest.TestCase):
    def setUp(self):
        self.sim = harness.start_sim(ZONE)
        self.addCleanup(self.sim.stop)
        self.sim.set_echo(body=NEW)
        self.echo = self.sim.http_base + "/myip.php"

    def run_check(self, nid, *args, urls=None, env=None, timeout=90):
        """kiro -check in an empty folder with -status in it and -u; gives the exit status,
        the plan (standard output after the banner, trace lines left out) and the log. The
        folder must stay empty, the executable's folder must gain no update file, and the
        service must see reads only."""
        env = env if env is not None else self.env()
        with tempfile.TemporaryDirectory() as folder:
            status_file = os.path.join(folder, "kiro.prom")
            command = [KIRO, "-check", "-nid", nid, "-url", urls or self.echo, "-status",
                       status_file, "-u", *args]
            p = subprocess.run(command, env=env, cwd=folder, capture_output=True,
                               timeout=timeout)
            self.assertEqual(os.listdir(folder), [], "-check wrote into its folder")
        for name in UPDATE_FILES:
            self.assertFalse(os.path.exists(os.path.join(os.path.dirname(KIRO), name)), name)
        actions = {r["action"] for r in self.sim.requests()}
        self.assertLessEqual(actions, READS)
        self.assertTrue(all(r["method"] == "HEAD" for r in self.sim.http_requests()
                            if r["kind"] == "update"), self.sim.http_requests())
        out = p.stdout.decode()
        lines = out.splitlines()
        self.assertRegex(lines[0], r"^kiro \S+ \d{10} linux amd64 example\.com$")
        plan = [l for l in lines[1:]
                if re.match(r"^(check: |(echo6?|endpoint|clock|record|update|fault) )", l)]
        return p.returncode, plan, p.stderr.decode()

    def env(self, debug=None):
        env = harness.kiro_env(self.sim, debug=debug)
        env["KIRO_UPDATE_HOST"] = self.sim.http_base[len("http://"):]
        return env

    def update_url(self):
        return self.sim.http_base + "/soft/files/kiro-linux-amd64"

    def head(self, plan, update=True):
        """The plan's lines up to the records: the echo, the endpoint and the clock."""
        self.assertEqual(plan[0], READ_ONLY)
        self.assertEqual(plan[1], "echo %s %s" % (self.echo, NEW))
        self.assertEqual(plan[2], "endpoint " + self.sim.api_host)
        self.assertRegex(plan[3], CLOCK)
        return plan[4:]

    def test_a_plan_with_records_to_create_update_and_leave_changes_nothing(self):
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": OLD},
                                 {"RR": "db1", "Type": "TXT", "Value": "v=spf1 -all"},
                                 {"RR": "cur", "Type": "A", "Value": NEW},
                                 {"RR": "other", "Type": "A", "Value": OLD}])
        before = self.sim.zone(ZONE)
        newer = int(time.time()) + 3600
        self.sim.put_update_file("kiro-linux-amd64", b"a newer build", last_modified=newer,
                                 sig=b"not a signature")
        status, plan, err = self.run_check("web1,db1,cur")
        self.assertEqual(status, 0, err)
        self.assertEqual(self.head(plan), [
            "record web1.example.com A update %s -> %s" % (OLD, NEW),
            "record db1.example.com A create " + NEW,
            "record cur.example.com A current " + NEW,
            "update %s newer: Last-Modified %s; not fetched: no release key built in"
            % (self.update_url(), email.utils.formatdate(newer, usegmt=True)),
            NO_RELEASE_KEY,
            PROCEEDS])
        self.assertEqual(self.sim.zone(ZONE), before)
        self.assertEqual([r["action"] for r in self.sim.requests()],
                         ["DescribeEndpoints", "DescribeDomainRecords"])
        # The log keeps its usual lines.
        self.assertIn("%s %s\n" % (self.echo, NEW), err)
        self.assertIn("web1.example.com[", err)

    def test_dual_stack_plans_the_aaaa_records_too(self):
        if self.sim.http6_base is None:
            self.skipTest("no IPv6 loopback address")
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": OLD},
                                 {"RR": "web1", "Type": "AAAA", "Value": "2001:db8::10"}])
        echo6 = self.sim.http6_base + "/myip.php"
        status, plan, err = self.run_check("web1,db1", "-url6", echo6)
        self.assertEqual(status, 0, err)
        self.assertEqual(plan[2], "echo6 %s %s" % (echo6, NEW6))
        self.assertEqual([l for l in plan if l.startswith("record ")], [
            "record web1.example.com A update %s -> %s" % (OLD, NEW),
            "record web1.example.com AAAA update 2001:db8::10 -> " + NEW6,
            "record db1.example.com A create " + NEW,
            "record db1.example.com AAAA create " + NEW6])

    def test_without_a_key_pair_the_echo_is_still_asked_and_the_run_would_fail(self):
        env = self.env()
        del env["ALIBABA_CLOUD_ACCESS_KEY_ID"], env["ALIBABA_CLOUD_ACCESS_KEY_SECRET"]
        with tempfile.TemporaryDirectory() as folder:
            shared = os.path.join(folder, "credentials")
            with open(shared, "w") as f:
                f.write("access_key_id=testid\naccess_key_secret=testsecret\n")
            os.chmod(shared, 0o644)
            cases = [
                ({}, "fault no access key pair: set ALIBABA_CLOUD_ACCESS_KEY_ID and "
                     "ALIBABA_CLOUD_ACCESS_KEY_SECRET, or name a credentials file in "
                     "KIRO_CREDENTIALS_FILE"),
                ({"KIRO_CREDENTIALS_FILE": shared},
                 "fault the credentials file %s may be read by group or others; allow only its "
                 "owner (chmod 600)" % shared),
            ]
            for extra, fault in cases:
                with self.subTest(fault=fault):
                    status, plan, err = self.run_check("web1", env=dict(env, **extra))
                    self.assertEqual(status, 1, err)
                    self.assertEqual(plan, [
                        READ_ONLY,
                        "echo %s %s" % (self.echo, NEW),
                        "endpoint not asked: no usable access key pair",
                        "clock not measured",
                        "record web1.example.com A cannot: no usable access key pair",
                        "update %s failed: status 404" % self.update_url(),
                        fault,
                        NO_RELEASE_KEY,
                        "fault update: %s gave no usable answer: check KIRO_UPDATE_HOST and the "
                        "update server" % self.update_url(),
                        FAILS])
        self.assertEqual(self.sim.requests(), [])

    def test_refusals_only_the_operator_can_mend_say_what_to_do(self):
        cases = [
            ("a key without the DNS actions", {"denied_actions": ["DescribeDomainRecords"]},
             "Forbidden.RAM", PERMISSION),
            ("a disabled key", {"disabled_keys": [harness.KEY_ID]},
             "InvalidAccessKeyId.Inactive", KEY_PAIR),
            ("a zone of another account", {"foreign_zones": [ZONE]}, "IncorrectDomainUser",
             ZONE_FAULT),
        ]
        for what, settings, code, fault in cases:
            with self.subTest(what):
                self.sim.control("POST", "/control/reset")
                self.sim.set_echo(body=NEW)
                self.sim.settings(**settings)
                status, plan, err = self.run_check("web1")
                self.assertEqual(status, 1, err)
                records = [l for l in plan if l.startswith(("record ", "fault "))]
                self.assertEqual(records, [
                    "record web1.example.com A cannot: the zone could not be listed (%s)" % code,
                    fault, NO_RELEASE_KEY,
                    "fault update: %s gave no usable answer: check KIRO_UPDATE_HOST and the "
                    "update server" % self.update_url()])
                self.assertEqual(plan[-1], FAILS)
                self.assertIn("ErrorCode: " + code, err)

    def test_an_echo_that_answers_no_address(self):
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": OLD}])
        # One URL of the ring fails, another answers: a run goes on with it.
        # A URL's user information never shows.
        missing = self.sim.http_base.replace("://", "://alice:S3cretPw@") + "/nothere"
        shown = self.sim.http_base.replace("://", "://***@") + "/nothere"
        status, plan, err = self.run_check("web1", urls=missing + "," + self.echo)
        self.assertEqual(status, 0, err)
        self.assertEqual(plan[1:3], ["echo %s failed: StatusCode=404" % shown,
                                     "echo %s %s" % (self.echo, NEW)])
        self.assertIn("fault echo %s answers status 404, not an address: check the URL" % shown,
                      plan)
        self.assertEqual(plan[-1], PROCEEDS)
        self.assertNotIn("S3cretPw", "\n".join(plan) + err)

        # An HTML page from every URL: nothing to set.
        self.sim.set_echo(body="<html><body>Your IP</body></html>")
        status, plan, err = self.run_check("web1")
        self.assertEqual(status, 1, err)
        self.assertEqual(plan[1], "echo %s failed: InvalidIp:<html><body>Your IP</body></html>"
                         % self.echo)
        self.assertIn("record web1.example.com A cannot: no IPv4 address from -url", plan)
        self.assertIn("fault echo %s answers no public address of its family: use an echo URL "
                      "that answers with the bare address" % self.echo, plan)
        self.assertIn("fault no URL of -url answered an IPv4 address: a run has none to set; "
                      "give -url an echo URL that answers with this machine's public IPv4 "
                      "address", plan)
        self.assertEqual(plan[-1], FAILS)

    def test_a_clock_hours_off_is_told_and_corrected_for(self):
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": NEW}])
        self.sim.settings(clock_offset=7200)
        status, plan, err = self.run_check("web1")
        self.assertEqual(status, 0, err)
        offset = int(CLOCK.match(plan[3]).group(1))
        self.assertLessEqual(abs(offset - 7200), 1, plan[3])
        self.assertIn("fault clock: this machine's clock is %d s behind the DNS service's: kiro "
                      "stamps its requests with the service's time, so a run proceeds; set the "
                      "clock right (NTP)" % offset, plan)
        self.assertIn("record web1.example.com A current " + NEW, plan)
        self.assertIn("Clock: the local clock is", err)

    def test_records_a_run_cannot_keep(self):
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": OLD, "Locked": True},
                                 {"RR": "www", "Type": "CNAME", "Value": "web1." + ZONE}])
        status, plan, err = self.run_check("web1,www")
        self.assertEqual(status, 0, err)
        self.assertEqual(self.head(plan)[:2], [
            "record web1.example.com A cannot: locked at the DNS service, holding " + OLD,
            "record www.example.com A cannot: the name holds a CNAME record"])
        self.assertIn("fault web1.example.com A is locked at the DNS service: a run leaves it as "
                      "it is; unlock it (or its zone) in the DNS console", plan)
        self.assertIn("fault www.example.com holds a CNAME record, which no A or AAAA record may "
                      "sit beside: remove the CNAME, or give the node another code", plan)

        # In a zone larger than a page, a lookup refused for one record names its code.
        self.sim.set_zone(ZONE, fillers(450) + [{"RR": "web1", "Type": "A", "Value": OLD}])
        self.sim.add_faults({"match": "DescribeSubDomainRecords",
                             "params": {"SubDomain": "bad." + ZONE}, "kind": "status",
                             "status": 500, "count": 1000})
        status, plan, err = self.run_check("web1,bad")
        self.assertEqual(status, 1, err)
        self.assertEqual([l for l in plan if l.startswith("record ")], [
            "record web1.example.com A update %s -> %s" % (OLD, NEW),
            "record bad.example.com A cannot: its lookup failed (InternalError)"])
        self.assertIn("fault the lookup of bad.example.com failed (InternalError): the DNS "
                      "service refused it; the log shows its answer", plan)
        self.assertIn("ErrDnsQuery bad.example.com", err)

    def test_the_sdk_trace_shows_every_request(self):
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": OLD}])
        p = subprocess.run([KIRO, "-check", "-nid", "web1", "-url", self.echo],
                           env=self.env(debug="sdk"), capture_output=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        out = p.stdout.decode()
        sent = re.findall(r"^> (?:GET|POST) /\?.*[?&]Action=(\w+)", out, re.M)
        self.assertEqual(sent, [r["action"] for r in self.sim.requests()])
        self.assertEqual(sent, ["DescribeEndpoints", "DescribeDomainRecords"])
        self.assertIn("resolve endpoint with", out)
        self.assertIn("\nrecord web1.example.com A update %s -> %s\n" % (OLD, NEW), out)
        self.assertTrue(out.endswith("\n" + PROCEEDS + "\n"), out[-200:])
        self.assertNotIn(harness.SECRET, out + p.stderr.decode())

    def test_many_node_codes_and_a_failing_service_keep_the_bound(self):
        codes = ["n%d" % i for i in range(60)]
        # More pages than codes: each code is looked up by name.
        self.sim.set_zone(ZONE, fillers(6200))
        self.sim.add_faults({"match": "DescribeSubDomainRecords", "kind": "status",
                             "status": 500, "count": 100000})
        began = time.monotonic()
        status, plan, err = self.run_check(",".join(codes))
        took = time.monotonic() - began
        self.assertEqual(status, 1, err)
        sent = [r for r in self.sim.requests() if r["action"] != "DescribeEndpoints"]
        # The listing, the first lookup's first attempt, then at most the
        # bound's burst of 20 before the round gives up.
        self.assertLessEqual(len(sent), 22, [r["action"] for r in sent])
        self.assertLess(took, 30)
        self.assertEqual(len([l for l in plan if " A cannot: its lookup failed (" in l]), 60)
        self.assertIn("SDK.RequestBound", "\n".join(plan))

    def test_many_node_codes_and_a_hanging_service_end_within_one_call(self):
        codes = ["n%d" % i for i in range(60)]
        self.sim.set_zone(ZONE, fillers(6200))
        self.sim.add_faults({"match": "DescribeSubDomainRecords", "kind": "hang",
                             "count": 100000})
        began = time.monotonic()
        status, plan, err = self.run_check(",".join(codes), timeout=120)
        took = time.monotonic() - began
        self.assertEqual(status, 1, err)
        # One lookup's four attempts of at most 10 s each, then no more.
        self.assertEqual(len(self.sim.requests("DescribeSubDomainRecords")), 4)
        self.assertLess(took, 60)
        self.assertEqual(len([l for l in plan if "its lookup failed (SDK.TimeoutError)" in l]), 60)


if __name__ == "__main__":
    KIRO = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

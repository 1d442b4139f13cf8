#!/usr/bin/env python3
"""Notifications end to end: kiro with -hook and -webhook against the local
provider simulator, whose webhook receiver keeps every POST, and a hook script
that keeps its environment. Scripted events: records created and updated, an
address change, a refused update and its recovery, refusals only the operator
can mend, a receiver that fails. Every wait is bounded."""

import json
import os
import stat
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
TOKEN = "T0K3N-s3cret"

# Keeps the whole environment of each run, NUL-separated, in a file of its
# own in $HOOK_DIR, numbered in the order of the runs.
HOOK_SCRIPT = """#!/bin/sh
n=$(ls "$HOOK_DIR" | wc -l)
env -0 > "$HOOK_DIR/run-$(printf %04d "$n")"
"""


class Notify(unittest.TestCase):
    def setUp(self):
        self.sim = harness.start_sim(ZONE)
        self.addCleanup(self.sim.stop)
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.dir = folder.name
        self.hook = os.path.join(self.dir, "on event.sh")  # a blank in the name
        with open(self.hook, "w") as f:
            f.write(HOOK_SCRIPT)
        os.chmod(self.hook, stat.S_IRWXU)
        self.hook_dir = os.path.join(self.dir, "runs")
        os.mkdir(self.hook_dir)
        self.webhook = self.sim.http_base + "/webhook/" + TOKEN + "?key=" + TOKEN
        self.err = tempfile.TemporaryFile()
        self.addCleanup(self.err.close)
        self.proc = None

    def tearDown(self):
        if self.proc is not None:
            harness.stop_process(self.proc)

    def env(self, **extra):
        env = harness.kiro_env(self.sim)
        env["HOOK_DIR"] = self.hook_dir
        env.update(extra)
        return env

    def start(self, *args, **env):
        self.proc = harness.spawn([KIRO, "-url", self.sim.http_base + "/myip.php", *args],
                                  self.env(**env), subprocess.DEVNULL, self.err)

    def run_once(self, *args, **env):
        return subprocess.run([KIRO, "-once", "-url", self.sim.http_base + "/myip.php", *args],
                              env=self.env(**env), capture_output=True, timeout=WAIT_SECONDS * 3)

    @staticmethod
    def read(path):
        with open(path) as f:
            return f.read()

    def log(self):
        self.err.seek(0)
        return self.err.read().decode("utf-8", "replace")

    def posted(self):
        return [json.loads(p["body"]) for p in self.sim.webhooks()]

    def hook_runs(self):
        """Each run of the hook: its environment as a dict."""
        runs = []
        for name in sorted(os.listdir(self.hook_dir)):
            with open(os.path.join(self.hook_dir, name), "rb") as f:
                items = f.read().decode("utf-8").split("\0")
            runs.append(dict(item.split("=", 1) for item in items if "=" in item))
        return runs

    def wait_for(self, what, predicate):
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            if predicate():
                return
            if self.proc is not None:
                self.assertIsNone(self.proc.poll(), "kiro ended early:\n" + self.log())
            time.sleep(0.1)
        self.fail("timed out waiting for %s; log:\n%s" % (what, self.log()))

    @staticmethod
    def summary(events):
        return [(e["event"], e["record"], e["type"], e["old"], e["new"]) for e in events]

    def test_changes_trouble_and_recovery_reach_the_hook_and_the_webhook(self):
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": "203.0.113.10"}])
        self.sim.set_echo(body="198.51.100.7\n")
        status = os.path.join(self.dir, "kiro.prom")
        self.start("-nid", "web1,web2", "-s", "1", "-status", status, "-hook", self.hook,
                   "-webhook", self.webhook)
        first = [("created", "web2.example.com", "A", "", "127.0.0.1"),
                 ("updated", "web1.example.com", "A", "203.0.113.10", "198.51.100.7"),
                 ("updated", "web2.example.com", "A", "127.0.0.1", "198.51.100.7")]
        self.wait_for("the first three events",
                      lambda: sorted(self.summary(self.posted())) == sorted(first))
        # The service refuses an update once; the record recovers at the retry.
        self.sim.add_faults({"match": "UpdateDomainRecord", "kind": "status", "status": 400,
                             "code": "InvalidParameter", "message": "refused once",
                             "params": {"RR": "web1"}, "count": 1})
        self.sim.set_echo(body="198.51.100.8\n")
        self.wait_for("failing, updated and recovered",
                      lambda: ("recovered", "web1.example.com", "A", "", "198.51.100.8")
                      in self.summary(self.posted()))
        posts = self.posted()
        later = self.summary(posts[3:])
        self.assertEqual(later[0], ("failing", "web1.example.com", "A", "", "198.51.100.8"))
        self.assertIn(("updated", "web1.example.com", "A", "198.51.100.7", "198.51.100.8"), later)
        self.assertIn(("updated", "web2.example.com", "A", "198.51.100.7", "198.51.100.8"), later)
        self.assertEqual([e["event"] for e in posts].count("failing"), 1)
        failing = posts[3]
        self.assertIn("InvalidParameter", failing["error"])
        self.assertIn("web1.example.com", failing["text"])
        for e in posts:
            self.assertRegex(e["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        for p in self.sim.webhooks():
            self.assertIn(["Content-Type", "application/json"], p["headers"])

        # The hook saw the same events, in the same order, with the fields
        # and without the key pair.
        self.wait_for("the hook's runs", lambda: len(self.hook_runs()) == len(posts))
        runs = self.hook_runs()
        self.assertEqual([(r["KIRO_EVENT"], r["KIRO_RECORD"], r["KIRO_TYPE"], r["KIRO_OLD"],
                           r["KIRO_NEW"]) for r in runs], self.summary(posts))
        self.assertEqual(runs[0]["KIRO_TIME"], posts[0]["time"])
        self.assertEqual(runs[3]["KIRO_ERROR"], posts[3]["error"])
        self.assertEqual(runs[3]["KIRO_TEXT"], posts[3]["text"])
        for run in runs:
            for withheld in ("ALIBABA_CLOUD_ACCESS_KEY_ID", "ALIBABA_CLOUD_ACCESS_KEY_SECRET",
                             "KIRO_CREDENTIALS_FILE"):
                self.assertNotIn(withheld, run)
            self.assertEqual(run["HOOK_DIR"], self.hook_dir)  # the rest is kiro's own
            self.assertNotIn(harness.SECRET, run.values())

        # The webhook's token shows nowhere in the log; the status file counts.
        self.assertNotIn(TOKEN, self.log())
        self.wait_for("the counts", lambda: 'kiro_notifications_delivered_total{channel="webhook"} %d\n'
                      % len(posts) in self.read(status))
        text = self.read(status)
        self.assertIn('kiro_notifications_delivered_total{channel="hook"} %d\n' % len(posts), text)
        self.assertIn('kiro_notifications_failed_total{channel="webhook"} 0\n', text)

    def test_a_hook_that_hangs_never_holds_the_agent_up(self):
        with open(self.hook, "w") as f:
            f.write("#!/bin/sh\nexec sleep 40\n")
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": "203.0.113.10"}])
        self.sim.set_echo(body="198.51.100.7\n")
        self.start("-nid", "web1,web2", "-s", "1", "-hook", self.hook)
        for address in ("198.51.100.7", "198.51.100.8", "198.51.100.9"):
            self.sim.set_echo(body=address + "\n")
            self.wait_for("both records at " + address, lambda: {
                r["RR"]: r["Value"] for r in self.sim.zone(ZONE) if r["Type"] == "A"}
                == {"web1": address, "web2": address})

    def test_a_template_shapes_the_body_for_a_chat_service(self):
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": "203.0.113.10"}])
        self.sim.set_echo(body="198.51.100.7\n")
        p = self.run_once("-nid", "web1", "-webhook", self.webhook,
                          KIRO_WEBHOOK_BODY='{"content": "{text} ({event}, {old} -> {new})"}',
                          KIRO_WEBHOOK_CONTENT_TYPE="application/x-chat+json")
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        posts = self.sim.webhooks()
        self.assertEqual(len(posts), 1)
        self.assertEqual(json.loads(posts[0]["body"]),
                         {"content": "kiro pointed the A record web1.example.com at 198.51.100.7 "
                                     "(it held 203.0.113.10) (updated, 203.0.113.10 -> 198.51.100.7)"})
        self.assertIn(["Content-Type", "application/x-chat+json"], posts[0]["headers"])
        self.assertEqual(posts[0]["path"], "/webhook/%s?key=%s" % (TOKEN, TOKEN))

    def test_once_delivers_a_refusal_before_it_exits(self):
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": "203.0.113.10"}])
        self.sim.set_echo(body="198.51.100.7\n")
        self.sim.settings(denied_actions=["UpdateDomainRecord"])
        p = self.run_once("-nid", "web1", "-hook", self.hook, "-webhook", self.webhook)
        self.assertEqual(p.returncode, 1, p.stderr.decode())
        events = [e["event"] for e in self.posted()]
        self.assertEqual(events, ["failing", "refused"])
        self.assertEqual([r["KIRO_EVENT"] for r in self.hook_runs()], events)
        refused = self.posted()[1]
        self.assertTrue(refused["text"].startswith("Access key: the key lacks a DNS permission"),
                        refused["text"])

    def test_a_receiver_that_fails_is_tried_three_times_then_logged_without_its_token(self):
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": "203.0.113.10"}])
        self.sim.set_echo(body="198.51.100.7\n")
        self.sim.add_faults({"match": "webhook", "kind": "status", "status": 503, "count": 3})
        status = os.path.join(self.dir, "kiro.prom")
        p = self.run_once("-nid", "web1", "-webhook", self.webhook, "-status", status)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        self.assertEqual([w["fault"] for w in self.sim.webhooks()], ["status"] * 3)
        err = p.stderr.decode()
        self.assertIn(" notify: webhook http://127.0.0.1 did not take the updated event "
                      "(status 503); dropped after 3 tries\n", err)
        self.assertNotIn(TOKEN, err)
        text = self.read(status)
        self.assertIn('kiro_notifications_failed_total{channel="webhook"} 1\n', text)
        self.assertIn('kiro_notifications_delivered_total{channel="webhook"} 0\n', text)

    def test_check_delivers_nothing(self):
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": "203.0.113.10"}])
        self.sim.set_echo(body="198.51.100.7\n")
        p = subprocess.run([KIRO, "-check", "-url", self.sim.http_base + "/myip.php", "-nid",
                            "web1,web2", "-hook", self.hook, "-webhook", self.webhook],
                           env=self.env(), capture_output=True, timeout=WAIT_SECONDS)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        self.assertEqual(self.sim.webhooks(), [])
        self.assertEqual(self.hook_runs(), [])

    def test_a_webhook_that_is_no_http_url_is_a_malformed_command_line(self):
        for url in ("ftp://hooks.example.com/x", "hooks.example.com/" + TOKEN):
            p = subprocess.run([KIRO, "-nid", "web1", "-webhook", url], env=self.env(),
                               capture_output=True, timeout=WAIT_SECONDS)
            self.assertEqual(p.returncode, 2, url)
            self.assertTrue(p.stderr.decode().startswith("invalid URL for flag -webhook: "),
                            p.stderr.decode())
            self.assertNotIn(TOKEN, p.stderr.decode())


if __name__ == "__main__":
    KIRO = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)

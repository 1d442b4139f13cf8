"""End-to-end tests of a new build's probation: kiro with -u under a POSIX
supervisor (a loop that starts the executable again 0.1 s after each exit),
against the local simulator's API and update file server.

The kiro under test must carry the release key whose private half is given
as the second argument (a PEM file): build/kiro_signed and build/test-release-key.pem.
A new build is the kiro executable with bytes appended (it runs as before but
is another file), signed with that key.
"""

import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import harness  # noqa: E402

KIRO = None
RELEASE_KEY = None
ZONE = "example.com"
UPDATE_NAME = "kiro-linux-amd64"
WAIT_SECONDS = 60


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, capture_output=True, check=True,
                          timeout=30).stdout


def carries_release_key(kiro, pem):
    """True when kiro was built with the public half of pem."""
    if not pem or not os.path.exists(pem):
        return False
    der = openssl("ec", "-in", pem, "-pubout", "-outform", "DER")
    with open(kiro, "rb") as f:
        return base64.b64encode(der) in f.read()


def sign(content):
    with tempfile.NamedTemporaryFile() as f:
        f.write(content)
        f.flush()
        return openssl("dgst", "-sha256", "-sign", RELEASE_KEY, f.name)


class Supervisor:
    """Starts `exe` again 0.1 s after each exit, with the environment env_for()
    gives at that start, until stopped; every run's log goes to one file."""

    def __init__(self, exe, args, env_for, log):
        self.exe, self.args, self.env_for, self.log = exe, args, env_for, log
        self.statuses = []
        self.proc = None
        self.stopping = threading.Event()
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def loop(self):
        while not self.stopping.is_set():
            with self.lock:
                if self.stopping.is_set():
                    return
                self.proc = harness.spawn([self.exe, *self.args], self.env_for(),
                                          stdout=subprocess.DEVNULL, stderr=self.log)
            self.statuses.append(self.proc.wait())
            time.sleep(0.1)

    def stop(self):
        with self.lock:
            self.stopping.set()
            if self.proc is not None:
                harness.stop_process(self.proc)
        self.thread.join(WAIT_SECONDS)


class Probation(unittest.TestCase):
    def setUp(self):
        self.assertTrue(carries_release_key(KIRO, RELEASE_KEY),
                        "%s does not carry the public half of %s" % (KIRO, RELEASE_KEY))
        self.sim = harness.start_sim(ZONE)
        self.addCleanup(self.sim.stop)
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": "203.0.113.10"},
                                 {"RR": "web2", "Type": "A", "Value": "203.0.113.10"}])
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        self.dir = self.tmp.name
        self.exe = os.path.join(self.dir, "kiro")
        # Without its debugging sections the executable is a tenth of its size.
        if shutil.which("strip"):
            subprocess.run(["strip", "-o", self.exe, KIRO], check=True, timeout=60)
        else:
            shutil.copy2(KIRO, self.exe)
        # An hour old: the server's file is newer.
        then = time.time() - 3600
        os.utime(self.exe, (then, then))
        with open(self.exe, "rb") as f:
            self.old = f.read()
        self.log_file = open(os.path.join(self.dir, "..", os.path.basename(self.dir) + ".log"),
                             "w+b")
        self.addCleanup(os.remove, self.log_file.name)
        self.addCleanup(self.log_file.close)
        self.supervisors = []
        self.crashing = None

    def tearDown(self):
        for s in self.supervisors:
            s.stop()

    def serve(self, tag):
        """Serves a signed new build; gives its bytes."""
        content = self.old + b"\n" + tag
        self.sim.put_update_file(UPDATE_NAME, content, last_modified=int(time.time()) - 60,
                                 sig=sign(content))
        return content

    def env(self, probation):
        env = harness.kiro_env(self.sim)
        env.update({"KIRO_UPDATE_HOST": self.sim.http_base[len("http://"):],
                    "KIRO_UPDATE_SPREAD": "0",
                    "KIRO_UPDATE_PROBATION": str(probation)})
        # The build that cannot start: it finds no access key pair. Decided by
        # the probation's state, not by the file under the name, which a swap
        # may replace between this choice and the start; while the state is
        # there, a start of the previous build ends before it reads the pair.
        if self.crashing is not None and os.path.exists(
                os.path.join(self.dir, "kiroagt-probation")):
            env["ALIBABA_CLOUD_ACCESS_KEY_ID"] = ""
        return env

    def supervise(self, nid, probation, *args):
        s = Supervisor(self.exe, ["-u", "-url", self.sim.http_base + "/myip.php", "-nid", nid,
                                  "-s", "600", *args],
                       lambda: self.env(probation), self.log_file)
        self.supervisors.append(s)
        return s

    def under_name(self):
        with open(self.exe, "rb") as f:
            return f.read()

    def log(self):
        self.log_file.seek(0)
        return self.log_file.read().decode("utf-8", "replace")

    def lines(self, text):
        return [l for l in self.log().splitlines() if text in l]

    def logged_at(self, text):
        """The time the first line with `text` carries, in seconds."""
        stamp = " ".join(self.lines(text)[0].split(" ")[:2])
        return time.mktime(time.strptime(stamp, "%Y/%m/%d %H:%M:%S"))

    def wait_for(self, text, count=1, seconds=WAIT_SECONDS):
        deadline = time.monotonic() + seconds
        while len(self.lines(text)) < count:
            self.assertLess(time.monotonic(), deadline,
                            "no %r in the log:\n%s" % (text, self.log()))
            time.sleep(0.1)
        return time.monotonic()

    def webhook(self):
        return self.sim.http_base + "/webhook/probation"

    def wait_for_event(self, name):
        """The one event `name` the webhook received, once it has."""
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            events = [json.loads(p["body"]) for p in self.sim.webhooks()]
            found = [e for e in events if e["event"] == name]
            if found:
                self.assertEqual(len(found), 1, events)
                return found[0]
            self.assertLess(time.monotonic(), deadline, "no %s event: %r" % (name, events))
            time.sleep(0.1)

    def downloads(self):
        return [r for r in self.sim.http_requests()
                if r["method"] == "GET" and r["path"] == "/soft/files/" + UPDATE_NAME]

    def rollback_record(self):
        with open(os.path.join(self.dir, "kiroagt-rollback")) as f:
            return dict(l.split(" ", 1) for l in f.read().splitlines()[1:])

    def test_a_good_build_is_marked_good_and_kept(self):
        new = self.serve(b"a good build")
        status = os.path.join(self.dir, "kiro.prom")
        self.supervise("web1", 600, "-status", status, "-webhook", self.webhook())
        self.wait_for("marked good: ")
        self.assertEqual(self.under_name(), new)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "kiroagt-probation")))
        self.assertEqual(len(self.lines("on probation until ")), 1, self.log())
        self.assertEqual(self.lines("Rolled back"), [])
        # The status file says so at its next write.
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            with open(status) as f:
                text = f.read()
            if "\nkiro_update_probation 0\n" in text:
                break
            self.assertLess(time.monotonic(), deadline, text)
            time.sleep(0.2)
        self.assertIn("\nkiro_update_rollbacks_total 0\n", text)
        self.assertEqual(len(self.downloads()), 1)
        # The new build told of its installation.
        installed = self.wait_for_event("installed")
        self.assertIn(hashlib.sha256(new).hexdigest()[:16], installed["new"])
        self.assertNotEqual(installed["old"], "")

    def test_with_probation_off_the_new_build_still_tells_of_its_install(self):
        new = self.serve(b"a build without probation")
        self.supervise("web1", 0, "-webhook", self.webhook())
        installed = self.wait_for_event("installed")
        self.assertIn(hashlib.sha256(new).hexdigest()[:16], installed["new"])
        self.assertEqual(self.under_name(), new)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "kiroagt-probation")))
        self.assertEqual(self.lines("on probation until "), [])
        self.assertEqual(self.lines("marked good: "), [])

    def test_a_build_that_exits_1_at_start_is_rolled_back_at_its_third_start(self):
        self.crashing = self.serve(b"a build that cannot start")
        supervisor = self.supervise("web1", 600, "-webhook", self.webhook())
        self.wait_for("on probation until ")
        self.wait_for("Rolled back: ")
        # At the third start, long before the 600 s deadline.
        self.assertLess(self.logged_at("Rolled back: ") - self.logged_at("update... "), 60)
        self.assertEqual(self.under_name(), self.old)
        self.assertIn("(started 3 times without a good round)", self.lines("Rolled back: ")[0])
        # Two starts that failed, then the third, which rolls back.
        self.assertEqual(supervisor.statuses.count(1), 2, supervisor.statuses)
        self.assertIn(3, supervisor.statuses)
        self.assertEqual(self.rollback_record()["count"], "1")
        # The previous build tells of the rollback, once.
        rolled_back = self.wait_for_event("rolled-back")
        self.assertEqual(rolled_back["error"], "started 3 times without a good round")
        # The previous build runs on (the record at the address: the first
        # run may have sent the update just before it handed over) and does
        # not fetch the build again.
        deadline = time.monotonic() + WAIT_SECONDS
        while {r["RR"]: r["Value"] for r in self.sim.zone(ZONE)}.get("web1") != "198.51.100.7":
            self.assertLess(time.monotonic(), deadline, self.log())
            time.sleep(0.1)
        self.wait_for("again for a day unless it changes: ")
        self.assertEqual(len(self.downloads()), 1)
        self.assertEqual(self.under_name(), self.old)

    def test_a_build_that_cannot_complete_a_round_is_rolled_back_at_the_deadline(self):
        # The service is down while the new build is on probation.
        self.sim.add_faults({"match": "*", "kind": "status", "status": 503, "count": 100000})
        self.serve(b"a build that cannot reach the service")
        self.supervise("web1", 4)
        self.wait_for("on probation until ")
        self.wait_for("Rolled back: ")
        # The probation ran its 4 s from the swap on. Measured by the log's own
        # times: when this test sees a line says nothing under a loaded machine.
        self.assertGreaterEqual(self.logged_at("Rolled back: ") - self.logged_at("update... "), 3,
                                self.log())
        self.assertIn("(no good round before its probation ended)",
                      self.lines("Rolled back: ")[0])
        self.assertEqual(self.under_name(), self.old)
        self.wait_for("again for a day unless it changes: ")
        self.assertEqual(len(self.downloads()), 1)

    def test_two_agents_in_one_folder_roll_back_once_and_fetch_it_once(self):
        self.crashing = self.serve(b"a build that cannot start")
        self.supervise("web1", 600)
        # The second agent starts while the first one's swap is pending.
        self.wait_for("update... ")
        self.supervise("web2", 600)
        self.wait_for("Rolled back: ")
        self.wait_for("again for a day unless it changes: ")
        self.assertEqual(self.under_name(), self.old)
        self.assertEqual(len(self.lines("rolling back ")), 1, self.log())
        self.assertEqual(len(self.lines("Rolled back: ")), 1, self.log())
        self.assertEqual(self.rollback_record()["count"], "1")
        self.assertEqual(len(self.downloads()), 1)


if __name__ == "__main__":
    KIRO = os.path.abspath(sys.argv.pop(1))
    RELEASE_KEY = sys.argv.pop(1)
    unittest.main(verbosity=2)

"""A new build's probation on Windows, end to end under Wine: kiro.exe run
from a console installs a signed new build; started again, the new build
cannot complete a round (the service answers every call with 503), so at its
deadline it hands the rollback to its script and ends; the script puts the
previous build back and starts it again with the same arguments, and that
build reports the rollback and does not fetch the file again.

    probation_wine_test.py KIRO_EXE RELEASE_KEY_PEM WINE

KIRO_EXE must carry the public half of RELEASE_KEY_PEM. The caller sets up
Wine (WINEPREFIX and the rest).
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import harness  # noqa: E402
import probation_test  # noqa: E402

KIRO_EXE = None
WINE = None
WAIT_SECONDS = 120


class WineProbation(unittest.TestCase):
    def setUp(self):
        self.sim = harness.start_sim("example.com")
        self.addCleanup(self.sim.stop)
        self.sim.set_zone("example.com", [{"RR": "web1", "Type": "A", "Value": "203.0.113.10"}])
        self.dir = tempfile.mkdtemp(prefix="kiro-probation-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.addCleanup(self.end_started_again)
        self.exe = os.path.join(self.dir, "kiro.exe")
        shutil.copy2(KIRO_EXE, self.exe)
        then = time.time() - 3600
        os.utime(self.exe, (then, then))

    def end_started_again(self):
        """Ends the build the rollback script started, found by its folder."""
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if os.path.basename(self.dir).encode() in f.read():
                        os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def wait(self, what, holds):
        deadline = time.monotonic() + WAIT_SECONDS
        while not holds():
            self.assertLess(time.monotonic(), deadline, "never: " + what)
            time.sleep(0.3)

    def test_a_build_that_cannot_complete_a_round_is_rolled_back_and_started_again(self):
        old = self.read("kiro.exe")
        new = old + b"\na build that cannot reach the service"
        self.sim.put_update_file("kiro.exe", new, last_modified=int(time.time()) - 60,
                                 sig=probation_test.sign(new))
        env = harness.kiro_env(self.sim)
        env.update({"KIRO_UPDATE_HOST": self.sim.http_base[len("http://"):],
                    "KIRO_UPDATE_SPREAD": "0", "KIRO_UPDATE_PROBATION": "5"})
        command = [WINE, self.exe, "-u", "-url", self.sim.http_base + "/myip.php", "-nid", "web1",
                   "-s", "600"]
        with tempfile.TemporaryFile() as log:
            # The previous build installs and ends; the console's user starts
            # kiro again, now the new build, while the service is down.
            first = harness.spawn(command, env, subprocess.DEVNULL, log)
            self.assertEqual(first.wait(WAIT_SECONDS), 0)
            self.wait("the swap", lambda: self.read("kiro.exe") == new)
            self.sim.add_faults({"match": "*", "kind": "status", "status": 503, "count": 100000})
            second = harness.spawn(command, env, subprocess.DEVNULL, log)
            try:
                status = second.wait(WAIT_SECONDS)
            except subprocess.TimeoutExpired:
                harness.stop_process(second)
                status = None
            log.seek(0)
            text = log.read().decode("utf-8", "replace")
            self.assertEqual(status, 0, text)
        self.assertIn("on probation until ", text)
        self.assertIn(" (no good round before its probation ended); the previous build takes its "
                      "place", text)
        self.wait("the previous build back under the name", lambda: self.read("kiro.exe") == old)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "kiro.exe.old")))
        # Started again by the script, the previous build reports the rollback
        # (in a console of its own) and leaves the file alone.
        self.wait("the rollback reported",
                  lambda: b"\nreported 1\n" in self.read("kiroagt-rollback"))
        self.assertIn(b"\nwhy no good round before its probation ended\n",
                      self.read("kiroagt-rollback"))
        self.wait("a check by the previous build",
                  lambda: len([r for r in self.sim.http_requests() if r["method"] == "HEAD"]) >= 3)
        downloads = [r for r in self.sim.http_requests()
                     if r["method"] == "GET" and r["path"] == "/soft/files/kiro.exe"]
        self.assertEqual(len(downloads), 1)


if __name__ == "__main__":
    KIRO_EXE = os.path.abspath(sys.argv.pop(1))
    probation_test.RELEASE_KEY = os.path.abspath(sys.argv.pop(1))
    WINE = sys.argv.pop(1)
    unittest.main(verbosity=2)

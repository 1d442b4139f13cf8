"""A new build's probation on Windows, end to end under Wine, from a console
and under the service manager: kiro.exe installs a signed new build; started
again (by the console's user, or by its swap script's "sc start"), the new
build cannot complete a round (the service answers every call with 503), so
at its deadline it hands the rollback to its script and ends; the script puts
the previous build back and starts it again (with the same arguments, or
with "sc start"), and that build reports the rollback and does not fetch the
file again.

    probation_wine_test.py KIRO_EXE RELEASE_KEY_PEM WINE

KIRO_EXE must carry the public half of RELEASE_KEY_PEM. The caller sets up
Wine (WINEPREFIX and the rest, the simulator's CA in its Root store). The
service test sets variables in the prefix's system environment (Wine's
service manager gives a service no other) and restarts the prefix's Wine;
it removes them again.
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
SYSTEM_ENVIRONMENT = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"


def set_up_folder(test, prefix):
    """A simulator with web1, and a folder of its own holding kiro.exe an hour
    old (the server's file is newer)."""
    test.sim = harness.start_sim("example.com")
    test.addCleanup(test.sim.stop)
    test.sim.set_zone("example.com", [{"RR": "web1", "Type": "A", "Value": "203.0.113.10"}])
    test.dir = tempfile.mkdtemp(prefix=prefix)
    test.addCleanup(shutil.rmtree, test.dir, True)
    test.exe = os.path.join(test.dir, "kiro.exe")
    shutil.copy2(KIRO_EXE, test.exe)
    then = time.time() - 3600
    os.utime(test.exe, (then, then))


class WineProbation(unittest.TestCase):
    def setUp(self):
        set_up_folder(self, "kiro-probation-")
        self.addCleanup(self.end_started_again)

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


class WineServiceProbation(unittest.TestCase):
    def setUp(self):
        set_up_folder(self, "kiro-service-")
        credentials = os.path.join(self.dir, "kiro-credentials.txt")
        with open(credentials, "w") as f:
            f.write("access_key_id=%s\naccess_key_secret=%s\n" % (harness.KEY_ID, harness.SECRET))
        self.set_system_environment({
            "KIRO_CREDENTIALS_FILE": self.windows_path(credentials),
            "KIRO_API_ENDPOINT": self.sim.api_host,
            "KIRO_LOCATION_ENDPOINT": self.sim.location_host,
            "KIRO_UPDATE_HOST": self.sim.http_base[len("http://"):],
            "KIRO_UPDATE_SPREAD": "0",
            "KIRO_UPDATE_PROBATION": "5"})
        # Wine ends its services once no other Wine process is left (as at a
        # log-off): one waits while the service runs.
        keeper = subprocess.Popen([WINE, "cmd", "/c", "ping -n 600 127.0.0.1 >nul"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(keeper.wait, WAIT_SECONDS)
        self.addCleanup(keeper.kill)

    def wine(self, *args, check=True):
        done = subprocess.run([WINE, *args], capture_output=True, timeout=WAIT_SECONDS)
        if check:
            self.assertEqual(done.returncode, 0, done)
        return done.stdout.decode("utf-8", "replace").replace("\r", "")

    def windows_path(self, path):
        return subprocess.run(["winepath", "-w", path], capture_output=True, check=True,
                              timeout=WAIT_SECONDS).stdout.decode().strip()

    def restart_wine(self):
        """The service manager reads the system environment as it starts."""
        subprocess.run(["wineserver", "-k"], timeout=WAIT_SECONDS)
        subprocess.run(["wineserver", "-w"], timeout=WAIT_SECONDS)

    def set_system_environment(self, variables):
        for name, value in variables.items():
            self.wine("reg", "add", SYSTEM_ENVIRONMENT, "/v", name, "/d", value, "/f")
            self.addCleanup(self.wine, "reg", "delete", SYSTEM_ENVIRONMENT, "/v", name, "/f",
                            check=False)
        self.addCleanup(self.restart_wine)
        self.restart_wine()

    def read(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    def log(self):
        path = os.path.join(self.dir, "kiro.log")
        if not os.path.exists(path):
            return ""
        return self.read("kiro.log").decode("utf-8", "replace").replace("\r", "")

    def wait(self, what, holds):
        deadline = time.monotonic() + WAIT_SECONDS
        while not holds():
            self.assertLess(time.monotonic(), deadline, "never: %s\n%s" % (what, self.log()))
            time.sleep(0.3)

    def service_state(self):
        for line in self.wine("sc", "query", "kiro", check=False).splitlines():
            if line.strip().startswith("STATE"):
                return line.split()[-1]
        return None

    def test_the_service_rolls_back_a_build_that_cannot_complete_a_round(self):
        old = self.read("kiro.exe")
        new = old + b"\na build that cannot reach the service"
        self.sim.put_update_file("kiro.exe", new, last_modified=int(time.time()) - 60,
                                 sig=probation_test.sign(new))
        # The service is down all along: the previous build does not need it
        # to install, and the new one cannot complete a round.
        self.sim.add_faults({"match": "*", "kind": "status", "status": 503, "count": 100000})
        self.wine(self.exe, "-service", "install", "-u", "-nid", "web1",
                  "-url", self.sim.http_base + "/myip.php", "-s", "600")
        self.addCleanup(self.wine, self.exe, "-service", "uninstall", check=False)
        self.wine("sc", "start", "kiro")
        self.addCleanup(self.wine, "sc", "stop", "kiro", check=False)
        # The swap script starts the service again, now the new build; the
        # rollback script starts it once more, now the previous build, which
        # reports the rollback.
        self.wait("the rollback reported", lambda: os.path.exists(
            os.path.join(self.dir, "kiroagt-rollback")) and b"\nreported 1\n" in self.read(
                "kiroagt-rollback"))
        self.assertEqual(self.read("kiro.exe"), old)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "kiro.exe.old")))
        log = self.log()
        self.assertIn("on probation until ", log)
        self.assertIn(" (no good round before its probation ended); the previous build takes its "
                      "place", log)
        self.assertEqual(len([l for l in log.splitlines() if "Rolled back: " in l]), 1, log)
        self.assertEqual(self.service_state(), "RUNNING")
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

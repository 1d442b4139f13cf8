#!/usr/bin/env python3
"""-iface and -iface6 end to end, for real: the kiro executable and the local
provider simulator in a network namespace that this test makes for itself
(unshare: as root a plain network namespace, otherwise one inside a user
namespace), with a veth pair whose ends hold stable, deprecated, temporary
and tentative addresses, and a prefix change. Where no namespace can be made
every case skips, saying why. Every wait is bounded; no case waits out a
pause of the agent (the pauses are an hour long, and the kernel's notice of
a change ends them)."""

import os
import shutil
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
IN_NETNS = "--in-netns"
SKIP_REASON = None


def enter_own_netns(argv):
    """Runs this script again in a network namespace of its own and gives its
    status; None (with SKIP_REASON set) when no namespace can be made here."""
    global SKIP_REASON
    if shutil.which("unshare") is None or shutil.which("ip") is None:
        SKIP_REASON = "needs the unshare and ip programs (util-linux, iproute2)"
        return None
    tried = []
    for command in (["unshare", "--net"], ["unshare", "--map-root-user", "--net"]):
        probe = subprocess.run(command + ["true"], capture_output=True, timeout=30)
        if probe.returncode == 0:
            return subprocess.run(command + ["--", sys.executable, os.path.abspath(__file__),
                                             IN_NETNS] + argv, timeout=600).returncode
        tried.append("%s: %s" % (" ".join(command), probe.stderr.decode().strip()))
    SKIP_REASON = ("this machine lets no network namespace be made (%s); "
                   "a root or an unprivileged user namespace is needed" % "; ".join(tried))
    return None


def sh(*commands):
    for command in commands:
        p = subprocess.run(command, shell=True, capture_output=True, timeout=30)
        if p.returncode != 0:
            raise AssertionError("`%s` failed: %s" % (command, (p.stdout + p.stderr).decode()))


def addresses(dev):
    """The IPv6 addresses of dev as `ip -6 -o addr` shows them: (address, flags)."""
    out = subprocess.run(["ip", "-6", "-o", "addr", "show", "dev", dev], capture_output=True,
                         check=True, timeout=30).stdout.decode()
    found = []
    for line in out.splitlines():
        words = line.split()
        at = words.index("inet6")
        found.append((words[at + 1].split("/")[0], set(words[at + 2:])))
    return found


def wait_until(what, predicate):
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Interfaces(unittest.TestCase):
    """Each case builds its own interfaces: v0 (its peer v1) with duplicate
    address detection quick enough to finish at once, and an address that
    stays tentative; v8 (its peer v9) left down."""

    def setUp(self):
        if SKIP_REASON is not None:
            self.skipTest(SKIP_REASON)
        sh("ip link add v0 type veth peer name v1",
           "ip link add v8 type veth peer name v9",
           "echo 2 > /proc/sys/net/ipv6/conf/v0/use_tempaddr",
           "echo 10 > /proc/sys/net/ipv6/neigh/v0/retrans_time_ms",
           "ip link set v0 up", "ip link set v1 up",
           "ip addr add 203.0.113.7/24 dev v0",
           # The stable address; the kernel makes a temporary one beside it.
           "ip -6 addr add 2001:db8:1::1/64 dev v0 mngtmpaddr valid_lft 7200 preferred_lft 3600",
           "ip -6 addr add 2001:db8:9::1/64 dev v0 preferred_lft 0")
        self.addCleanup(sh, "ip link del v0", "ip link del v8")
        wait_until("duplicate address detection of v0's addresses",
                   lambda: not any("tentative" in f for a, f in addresses("v0")))
        # From now on detection takes an hour: this address stays tentative.
        sh("echo 3600000 > /proc/sys/net/ipv6/neigh/v0/retrans_time_ms",
           "ip -6 addr add 2001:db8:7::1/64 dev v0")
        got = {a: f for a, f in addresses("v0")}
        self.assertIn("temporary", set().union(*got.values()), got)
        self.assertIn("tentative", got["2001:db8:7::1"], got)
        self.assertIn("deprecated", got["2001:db8:9::1"], got)
        self.temporary = [a for a, f in got.items() if "temporary" in f][0]

        self.sim = harness.start_sim(ZONE)
        self.addCleanup(self.sim.stop)
        self.err = tempfile.TemporaryFile()
        self.addCleanup(self.err.close)
        self.proc = None

    def tearDown(self):
        if self.proc is not None:
            harness.stop_process(self.proc)

    def log(self):
        self.err.seek(0)
        return self.err.read().decode("utf-8", "replace")

    def records(self, rtype):
        return {r["RR"]: r["Value"] for r in self.sim.zone(ZONE) if r["Type"] == rtype}

    def start(self, *args):
        self.proc = harness.spawn([KIRO, "-nid", "web1", *args], harness.kiro_env(self.sim),
                                  subprocess.DEVNULL, self.err)

    def once(self, *args):
        return subprocess.run([KIRO, "-once", "-nid", "web1", *args], env=harness.kiro_env(self.sim),
                              stdout=subprocess.DEVNULL, stderr=self.err, timeout=60).returncode

    def wait_for(self, what, predicate):
        try:
            wait_until(what, lambda: predicate() or self.proc.poll() is not None)
        except AssertionError:
            self.fail("timed out waiting for %s; log:\n%s" % (what, self.log()))
        self.assertIsNone(self.proc.poll(), "kiro ended early:\n" + self.log())

    def test_iface6_keeps_the_aaaa_record_at_the_stable_address_through_a_prefix_change(self):
        self.sim.set_zone(ZONE, [{"RR": "web1", "Type": "A", "Value": "192.0.2.1"},
                                 {"RR": "web1", "Type": "AAAA", "Value": "2001:db8::99"}])
        self.start("-url", self.sim.http_base + "/myip.php", "-iface6", "v0", "-s", "3600")
        self.wait_for("the A record from the echo and the AAAA record from v0",
                      lambda: self.records("A") == {"web1": "198.51.100.7"} and
                      self.records("AAAA") == {"web1": "2001:db8:1::1"})
        # The prefix change: the new prefix preferred, then the old one
        # deprecated (its temporary address with it). The kernel's notice
        # ends the hour's pause at once.
        sh("ip -6 addr add 2001:db8:2::1/64 dev v0 nodad preferred_lft 3000",
           "ip -6 addr change 2001:db8:1::1/64 dev v0 mngtmpaddr valid_lft 7200 preferred_lft 0")
        self.wait_for("the AAAA record at the new prefix",
                      lambda: self.records("AAAA") == {"web1": "2001:db8:2::1"})
        log = self.log()
        self.assertIn(" iface:v0 2001:db8:1::1\n", log)
        self.assertIn(" iface:v0 2001:db8:2::1\n", log)
        self.assertIn(" web1.example.com 2001:db8:1::1-->2001:db8:2::1\n", log)
        self.assertNotIn(" iface:v0  ", log, "no probe failed")
        self.assertNotIn(self.temporary, log)
        self.assertEqual(self.records("A"), {"web1": "198.51.100.7"})

    def test_once_and_status_with_both_families_from_the_interface(self):
        status = os.path.join(tempfile.mkdtemp(), "kiro.prom")
        self.addCleanup(shutil.rmtree, os.path.dirname(status))
        self.assertEqual(self.once("-iface", "v0", "-iface6", "v0", "-status", status), 0, self.log())
        self.assertEqual(self.records("A"), {"web1": "203.0.113.7"})
        self.assertEqual(self.records("AAAA"), {"web1": "2001:db8:1::1"})
        with open(status) as f:
            text = f.read()
        self.assertIn('kiro_address_source_info{family="ipv4",source="iface:v0"} 1\n', text)
        self.assertIn('kiro_address_source_info{family="ipv6",source="iface:v0"} 1\n', text)
        self.assertIn('kiro_public_address_info{family="ipv6",address="2001:db8:1::1"} 1\n', text)
        self.assertEqual(self.sim.http_requests(), [], "no echo was asked")

    def test_an_unusable_interface_fails_the_probe_with_one_line_and_the_agent_goes_on(self):
        sh("ip link set v9 up")  # v8 itself stays down
        echo = ["-url", self.sim.http_base + "/myip.php"]
        cases = [
            (echo + ["-iface6", "nosuch0"],
             " iface:nosuch0  no such interface; the interfaces are lo, "),
            (echo + ["-iface6", "v8"], " iface:v8  interface is down\n"),
            (echo + ["-iface6", "v1"], " iface:v1  no usable address: only link-local fe80::"),
            (["-iface", "v1"], " iface:v1  no IPv4 address\n"),
        ]
        for args, line in cases:
            with self.subTest(args=args):
                self.assertEqual(self.once(*args), 1)
                self.assertIn(line, self.log())
        # The stable address gone: what is left is named, each address after
        # what keeps it from being used.
        sh("ip -6 addr del 2001:db8:1::1/64 dev v0")
        self.assertEqual(self.once("-iface", "v0", "-iface6", "v0"), 1)
        failure = [l for l in self.log().splitlines() if " iface:v0  " in l][-1]
        self.assertIn(" iface:v0  no usable address: only link-local fe80::", failure)
        self.assertIn(", tentative 2001:db8:7::1, ", failure)
        self.assertIn(", deprecated 2001:db8:9::1", failure)

        # The running agent reports the failure and carries on: once v8 is up
        # with an address, the AAAA record follows at the kernel's notice.
        self.start("-url", self.sim.http_base + "/myip.php", "-iface6", "v8", "-s", "3600")
        self.wait_for("the failure line", lambda: " iface:v8  interface is down\n" in self.log())
        sh("ip link set v8 up", "ip -6 addr add 2001:db8:8::1/64 dev v8 nodad")
        self.wait_for("the AAAA record from v8",
                      lambda: self.records("AAAA") == {"web1": "2001:db8:8::1"})

    def test_an_echo_answering_a_temporary_address_suggests_iface6(self):
        if not self.sim.http6_base:
            self.skipTest("no IPv6 loopback address in the namespace")
        self.sim.set_echo(body=self.temporary + "\n", family=6)
        self.start("-url", self.sim.http_base + "/myip.php", "-url6",
                   self.sim.http6_base + "/echo/v6", "-s", "3600")
        line = ("IPv6: the echo answered %s, a temporary (privacy) address of v0 that the system "
                "replaces about daily; -iface6 v0 keeps the AAAA records at its stable address\n"
                % self.temporary)
        self.wait_for("the note", lambda: line in self.log())
        self.wait_for("the AAAA record at what the echo said",
                      lambda: self.records("AAAA") == {"web1": self.temporary})
        self.assertEqual(self.log().count("IPv6: the echo answered"), 1)


def main():
    global KIRO
    args = sys.argv[1:]
    in_netns = args and args[0] == IN_NETNS
    if in_netns:
        args = args[1:]
    KIRO = args.pop(0)
    if not in_netns:
        status = enter_own_netns([KIRO] + args)
        if status is not None:
            return status
        print("iface_test: every case skips: " + SKIP_REASON, file=sys.stderr)
    else:
        sh("ip link set lo up")
    unittest.main(argv=[sys.argv[0]] + args, verbosity=2)


if __name__ == "__main__":
    sys.exit(main())

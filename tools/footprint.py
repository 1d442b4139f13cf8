#!/usr/bin/env python3
"""Footprint: kiro measured beside a peer agent, inadyn, in one run on loopback.

usage: footprint.py --kiro PATH [--period S] [--changes N] [--window S] [--no-netns]

Both agents run at once with the same probe period, both over HTTPS:
- kiro against the local provider simulator (DNS API over HTTPS), its IP
  probe against a small HTTPS echo server (certificate from the simulator's
  test CA, which kiro trusts through SSL_CERT_FILE);
- inadyn with its `custom` provider: the IP check and the update both against
  the same HTTPS server (paths of its own), trusting the test CA through its
  ca-trust-file setting; its host name is localhost, answered from /etc/hosts.

After a warm-up, a measuring window of at least --window seconds holds
--changes address changes (one new address for both agents at a time). At its
end the table gives, per agent: RSS, PSS and private memory (smaps_rollup),
CPU time per probe (utime+stime from /proc/PID/stat over the window divided by
the probes the echo server saw in it), the executable's size, and the latency
from a change to its update: from the arrival of the first echo request that
was answered with the new address to the arrival of the update carrying it
(kiro: UpdateDomainRecord at the simulator; inadyn: its update request). The
probe wait, from the change to the probe that sees it, is thus left out; both
times come from the servers' clocks on this machine.

Run as root, everything runs in a network namespace of its own holding only
the loopback interface (unshare), so no agent can reach beyond this machine:
inadyn resolves its host name at start and falls back to a public IP-check
server when its own check fails. Without that (--no-netns, or no unshare) the
run stays in the host's namespace; the echo server is up before inadyn starts.

kiro runs with KIRO_API_PACING=off: the window's address changes, one every
few seconds, would otherwise meet its bound on API requests (see
README.md), which holds an update back up to 6 s.

--system-cas has both agents trust Debian's whole CA bundle
(/etc/ssl/certs/ca-certificates.crt) besides the test CA, as they would in
operation: what each keeps of a real trust store then shows in its memory.

--kiro-env NAME=VALUE runs kiro with more environment, to show what a figure
is made of (for example MALLOC_ARENA_MAX=1: one malloc arena for all threads).
"""

import argparse
import fcntl
import http.server
import os
import random
import shutil
import socket
import ssl
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

NODE = "web1"
PEER_HOST = "localhost"
UPDATE_LIMIT_SECONDS = 20
WARMUP_SECONDS = 20
LATENCY_TARGET_MS = 50
SYSTEM_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def say(text):
    print("footprint: " + text, flush=True)


# ---------------------------------------------------------------------------
# Loopback only


def enter_own_netns(argv):
    """Re-runs this script under unshare in a fresh network namespace. Gives False
    when that is not possible here."""
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        return False
    probe = subprocess.run(["unshare", "--net", "true"], capture_output=True, timeout=30)
    if probe.returncode != 0:
        return False
    command = ["unshare", "--net", "--", sys.executable, os.path.abspath(__file__),
               "--in-netns"] + argv
    os.execvp(command[0], command)
    return True


def loopback_up():
    """Brings up lo in a fresh network namespace (ioctl SIOCSIFFLAGS with IFF_UP)."""
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH22x", b"lo", 0)
        flags = struct.unpack("16sH", fcntl.ioctl(s, siocgifflags, request)[:18])[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sH22x", b"lo", flags | iff_up))


# ---------------------------------------------------------------------------
# The HTTPS echo and update server


class PeerServer:
    """HTTPS on 127.0.0.1: /kiro/myip.php and /peer/myip.php answer each agent's
    current address; /update takes inadyn's updates. Every request is noted with
    its arrival time and what it was answered."""

    def __init__(self, cert, key):
        self.lock = threading.Lock()
        self.addresses = {"kiro": "192.0.2.1", "peer": "192.0.2.1"}
        self.echoes = []  # (time, agent, address answered)
        self.updates = []  # (time, address)
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            disable_nagle_algorithm = True
            timeout = 60

            def do_GET(self):
                now = time.time()
                path, _, query = self.path.partition("?")
                agent = {"/kiro/myip.php": "kiro", "/peer/myip.php": "peer"}.get(path)
                if agent is not None:
                    with server.lock:
                        address = server.addresses[agent]
                        server.echoes.append((now, agent, address))
                    self.reply(address + "\n")
                elif path == "/update":
                    address = urllib.parse.parse_qs(query).get("ip", [""])[0]
                    with server.lock:
                        server.updates.append((now, address))
                    self.reply("good %s\n" % address)
                else:
                    self.send_error(404)

            def reply(self, text):
                body = text.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

            def handle_one_request(self):
                try:
                    super().handle_one_request()
                except (ConnectionError, ssl.SSLError, TimeoutError):
                    self.close_connection = True

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, kwargs={"poll_interval": 0.05},
                         daemon=True).start()

    def set_address(self, address):
        with self.lock:
            self.addresses = {"kiro": address, "peer": address}

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


# ---------------------------------------------------------------------------
# The agents


def inadyn_config(path, port, period, ca_file):
    with open(path, "w") as f:
        f.write("""# inadyn beside kiro: IP check and update over HTTPS on loopback
period = %d
verify-address = false
ca-trust-file = %s
custom loopback {
    hostname = %s
    username = footprint
    password = footprint
    ssl = true
    checkip-server = 127.0.0.1:%d
    checkip-path = /peer/myip.php
    checkip-ssl = true
    ddns-server = 127.0.0.1:%d
    ddns-path = "/update?host=%%h&ip=%%i"
}
""" % (period, ca_file, PEER_HOST, port, port))


class Agent:
    def __init__(self, name, command, env, workdir, executable):
        self.name = name
        self.executable = executable
        self.log_path = os.path.join(workdir, name + ".log")
        with open(self.log_path, "wb") as log:
            self.proc = harness.spawn(command, env, log, log)

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        harness.stop_process(self.proc)


def mapping_breakdown(pid, field):
    """One smaps field (Private_Dirty, Private_Clean) summed by mapping name.
    Anonymous mappings are told apart by their shape: a thread's stack is 8 MiB
    behind a guard page; a thread's malloc arena is the start of a 64 MiB
    reservation whose rest is inaccessible."""
    maps = []  # [name, perms, size, private]
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            head = line.split()
            if not head:
                continue
            if "-" in head[0] and ":" not in head[0]:
                low, high = (int(x, 16) for x in head[0].split("-"))
                name = os.path.basename(head[5]) if len(head) > 5 else ""
                maps.append([name, head[1], high - low, 0])
            elif head[0] == field + ":":
                maps[-1][3] += int(head[1]) * 1024
    totals = {}
    for i, (name, perms, size, private) in enumerate(maps):
        if not name:
            after = maps[i + 1] if i + 1 < len(maps) else None
            before = maps[i - 1] if i > 0 else None
            if after and not after[0] and after[1] == "---p" and size + after[2] == 64 << 20:
                name = "[malloc arenas]"
            elif before and not before[0] and before[1] == "---p" and size == 8 << 20:
                name = "[thread stacks]"
            else:
                name = "[anon]"
        totals[name] = totals.get(name, 0) + private
    return totals


def private_by_kind(totals, executable):
    """The sums of mapping_breakdown summed by kind."""
    kinds = {"malloc heap": 0, "shared objects": 0, "executable": 0, "stacks and other": 0}
    for name, size in totals.items():
        if name in ("[heap]", "[malloc arenas]"):
            kinds["malloc heap"] += size
        elif ".so" in name:
            kinds["shared objects"] += size
        elif name == os.path.basename(executable):
            kinds["executable"] += size
        else:
            kinds["stacks and other"] += size
    return kinds


def mapped_libraries(pid):
    """Distinct shared objects mapped into the process."""
    names = set()
    with open("/proc/%d/maps" % pid) as f:
        for line in f:
            parts = line.split()
            if len(parts) > 5 and ".so" in os.path.basename(parts[5]):
                names.add(parts[5])
    return sorted(names)


def stripped_size(path, workdir):
    """Size of the executable with symbols and debug information removed."""
    if shutil.which("strip") is None:
        return None
    copy = os.path.join(workdir, "stripped-" + os.path.basename(path))
    done = subprocess.run(["strip", "-o", copy, path], capture_output=True, timeout=60)
    return os.path.getsize(copy) if done.returncode == 0 else None


# ---------------------------------------------------------------------------
# The run


def percentile(values, share):
    ordered = sorted(values)
    index = min(len(ordered) - 1, max(0, round(share * (len(ordered) - 1))))
    return ordered[index]


class Footprint:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.workdir = tempfile.mkdtemp(prefix="kiro-footprint-")
        self.sim = None
        self.server = None
        self.agents = {}
        self.zone = None

    def run(self):
        if shutil.which("inadyn") is None:
            say("inadyn is not installed (tools/install-deps tools/debian-packages-bench.txt)")
            return 1
        # A file just written (kiro, linked a moment ago) has dirty pages in the
        # page cache until they are written back, and smaps counts them as the
        # process's private dirty memory: write them back first.
        os.sync()
        self.zone = harness.kiro_zone(self.args.kiro)
        self.sim = harness.start_sim(self.zone)
        try:
            return self._run()
        finally:
            for agent in self.agents.values():
                agent.stop()
            if self.server is not None:
                self.server.stop()
            self.sim.stop()

    def _run(self):
        a = self.args
        state = self.sim.state_dir
        self.server = PeerServer(os.path.join(state, "server.pem"), os.path.join(state, "server.key"))
        self.sim.set_zone(self.zone, [{"RR": NODE, "Type": "A", "Value": "192.0.2.99"}])
        first = self.next_address()
        self.server.set_address(first)

        ca_file = self.sim.ca_file
        if a.system_cas:
            ca_file = os.path.join(self.workdir, "trust.pem")
            with open(ca_file, "wb") as out:
                for part in (self.sim.ca_file, SYSTEM_CA_BUNDLE):
                    with open(part, "rb") as f:
                        out.write(f.read().rstrip(b"\n") + b"\n")
        env = harness.kiro_env(self.sim)
        env["SSL_CERT_FILE"] = ca_file
        # An address change every few seconds costs kiro two requests each
        # (the update and its endpoint lookup), above its bound of one every
        # 6 s once the first 20 are spent; the bound would hold some updates
        # up to 6 s and the latency would measure the bound, not the agent.
        env["KIRO_API_PACING"] = "off"
        env.update(v.split("=", 1) for v in a.kiro_env)
        self.agents["kiro"] = Agent(
            "kiro", [a.kiro, "-nid", NODE, "-s", str(a.period),
                     "-url", "https://127.0.0.1:%d/kiro/myip.php" % self.server.port],
            env, self.workdir, a.kiro)
        conf = os.path.join(self.workdir, "inadyn.conf")
        inadyn_config(conf, self.server.port, a.period, ca_file)
        inadyn = shutil.which("inadyn")
        peer_env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        self.agents["inadyn"] = Agent(
            "inadyn", [inadyn, "--foreground", "--no-pidfile", "-l", "info", "-f", conf,
                       "--cache-dir", os.path.join(self.workdir, "cache")],
            peer_env, self.workdir, inadyn)

        say("warm-up: both agents take the first address %s, then %d s" % (first, WARMUP_SECONDS))
        if not self.wait_updates(first, time.time() - 1, UPDATE_LIMIT_SECONDS * 2):
            return self.fail("the first updates did not arrive")
        time.sleep(WARMUP_SECONDS)

        pids = {n: ag.proc.pid for n, ag in self.agents.items()}
        t0 = time.time()
        cpu0 = {n: harness.cpu_seconds(p) for n, p in pids.items()}
        latencies = {"kiro": [], "inadyn": []}
        memory = {n: [] for n in pids}
        say("window: %d changes, at least %d s" % (a.changes, a.window))
        for i in range(a.changes):
            address = self.next_address()
            changed = time.time()
            self.server.set_address(address)
            if not self.wait_updates(address, changed, UPDATE_LIMIT_SECONDS):
                return self.fail("change %d to %s: no update within %d s" %
                                 (i + 1, address, UPDATE_LIMIT_SECONDS))
            for name, value in self.latencies(address, changed).items():
                latencies[name].append(value)
            for name, pid in pids.items():
                memory[name].append(harness.read_memory(pid))
            # The next change comes at another point of the probe cycle.
            time.sleep(self.rng.uniform(0.3, 1.3) * a.period)
        while time.time() - t0 < a.window:
            time.sleep(1)
            for name, pid in pids.items():
                memory[name].append(harness.read_memory(pid))
        t1 = time.time()
        cpu1 = {n: harness.cpu_seconds(p) for n, p in pids.items()}
        for name, agent in self.agents.items():
            if not agent.alive():
                return self.fail("%s ended during the run (log %s)" % (name, agent.log_path))

        with self.server.lock:
            echoes = list(self.server.echoes)
        probes = {"kiro": sum(1 for t, ag, _ in echoes if ag == "kiro" and t0 <= t < t1),
                  "inadyn": sum(1 for t, ag, _ in echoes if ag == "peer" and t0 <= t < t1)}
        last = {n: harness.read_memory(p) for n, p in pids.items()}
        self.report(pids, t1 - t0, cpu0, cpu1, probes, last, memory, latencies)
        return 0

    def next_address(self):
        if not hasattr(self, "_used"):
            self._used = set()
        while True:
            address = "198.51.100.%d" % self.rng.randint(1, 254)
            if address not in self._used:
                self._used.add(address)
                if len(self._used) > 200:
                    self._used = {address}
                return address

    def kiro_updates(self, address, since):
        return [r["time"] for r in self.sim.requests("UpdateDomainRecord")
                if r["time"] >= since and r["params"].get("Value") == address and r["status"] == 200]

    def peer_updates(self, address, since):
        with self.server.lock:
            return [t for t, v in self.server.updates if t >= since and v == address]

    def wait_updates(self, address, since, limit):
        deadline = time.time() + limit
        while time.time() < deadline:
            if self.kiro_updates(address, since) and self.peer_updates(address, since):
                return True
            for name, agent in self.agents.items():
                if not agent.alive():
                    say("%s ended; its log: %s" % (name, agent.log_path))
                    return False
            time.sleep(0.05)
        return False

    def latencies(self, address, since):
        """Per agent: seconds from its first echo request answered with the address to
        the arrival of its update with it."""
        with self.server.lock:
            echoes = list(self.server.echoes)
        seen = {}
        for t, agent, answered in echoes:
            if t >= since and answered == address and agent not in seen:
                seen[agent] = t
        return {"kiro": min(self.kiro_updates(address, since)) - seen["kiro"],
                "inadyn": min(self.peer_updates(address, since)) - seen["peer"]}

    def fail(self, text):
        say("FAILED: " + text + " (logs in %s)" % self.workdir)
        return 1

    def report(self, pids, seconds, cpu0, cpu1, probes, last, memory, latencies):
        a = self.args
        tick = 1.0 / os.sysconf("SC_CLK_TCK")
        names = ["kiro", "inadyn"]
        sizes = {n: os.path.getsize(self.agents[n].executable) for n in names}
        stripped = {n: stripped_size(self.agents[n].executable, self.workdir) for n in names}
        libs = {n: mapped_libraries(pids[n]) for n in names}
        rows = []

        def row(label, fmt, values):
            rows.append((label, [fmt(values[n]) for n in names]))

        def mib(n):
            return "%.2f MiB" % (n / 1048576)

        def peak(name, field):
            return max(s[field] for s in memory[name] if s)

        say("period %d s, window %.0f s, %d changes%s; %s" % (
            a.period, seconds, a.changes,
            "; kiro with " + " ".join(a.kiro_env) if a.kiro_env else "",
            "own network namespace (loopback only)" if a.in_netns else "host network namespace"))
        row("RSS (VmRSS, end)", mib, {n: last[n]["VmRSS"] for n in names})
        row("RSS peak in window", mib, {n: peak(n, "VmRSS") for n in names})
        rss = {n: private_by_kind(mapping_breakdown(pids[n], "Rss"), self.agents[n].executable)
               for n in names}
        row("  of it: shared objects", mib, {n: rss[n]["shared objects"] for n in names})
        row("PSS (end)", mib, {n: last[n]["Pss"] for n in names})
        # Private_Dirty is what the process alone has written: heap, stacks, the
        # relocated data of its libraries. Private_Clean is file pages (code) that
        # no other process maps at the moment: it shrinks when another process
        # (the other agent, the simulator's Python with its libssl) maps the same
        # libraries, so it depends on what else runs.
        dirty = {n: mapping_breakdown(pids[n], "Private_Dirty") for n in names}
        clean = {n: mapping_breakdown(pids[n], "Private_Clean") for n in names}
        row("private dirty", mib, {n: last[n]["Private_Dirty"] for n in names})
        kinds = {n: private_by_kind(dirty[n], self.agents[n].executable) for n in names}
        for kind in kinds["kiro"]:
            row("  of it: " + kind, mib, {n: kinds[n][kind] for n in names})
        row("private clean", mib, {n: last[n]["Private_Clean"] for n in names})
        row("private (clean + dirty)", mib, {n: last[n]["Private"] for n in names})
        row("threads", str, {n: last[n]["Threads"] for n in names})
        row("shared objects mapped", str, {n: len(libs[n]) for n in names})
        row("probes in window", str, probes)
        cpu = {n: (cpu1[n] - cpu0[n]) for n in names}
        row("CPU time in window", lambda v: "%.2f s" % v, cpu)
        per_probe = {n: cpu[n] / probes[n] if probes[n] else float("nan") for n in names}
        row("CPU per probe", lambda v: "%.2f ms" % (v * 1000), per_probe)
        row("  (+- one clock tick)", lambda v: "%.2f ms" % v,
            {n: tick * 1000 / probes[n] if probes[n] else float("nan") for n in names})
        row("executable (file)", lambda v: "%d KiB" % round(v / 1024), sizes)
        row("executable (stripped)", lambda v: "-" if v is None else "%d KiB" % round(v / 1024),
            stripped)
        med = {n: statistics.median(latencies[n]) * 1000 for n in names}
        p95 = {n: percentile(latencies[n], 0.95) * 1000 for n in names}
        row("change->update median", lambda v: "%.1f ms" % v, med)
        row("change->update p95", lambda v: "%.1f ms" % v, p95)
        row("change->update max", lambda v: "%.1f ms" % v,
            {n: max(latencies[n]) * 1000 for n in names})

        width = max(len(label) for label, _ in rows)
        print()
        print("| %-*s | %12s | %12s |" % (width, "", "kiro", "inadyn"))
        print("|%s|%s|%s|" % ("-" * (width + 2), "-" * 14, "-" * 14))
        for label, values in rows:
            print("| %-*s | %12s | %12s |" % (width, label, values[0], values[1]))
        print()
        for n in names:
            for label, totals in (("dirty", dirty[n]), ("clean", clean[n])):
                top = sorted(totals.items(), key=lambda kv: -kv[1])[:8]
                say("%s private %s by mapping: %s" % (n, label, ", ".join(
                    "%s %d KiB" % (m, round(b / 1024)) for m, b in top if b)))
            say("%s shared objects: %s" % (n, " ".join(os.path.basename(x) for x in libs[n])))

        verdicts = [
            ("private dirty memory", last["kiro"]["Private_Dirty"], last["inadyn"]["Private_Dirty"],
             mib),
            ("private memory (clean + dirty)", last["kiro"]["Private"], last["inadyn"]["Private"],
             mib),
            ("CPU per probe", per_probe["kiro"], per_probe["inadyn"],
             lambda v: "%.2f ms" % (v * 1000)),
        ]
        for label, k, p, fmt in verdicts:
            if k <= p:
                say("target met: kiro's %s %s <= inadyn's %s" % (label, fmt(k), fmt(p)))
            else:
                say("target missed: kiro's %s %s > inadyn's %s, by %s (%.0f%%)" %
                    (label, fmt(k), fmt(p), fmt(k - p), 100 * (k - p) / p))
        if med["kiro"] < LATENCY_TARGET_MS and p95["kiro"] < LATENCY_TARGET_MS:
            say("target met: kiro's change-to-update median %.1f ms, p95 %.1f ms < %d ms" %
                (med["kiro"], p95["kiro"], LATENCY_TARGET_MS))
        else:
            say("target missed: kiro's change-to-update median %.1f ms, p95 %.1f ms (target %d ms)"
                % (med["kiro"], p95["kiro"], LATENCY_TARGET_MS))
        shutil.rmtree(self.workdir, ignore_errors=True)


def main(argv):
    p = argparse.ArgumentParser(description="kiro's footprint beside inadyn, on loopback.")
    p.add_argument("--kiro", required=True, help="the kiro executable")
    p.add_argument("--period", type=int, default=1, help="probe period of both agents, s (1)")
    p.add_argument("--changes", type=int, default=30, help="address changes measured (30)")
    p.add_argument("--window", type=int, default=240, help="least length of the window, s (240)")
    p.add_argument("--seed", type=int, default=None)
    p.add_argument("--kiro-env", action="append", default=[], metavar="NAME=VALUE",
                   help="more environment for kiro, for analysis (MALLOC_ARENA_MAX=1)")
    p.add_argument("--system-cas", action="store_true",
                   help="both agents trust Debian's CA bundle besides the test CA")
    p.add_argument("--no-netns", action="store_true", help="stay in this network namespace")
    p.add_argument("--in-netns", action="store_true", help=argparse.SUPPRESS)
    args = p.parse_args(argv)
    args.kiro = os.path.abspath(args.kiro)
    if args.seed is None:
        args.seed = int(time.time()) % 100000
    if args.in_netns:
        loopback_up()
    elif not args.no_netns:
        if not enter_own_netns(argv):
            say("no network namespace of its own here (needs root and unshare): "
                "running in this one")
    return Footprint(args).run()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

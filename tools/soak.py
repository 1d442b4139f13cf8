#!/usr/bin/env python3
"""Soak: the real kiro against the local provider simulator under scripted faults.

usage: soak.py --kiro PATH [--valgrind | --sanitized] [--seed N] [--keep] [SECONDS]

kiro runs with -s 1, twenty node codes and DEBUG=sdk (so the API trace is
written and checked too) for SECONDS (default 300) in three phases:

1. start-up: the zone holds fifteen of the twenty node records at old values,
   records of other types (TXT, MX, AAAA) under node codes' names, a CNAME
   whose name holds one, and over a hundred unrelated A records, so the
   listing reads several pages. The first endpoint lookups and listings meet
   queued faults (location answers that fail, are empty or in lower case, 5xx,
   HTML, cut-off JSON, resets, a refused nonce). The phase ends
   when every node record holds the first echoed address; the five missing
   ones have been created on the way.
2. faults: until SECONDS are up, the echoed address changes at random and a
   shuffled round of fault templates is queued over and over: bursts of 5xx,
   HTML error pages, cut-off JSON, resets, hangs (ended by the agent's 10 s
   bound), slow answers, refused signatures and nonces on the API; 5xx, HTML,
   resets, cut-off and slow answers on the IP echo; and echo bodies that hold
   no address (an error page naming an address, host:port, empty).
3. final: the faults stop and the echo turns to an address never used before.
   The updater then sends every node record again, so convergence shows within
   a bounded time instead of waiting out the synchroniser's 600 s pass.

Then it checks, and exits non-zero on any failure:
- kiro is still running, still probing, and its log kept moving during the
  faults (the longest silence is printed; over LOG_SILENCE_LIMIT fails);
- every node code has exactly one A record, at the final address, and the
  records that existed at the start kept their IDs;
- every record of another type or another name is exactly as seeded, and no
  update request named one of them; no update carried an address that the
  echo never offered as an address (nothing was read out of an error page);
- the secret never appeared on standard output (the trace) or standard
  error (the log), and the trace shows the key ID masked;
- memory stayed flat after warm-up (criterion printed with the figures);
- with --sanitized (a sanitizer build): no sanitizer report in the log; the
  memory figures are printed but not judged (the sanitizers' own bookkeeping
  grows), and the time limits are doubled;
- with --valgrind (kiro runs under memcheck, ended by SIGTERM): no memcheck
  error, and nothing definitely or indirectly lost.
"""

import argparse
import os
import random
import re
import shutil
import statistics
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SECRET = harness.SECRET.encode()
KEY_ID = harness.KEY_ID
NODES = ["node%02d" % i for i in range(1, 21)]
MISSING_NODES = NODES[15:]  # created by the agent at start
FINAL_ADDRESS = "198.18.0.1"  # used by nothing before the final phase
SAMPLE_SECONDS = 1.0
FINAL_RESERVE_SECONDS = 30  # of SECONDS, left for the final phase
MIN_FAULT_SECONDS = 30
START_LIMIT_SECONDS = 90
# The updater's back-off may stand at its 300 s cap when the faults stop; an
# echo probe may hang 30 s, an API attempt 10 s.
FINAL_LIMIT_SECONDS = 360
LOG_SILENCE_LIMIT = 90
TALLY_SECONDS = 120  # the simulator's request lists are read and emptied this often
# Memory: after warm-up, the peak over the last half of the samples may exceed
# the peak over the first half by no more than this (bytes, or share of it).
FLAT_SLACK_BYTES = 256 * 1024
FLAT_SLACK_SHARE = 0.02
FLAT_FD_SLACK = 2
VALGRIND_SLOWDOWN = 4  # start and final limits are stretched this much under memcheck

# Error pages and other bodies that hold no address. The addresses inside them
# are never offered as addresses, so an update that carries one was read out
# of an error page.
GARBAGE_ECHO = [
    "<html><head><title>502 Bad Gateway</title></head><body>client 203.0.113.250</body></html>\n",
    "203.0.113.251:8080\n",
    "your address: 203.0.113.252\n",
    "",
]


def say(text):
    print("soak: " + text, flush=True)


# ---------------------------------------------------------------------------
# Helpers


def kib(n):
    return "%d KiB" % round(n / 1024)


def find_in_file(path, needle):
    """True when the bytes needle occur in the file; read in pieces, so any size works."""
    overlap = len(needle) - 1
    tail = b""
    with open(path, "rb") as f:
        while True:
            piece = f.read(1 << 20)
            if not piece:
                return False
            if needle in tail + piece:
                return True
            tail = piece[-overlap:] if overlap else b""


# ---------------------------------------------------------------------------
# Watching kiro while it runs


class Watcher(threading.Thread):
    """Samples kiro's memory and the growth of its log every SAMPLE_SECONDS."""

    def __init__(self, pid, log_path):
        super().__init__(daemon=True)
        self.pid = pid
        self.log_path = log_path
        self.samples = []  # (monotonic time, sample)
        self.log_growth = []  # monotonic times at which the log had grown
        self._last_size = 0
        self._halt = threading.Event()

    def run(self):
        while not self._halt.wait(SAMPLE_SECONDS):
            now = time.monotonic()
            sample = harness.read_memory(self.pid)
            if sample is not None:
                self.samples.append((now, sample))
            try:
                size = os.path.getsize(self.log_path)
            except OSError:
                continue
            if size != self._last_size:
                self._last_size = size
                self.log_growth.append(now)

    def stop(self):
        self._halt.set()
        self.join(5)

    def longest_silence(self, start, end):
        """The longest time without log growth between start and end."""
        times = [start] + [t for t in self.log_growth if start < t < end] + [end]
        return max(b - a for a, b in zip(times, times[1:]))


class Tally:
    """What the simulator saw, read in pieces (the lists are emptied after each read
    so that a long soak does not grow them without bound)."""

    def __init__(self):
        self.api_faults = {}  # (match class, kind) -> count
        self.echo_faults = {}
        self.actions = {}
        self.updates = []  # (time, RecordId, Value, status)
        self.adds = []  # (RR, Type, Value, status)
        self.echo_requests = 0

    def take(self, sim):
        api = sim.requests()
        http = sim.http_requests()
        sim.clear_requests()
        for r in api:
            self.actions[r["action"]] = self.actions.get(r["action"], 0) + 1
            if r["fault"]:
                key = (r["action"], r["fault"])
                self.api_faults[key] = self.api_faults.get(key, 0) + 1
            if r["action"] == "UpdateDomainRecord":
                p = r["params"]
                self.updates.append((r["time"], p.get("RecordId"), p.get("Value"), r["status"]))
            elif r["action"] == "AddDomainRecord":
                p = r["params"]
                self.adds.append((p.get("RR"), p.get("Type"), p.get("Value"), r["status"]))
        for r in http:
            if r["kind"] == "echo":
                self.echo_requests += 1
                if r["fault"]:
                    self.echo_faults[r["fault"]] = self.echo_faults.get(r["fault"], 0) + 1


# ---------------------------------------------------------------------------
# The zone and the faults


def seed_records(rng):
    """The zone at start: node records (some missing), other types under node codes'
    names, and enough unrelated records that the listing has several pages."""
    records = []
    for i in range(1, 111):
        records.append({"RR": "host%03d" % i, "Type": "A", "Value": "192.0.2.%d" % i})
    for i, node in enumerate(NODES[:15], start=1):
        records.append({"RR": node, "Type": "A", "Value": "203.0.113.%d" % i})
    records += [
        {"RR": "node01", "Type": "TXT", "Value": "v=spf1 -all"},
        {"RR": "node02", "Type": "MX", "Value": "mail.example.net"},
        # A CNAME owns its name (the service refuses an A beside it): this one's name
        # only holds a node code, which a look-up by name also finds.
        {"RR": "www.node03", "Type": "CNAME", "Value": "web.example.net"},
        {"RR": "node04", "Type": "AAAA", "Value": "2001:db8::4"},
        {"RR": "node16", "Type": "TXT", "Value": "kept by hand"},
        {"RR": "node17", "Type": "AAAA", "Value": "2001:db8::17"},
        {"RR": "www", "Type": "CNAME", "Value": "node01.example.net"},
        {"RR": "@", "Type": "MX", "Value": "mail.example.net"},
    ]
    rng.shuffle(records)
    return records


SIGNATURE_REFUSED = {
    "kind": "status", "status": 400, "code": "SignatureDoesNotMatch",
    "message": "Specified signature is not matched with our calculation. "
               "server string to sign is:POST&%2F&AccessKeyId%3Dother",
}
NONCE_REFUSED = {
    "kind": "status", "status": 400, "code": "SignatureNonceUsed",
    "message": "Specified signature nonce was used already.",
}


def start_faults():
    """Queued before kiro starts: its first endpoint lookups and listings meet these.
    None touches record creation, whose failure is retried only 600 s later."""
    # Each lookup is one call of up to four attempts, and a 5xx is retried: the
    # first two lookups fail on every attempt, the next three on their answer.
    location = [dict(kind="status", status=503, count=4), dict(kind="html", status=502),
                dict(kind="status", status=500, count=3)]
    location += [dict(kind=k) for k in
                 ("location_success_false", "location_empty", "location_lowercase")]
    for f in location:
        f["match"] = "DescribeEndpoints"
    listing = [
        dict(kind="status", status=503, count=4),
        dict(kind="html", status=502),
        dict(kind="malformed_json"),
        dict(kind="reset", count=2),
        dict(NONCE_REFUSED),
        # No SIGNATURE_REFUSED here: a refusal only the operator can mend puts
        # the back-off at its cap, a pause drawn up to 300 s, longer than the
        # start-up's limit. The fault phase meets it, its final limit allowing
        # for the cap.
        dict(kind="delay", seconds=2),
    ]
    for f in listing:
        f["match"] = "DescribeDomainRecords"
    return location + listing


def fault_templates(long_soak):
    """One round of the fault phase: (name, faults to queue, echo garbage or None)."""
    api = "*"
    update = "UpdateDomainRecord"
    templates = [
        ("5xx burst", [dict(match=api, kind="status", status=500, count=3),
                       dict(match=api, kind="status", status=503, count=2)], None),
        ("503 on every attempt", [dict(match=update, kind="status", status=503, count=4)], None),
        ("502 then 504", [dict(match=api, kind="status", status=502),
                          dict(match=api, kind="status", status=504)], None),
        ("HTML error page", [dict(match=api, kind="html", status=502, count=2)], None),
        ("HTML 200 page", [dict(match=update, kind="status", status=200, content_type="text/html",
                                body="<html><body>OK 203.0.113.253</body></html>")], None),
        ("cut-off JSON", [dict(match=update, kind="malformed_json")], None),
        ("resets", [dict(match=api, kind="reset", count=3)], None),
        ("reset on every attempt", [dict(match=update, kind="reset", count=4)], None),
        ("hang", [dict(match=api, kind="hang")], None),
        ("slow answer", [dict(match=api, kind="delay", seconds=2)], None),
        ("signature refused", [dict(SIGNATURE_REFUSED, match=update)], None),
        ("nonce refused", [dict(NONCE_REFUSED, match=update)], None),
        ("echo 5xx", [dict(match="echo", kind="status", status=503, body="busy\n", count=2)], None),
        ("echo 404", [dict(match="echo", kind="status", status=404, body="not found\n")], None),
        ("echo HTML page", [dict(match="echo", kind="html", status=502)], None),
        ("echo reset", [dict(match="echo", kind="reset", count=2)], None),
        ("echo cut off", [dict(match="echo", kind="truncate", bytes=5)], None),
        ("echo slow", [dict(match="echo", kind="delay", seconds=3)], None),
    ]
    templates += [("echo garbage", [], body) for body in GARBAGE_ECHO]
    if long_soak:
        # The probe's own bound is 30 s; worth it only when the soak is long.
        templates.append(("echo hang", [dict(match="echo", kind="hang")], None))
    return templates


class Addresses:
    """Addresses offered by the echo, each new one different from the last."""

    def __init__(self, rng):
        self.rng = rng
        self.offered = set()
        self.current = None

    def next(self):
        while True:
            if self.rng.random() < 0.7:
                address = "198.51.100.%d" % self.rng.randint(1, 249)
            else:
                address = "203.0.113.%d" % self.rng.randint(1, 200)
            if address != self.current:
                break
        self.current = address
        self.offered.add(address)
        return address

    def body(self, address):
        """The echo body for an address, now and then padded with white space."""
        return self.rng.choice(["%s\n", "%s", " %s\r\n", "\t%s \n"]) % address


# ---------------------------------------------------------------------------
# The soak


class Soak:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.failures = []
        self.workdir = tempfile.mkdtemp(prefix="kiro-soak-")
        self.out_path = os.path.join(self.workdir, "kiro.out")
        self.err_path = os.path.join(self.workdir, "kiro.err")
        self.vg_path = os.path.join(self.workdir, "valgrind.log")
        self.stretch = VALGRIND_SLOWDOWN if args.valgrind else 2 if args.sanitized else 1
        self.tally = Tally()
        self.addresses = Addresses(self.rng)
        self.sim = None
        self.proc = None
        self.watcher = None
        self.zone = None
        self.seed = None

    def check(self, ok, text):
        say(("ok:   " if ok else "FAIL: ") + text)
        if not ok:
            self.failures.append(text)
        return ok

    def run(self):
        total = self.args.seconds
        say("kiro %s, %d s, seed %d, work folder %s" % (self.args.kiro, total, self.args.seed,
                                                        self.workdir))
        self.zone = harness.kiro_zone(self.args.kiro)
        self.sim = harness.start_sim(self.zone)
        try:
            return self._run(total)
        finally:
            if self.watcher is not None:
                self.watcher.stop()
            if self.proc is not None and self.proc.poll() is None:
                harness.stop_process(self.proc, wait_seconds=30)
            self.sim.stop()

    def _run(self, total):
        began = time.monotonic()
        self.seed = {r["RecordId"]: r for r in self.sim.set_zone(self.zone, seed_records(self.rng))}
        address = self.addresses.next()
        self.sim.set_echo(body=self.addresses.body(address))
        self.sim.add_faults(*start_faults())
        self.start_kiro()

        say("phase 1: start-up under location and listing faults")
        limit = START_LIMIT_SECONDS * self.stretch
        if not self.wait_nodes_at(address, limit):
            self.check(False, "every node record at the first address within %d s" % limit)
            return self.finish(began, began)
        say("start-up converged after %.1f s" % (time.monotonic() - began))

        leftover = self.sim.control("GET", "/control/faults")["faults"]
        self.sim.control("POST", "/control/faults/clear")
        if leftover:
            say("start-up faults never met: %s" %
                ", ".join("%s/%s" % (f["match"], f["kind"]) for f in leftover))
        faults_began = time.monotonic()
        faults_end = began + max(total - FINAL_RESERVE_SECONDS, faults_began - began + MIN_FAULT_SECONDS)
        say("phase 2: faults for %.0f s" % (faults_end - faults_began))
        warm_end = self.fault_phase(faults_began, faults_end)
        faults_ended = time.monotonic()

        say("phase 3: faults stopped; the echo answers the final address %s" % FINAL_ADDRESS)
        leftover = self.sim.control("GET", "/control/faults")
        self.sim.control("POST", "/control/faults/clear")
        if leftover.get("faults"):
            say("faults queued but never met: %s" %
                ", ".join("%s/%s" % (f["match"], f["kind"]) for f in leftover["faults"]))
        self.addresses.offered.add(FINAL_ADDRESS)
        self.sim.set_echo(body=FINAL_ADDRESS + "\n")
        limit = FINAL_LIMIT_SECONDS * self.stretch
        converged = self.wait_nodes_at(FINAL_ADDRESS, limit)
        self.check(converged, "every node record at the final address %.1f s after the faults "
                   "stopped (limit %d s)" % (time.monotonic() - faults_ended, limit))
        self.check_still_probing()
        self.check_log_moving(faults_began, faults_ended)
        return self.finish(began, warm_end)

    def start_kiro(self):
        command = [self.args.kiro, "-url", self.sim.http_base + "/myip.php", "-s", "1",
                   "-nid", ",".join(NODES)]
        if self.args.valgrind:
            command = ["valgrind", "--tool=memcheck", "--leak-check=full",
                       "--show-leak-kinds=definite,indirect,possible",
                       "--errors-for-leak-kinds=definite,indirect", "--num-callers=40",
                       "--log-file=" + self.vg_path] + command
        # The soak pushes hundreds of calls a minute through the fault paths, far
        # past the bound an agent keeps on the real service (the fleet tool
        # measures that bound): lifted here.
        env = harness.kiro_env(self.sim, debug="sdk")
        env["KIRO_API_PACING"] = "off"
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = harness.spawn(command, env, out, err)
        self.watcher = Watcher(self.proc.pid, self.err_path)
        self.watcher.start()

    def node_values(self):
        """Node code -> list of its A records' values."""
        values = {n: [] for n in NODES}
        for r in self.sim.zone(self.zone):
            if r["Type"] == "A" and r["RR"] in values:
                values[r["RR"]].append(r["Value"])
        return values

    def wait_nodes_at(self, address, limit):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return False
            if all(v == [address] for v in self.node_values().values()):
                return True
            time.sleep(0.25)
        return False

    def fault_phase(self, began, end):
        """Address changes and fault rounds until end. Gives the end of warm-up: the
        moment the first round of templates has been queued and a quarter of the
        phase has passed, or else half of the phase."""
        long_soak = end - began >= 300
        templates = []
        rounds = 0
        round_queued = False  # every template of the first round queued
        warm_end = None
        next_change = began + self.rng.uniform(1, 4)
        next_fault = began + self.rng.uniform(0.5, 2)
        garbage_until = None
        last_tally = began
        changes = 0
        while True:
            now = time.monotonic()
            if now >= end:
                break
            if self.proc.poll() is not None:
                self.check(False, "kiro ended during the faults (status %s)" % self.proc.returncode)
                break
            if warm_end is None and (round_queued and now >= began + (end - began) / 4 or
                                     now >= began + (end - began) / 2):
                warm_end = now
            if garbage_until is not None and now >= garbage_until:
                garbage_until = None
                next_change = now
            if garbage_until is None and now >= next_change:
                self.sim.set_echo(body=self.addresses.body(self.addresses.next()))
                changes += 1
                next_change = now + self.rng.uniform(1.5, 5)
            if now >= next_fault and garbage_until is None:
                pending = self.sim.control("GET", "/control/faults")["faults"]
                if len(pending) <= 1:
                    if not templates:
                        templates = fault_templates(long_soak)
                        self.rng.shuffle(templates)
                        if rounds == 0:
                            # The one kind that start-up does not meet: early, so
                            # that even a short soak meets it.
                            templates.sort(key=lambda t: t[0] == "hang")
                        rounds += 1
                    _, faults, garbage = templates.pop()
                    round_queued |= not templates
                    if faults:
                        self.sim.add_faults(*faults)
                    if garbage is not None:
                        self.sim.set_echo(body=garbage)
                        garbage_until = now + self.rng.uniform(2, 4)
                elif any(f["match"] != "echo" for f in pending):
                    next_change = now  # API faults wait for updates: make some
                next_fault = now + self.rng.uniform(1.5, 4)
            if now - last_tally >= TALLY_SECONDS:
                self.tally.take(self.sim)
                last_tally = now
            time.sleep(0.1)
        say("%d address changes, %d rounds of %d fault templates" %
            (changes, rounds, len(fault_templates(long_soak))))
        return warm_end if warm_end is not None else time.monotonic()

    def check_still_probing(self):
        before = self.sim.echo()["count"]
        time.sleep(3 * self.stretch)
        after = self.sim.echo()["count"]
        self.check(self.proc.poll() is None and after - before >= 2,
                   "kiro still running and probing after the soak (%d probes in %d s)" %
                   (after - before, 3 * self.stretch))

    def check_log_moving(self, began, ended):
        silence = self.watcher.longest_silence(began, ended)
        self.check(silence <= LOG_SILENCE_LIMIT * self.stretch,
                   "the log kept moving during the faults: longest silence %.1f s (limit %d s)" %
                   (silence, LOG_SILENCE_LIMIT * self.stretch))

    # Checks at the end

    def finish(self, began, warm_end):
        self.tally.take(self.sim)
        self.check_zone()
        self.check_requests()
        self.check(self.proc.poll() is None, "kiro still running at the end")
        self.watcher.stop()
        if self.args.valgrind:
            self.end_under_valgrind()
        else:
            harness.stop_process(self.proc)
        self.check_outputs()
        self.report_faults()
        if not self.args.valgrind:
            self.check_memory(warm_end)
        if self.failures or self.args.keep:
            say("log, trace and reports kept in %s" % self.workdir)
        else:
            shutil.rmtree(self.workdir, ignore_errors=True)
        say("%s after %.0f s" % ("PASSED" if not self.failures else
                                 "FAILED (%d)" % len(self.failures), time.monotonic() - began))
        return 0 if not self.failures else 1

    def check_zone(self):
        zone = self.sim.zone(self.zone)
        by_id = {r["RecordId"]: r for r in zone}
        node_a = [r for r in zone if r["Type"] == "A" and r["RR"] in NODES]
        self.check(sorted(r["RR"] for r in node_a) == sorted(NODES),
                   "exactly one A record per node code (%d for %d codes)" % (len(node_a), len(NODES)))
        stale = sorted("%s=%s" % (r["RR"], r["Value"]) for r in node_a if r["Value"] != FINAL_ADDRESS)
        self.check(not stale, "every node record at %s%s" %
                   (FINAL_ADDRESS, (": not " + ", ".join(stale)) if stale else ""))
        kept = [i for i, r in self.seed.items() if r["Type"] == "A" and r["RR"] in NODES]
        self.check(all(i in by_id for i in kept),
                   "the %d node records present at start kept their IDs" % len(kept))
        others = {i: r for i, r in self.seed.items() if not (r["Type"] == "A" and r["RR"] in NODES)}
        changed = [i for i, r in others.items()
                   if i not in by_id or (by_id[i]["RR"], by_id[i]["Type"], by_id[i]["Value"]) !=
                   (r["RR"], r["Type"], r["Value"])]
        self.check(not changed, "the %d other records (other types under node names, other names) "
                   "are as seeded" % len(others))
        extra = [r for r in zone if r["RecordId"] not in self.seed and r["RR"] not in MISSING_NODES]
        self.check(not extra, "no record added beyond the %d missing node records" % len(MISSING_NODES))

    def check_requests(self):
        node_ids = {r["RecordId"] for r in self.sim.zone(self.zone)
                    if r["Type"] == "A" and r["RR"] in NODES}
        foreign = [u for u in self.tally.updates if u[1] not in node_ids]
        self.check(not foreign, "no update request named another record (%d updates sent)" %
                   len(self.tally.updates))
        wrong = sorted({u[2] for u in self.tally.updates if u[2] not in self.addresses.offered})
        self.check(not wrong, "every update carried an address the echo offered%s" %
                   ((": not " + ", ".join(wrong)) if wrong else ""))
        added = sorted(a[0] for a in self.tally.adds if a[3] == 200)
        self.check(added == sorted(MISSING_NODES) and
                   all(a[1] == "A" and a[2] == "127.0.0.1" for a in self.tally.adds),
                   "the missing node records were created once each, as A 127.0.0.1 (%s)" %
                   ", ".join(added))

    def check_outputs(self):
        for path, name in ((self.out_path, "standard output (trace)"), (self.err_path, "the log")):
            self.check(not find_in_file(path, SECRET), "the secret never appeared in %s (%s)" %
                       (name, kib(os.path.getsize(path))))
        self.check(not find_in_file(self.out_path, ("AccessKeyId=" + KEY_ID).encode()) and
                   find_in_file(self.out_path, b"UpdateDomainRecord"),
                   "the trace shows the updates and only the masked key ID")
        with open(self.err_path, "rb") as f:
            log = f.read().decode("utf-8", "replace")
        final = [n for n in NODES if re.search(r" %s\.%s \S*-->%s\n" % (
            re.escape(n), re.escape(self.zone), re.escape(FINAL_ADDRESS)), log)]
        self.check(len(final) == len(NODES), "the log shows %d of %d updates to the final address" %
                   (len(final), len(NODES)))
        reports = [m for m in ("ERROR: AddressSanitizer", "WARNING: ThreadSanitizer",
                               "runtime error:", "ERROR: LeakSanitizer") if m in log]
        self.check(not reports, "no sanitizer report in the log%s" %
                   ((": " + ", ".join(reports)) if reports else ""))
        counts = {tag: log.count(tag) for tag in ("ErrDnsUpdate", "ErrDnsQuery", "-->",
                                                 "InvalidIp:", "StatusCode=")}
        say("log: %d lines, %d updates logged, ErrDnsUpdate %d, ErrDnsQuery %d, "
            "InvalidIp %d, StatusCode %d" % (log.count("\n"), counts["-->"], counts["ErrDnsUpdate"],
                                             counts["ErrDnsQuery"], counts["InvalidIp:"],
                                             counts["StatusCode="]))

    def report_faults(self):
        t = self.tally
        say("requests: %s; %d echo probes" % (
            ", ".join("%s %d" % kv for kv in sorted(t.actions.items())), t.echo_requests))
        say("API faults met: %s" % ", ".join(
            "%s/%s %d" % (a, k, n) for (a, k), n in sorted(t.api_faults.items())))
        say("echo faults met: %s" % ", ".join("%s %d" % kv for kv in sorted(t.echo_faults.items())))
        met = {k for _, k in t.api_faults}
        wanted = {"status", "html", "malformed_json", "reset", "hang", "delay",
                  "location_success_false", "location_empty", "location_lowercase"}
        self.check(wanted <= met, "every API fault kind was met (missing: %s)" %
                   (", ".join(sorted(wanted - met)) or "none"))

    def check_memory(self, warm_end):
        samples = [s for t, s in self.watcher.samples if t >= warm_end]
        if len(samples) < 8:
            self.check(False, "enough memory samples after warm-up (%d)" % len(samples))
            return
        first, second = samples[:len(samples) // 2], samples[len(samples) // 2:]
        say("memory after warm-up, %d samples, %.0f s apart:" % (len(samples), SAMPLE_SECONDS))
        say("  %-14s %10s %10s %10s %10s %10s %10s" % ("", "first", "peak 1st", "peak 2nd",
                                                       "floor 1st", "floor 2nd", "last"))
        for name in ("VmRSS", "Pss", "Private_Dirty", "Private", "Anonymous", "Threads", "fds"):
            values = [s.get(name, 0) for s in samples]
            halves = values[:len(first)], values[len(first):]
            fmt = kib if name not in ("Threads", "fds") else str
            say("  %-14s %10s %10s %10s %10s %10s %10s" % (
                name, fmt(values[0]), fmt(max(halves[0])), fmt(max(halves[1])),
                fmt(min(halves[0])), fmt(min(halves[1])), fmt(values[-1])))
        slope = self.slope([(t, s["VmRSS"]) for t, s in self.watcher.samples if t >= warm_end])
        say("  RSS trend (least squares): %+.1f KiB/min" % (slope * 60 / 1024))
        say("criterion: after warm-up the peak of the last half of the samples exceeds the peak "
            "of the first half by at most max(%s, %.0f%%) for RSS and anonymous memory; the "
            "floor of open descriptors rises by at most %d, that of threads not at all" %
            (kib(FLAT_SLACK_BYTES), FLAT_SLACK_SHARE * 100, FLAT_FD_SLACK))
        flat = True
        # Anonymous memory (heap, stacks) is what a leak grows. Private_Dirty is
        # shown but not judged: it also rises when another process that shared
        # library pages with kiro ends, with nothing allocated.
        for name in ("VmRSS", "Anonymous"):
            p1 = max(s[name] for s in first)
            p2 = max(s[name] for s in second)
            flat &= p2 - p1 <= max(FLAT_SLACK_BYTES, FLAT_SLACK_SHARE * p1)
        # Descriptors and threads come and go with each exchange: a leak shows as
        # a rising floor.
        flat &= min(s["fds"] for s in second) - min(s["fds"] for s in first) <= FLAT_FD_SLACK
        flat &= min(s["Threads"] for s in second) <= min(s["Threads"] for s in first)
        if self.args.sanitized:
            say("memory criterion %s (not judged in a sanitizer build)" % ("met" if flat else "missed"))
        else:
            self.check(flat, "memory flat after warm-up")

    @staticmethod
    def slope(points):
        if len(points) < 2:
            return 0.0
        mt = statistics.fmean(t for t, _ in points)
        mv = statistics.fmean(v for _, v in points)
        den = sum((t - mt) ** 2 for t, _ in points)
        return sum((t - mt) * (v - mv) for t, v in points) / den if den else 0.0

    def end_under_valgrind(self):
        """SIGTERM asks kiro to stop: it logs the stop and exits 0, and memcheck
        runs its leak search at that exit (a kiro that ended by the signal's
        default action reports "signal 15" instead; both are judged the same).
        Memory that the running tasks still hold is reachable from their stacks
        then; only memory nothing points at counts as lost.
        The thread-local blocks of the two detached task threads show as
        "possibly lost" (pointed at from inside only); that is not judged."""
        code = harness.stop_process(self.proc, wait_seconds=120)
        try:
            with open(self.vg_path, encoding="utf-8", errors="replace") as f:
                report = f.read()
        except OSError:
            report = ""
        say("valgrind ended with %s; report in %s" % (code, self.vg_path))
        for line in report.splitlines():
            if re.search(r"(definitely|indirectly|possibly) lost:|still reachable:|ERROR SUMMARY|"
                         r"Process terminating", line):
                say("  " + line.split("== ", 1)[-1])

        def lost(kind):
            m = re.search(kind + r" lost: ([\d,]+) bytes", report)
            return None if m is None else int(m.group(1).replace(",", ""))
        definite, indirect = lost("definitely"), lost("indirectly")
        summary = "LEAK SUMMARY" in report or "All heap blocks were freed" in report
        self.check(summary and (code == 0 or "signal 15" in report),
                   "memcheck reported after SIGTERM (exit %s)" % code)
        self.check(summary and not definite and not indirect,
                   "nothing definitely or indirectly lost (%s, %s bytes)" % (definite or 0,
                                                                            indirect or 0))
        m = re.search(r"ERROR SUMMARY: ([\d,]+) errors", report)
        self.check(m is not None and m.group(1) == "0", "no memcheck errors (%s)" %
                   (m.group(1) if m else "no summary"))


def main(argv):
    p = argparse.ArgumentParser(description="Soak kiro against the local provider simulator "
                                            "under scripted faults.")
    p.add_argument("seconds", nargs="?", type=int, default=300,
                   help="planned length of the run (default 300)")
    p.add_argument("--kiro", required=True, help="the kiro executable")
    p.add_argument("--valgrind", action="store_true", help="run kiro under valgrind's memcheck")
    p.add_argument("--sanitized", action="store_true",
                   help="kiro is a sanitizer build: fail on its reports, do not judge memory")
    p.add_argument("--seed", type=int, default=None, help="random seed (default: from the clock)")
    p.add_argument("--keep", action="store_true", help="keep the log and trace after a pass")
    args = p.parse_args(argv)
    if args.seed is None:
        args.seed = int(time.time()) % 100000
    args.kiro = os.path.abspath(args.kiro)
    if args.valgrind and shutil.which("valgrind") is None:
        p.error("valgrind is not installed (tools/install-deps tools/debian-packages-bench.txt)")
    return Soak(args).run()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

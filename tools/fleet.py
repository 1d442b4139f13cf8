"""A fleet of real kiro processes on one account, against the local simulator.

N agents (default 100), each with its own node code and its own access key
pair, keep N node records of one zone that also holds filler records, so the
zone is larger than a page. The simulator's rate limits are the account's
documented ones scaled by N / 100,000, so the run stands for 100,000 machines
against the real limits (--stands-for changes that figure); every time
constant stays real.

Events, in order:
  start     every agent started at once (a fleet-wide restart), records right
  steady    nothing happens for --steady seconds
  address   the echo answers a new address for every agent at once
  restart   every agent stopped and started again at once
  rollout   every agent restarted at a random moment within --spread seconds
  skew+     the service's clock 2 hours ahead of the agents' (their clocks
            behind), every agent restarted and the address changed at once
  skew-     the same with the service's clock 2 hours behind

For each event: the seconds until every record holds the echoed address and
every agent has taken its record in (its log shows it). Over the steady phase:
per action the calls per agent-hour; over the whole run: throttled calls per
action and the most calls one agent sent in any minute. The steady load is
projected to 10,000 and 100,000 machines as a share of each action's limit.

    python3 tools/fleet.py --kiro build/kiro [--agents 100] [--steady 1800]
"""

import argparse
import json
import os
import random
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

LIMITS = {  # the account's documented limits, calls per second
    "DescribeDomainRecords": 100,
    "DescribeSubDomainRecords": 300,
    "UpdateDomainRecord": 60,
    "AddDomainRecord": 60,
}
REFERENCE_MACHINES = 100_000
EVENTS = ("start", "steady", "address", "restart", "rollout", "skew+", "skew-")
POLL_SECONDS = 2


def say(text):
    print("fleet: " + text, flush=True)


class Fleet:
    def __init__(self, args):
        self.args = args
        self.n = args.agents
        self.work = tempfile.mkdtemp(prefix="kiro-fleet-")
        self.zone_name = harness.kiro_zone(args.kiro)
        self.codes = ["node%05d" % i for i in range(self.n)]
        self.keys = {"agent%05d" % i: "secret%05d" % i for i in range(self.n)}
        self.procs = [None] * self.n
        self.requests = []   # every API request of the run, as the simulator logged it
        self.results = {}    # event to seconds until converged (None: not within the limit)
        self.address_no = 0
        self.rate_scale = self.n / args.stands_for
        self.sim = harness.start_sim(self.zone_name, ["--rate-scale", str(self.rate_scale)])
        self.sim.settings(access_keys=self.keys)

    # The agents

    def log_path(self, i):
        return os.path.join(self.work, "%s.log" % self.codes[i])

    def start_agent(self, i):
        env = harness.kiro_env(self.sim)
        key = "agent%05d" % i
        env["ALIBABA_CLOUD_ACCESS_KEY_ID"] = key
        env["ALIBABA_CLOUD_ACCESS_KEY_SECRET"] = self.keys[key]
        with open(self.log_path(i), "ab") as err, open(os.devnull, "wb") as out:
            self.procs[i] = harness.spawn(
                [self.args.kiro, "-nid", self.codes[i], "-url", self.sim.http_base + "/myip.php",
                 "-s", str(self.args.period)], env, stdout=out, stderr=err)

    def stop_agent(self, i):
        if self.procs[i] is not None:
            harness.stop_process(self.procs[i])
            self.procs[i] = None
        with open(self.log_path(i), "ab") as f:
            f.write(b"--- restart ---\n")

    def synced(self, i):
        """Whether agent i has taken its record in since its latest start."""
        with open(self.log_path(i), "rb") as f:
            text = f.read().decode("utf-8", "replace")
        latest = text.rsplit("--- restart ---\n", 1)[-1]
        return ("%s.%s[" % (self.codes[i], self.zone_name)) in latest

    # The zone

    def address(self):
        return "198.51.100.%d" % (10 + self.address_no)

    def new_address(self):
        self.address_no += 1
        self.sim.set_echo(body=self.address() + "\n")

    def seed(self):
        records = [{"RR": c, "Type": "A", "Value": self.address()} for c in self.codes]
        records += [{"RR": "filler%05d" % i, "Type": "A", "Value": "192.0.2.1"}
                    for i in range(self.args.filler)]
        random.Random(7).shuffle(records)
        self.sim.set_zone(self.zone_name, records)
        self.sim.set_echo(body=self.address() + "\n")

    def wrong_records(self):
        want = self.address()
        values = {r["RR"]: r["Value"] for r in self.sim.zone(self.zone_name) if r["Type"] == "A"}
        return sum(1 for c in self.codes if values.get(c) != want)

    def take_requests(self):
        self.requests += self.sim.requests()
        self.sim.clear_requests()

    def wait_converged(self, event, began, need_sync):
        """Seconds from `began` until every record is right (and, when asked, every
        agent synced); None past the limit."""
        limit = began + self.args.event_limit
        pending = set(range(self.n)) if need_sync else set()
        while time.time() < limit:
            pending = {i for i in pending if not self.synced(i)}
            wrong = self.wrong_records()
            if not pending and wrong == 0:
                took = time.time() - began
                say("%-8s converged in %.0f s" % (event, took))
                return took
            time.sleep(POLL_SECONDS)
            self.take_requests()
        say("%-8s NOT converged within %d s: %d records wrong, %d agents not synced"
            % (event, self.args.event_limit, self.wrong_records(), len(pending)))
        return None

    # Events

    def run(self):
        try:
            self.seed()
            for event in self.args.events:
                say("event %s" % event)
                began = time.time()
                self.results[event] = getattr(self, "event_" + event.replace("+", "_ahead")
                                              .replace("-", "_behind"))(began)
                self.take_requests()
        finally:
            for i in range(self.n):
                if self.procs[i] is not None:
                    harness.stop_process(self.procs[i])
            self.sim.stop()
        report = self.report()
        if self.args.keep:
            say("logs kept in " + self.work)
        else:
            shutil.rmtree(self.work, ignore_errors=True)
        return report

    def event_start(self, began):
        for i in range(self.n):
            self.start_agent(i)
        return self.wait_converged("start", began, need_sync=True)

    def event_steady(self, began):
        self.take_requests()
        self.steady_window = (began, began + self.args.steady)
        while time.time() < self.steady_window[1]:
            time.sleep(min(30, max(0, self.steady_window[1] - time.time())))
            self.take_requests()
        return None

    def event_address(self, began):
        self.new_address()
        return self.wait_converged("address", began, need_sync=False)

    def restart_all(self):
        for i in range(self.n):
            self.stop_agent(i)
        for i in range(self.n):
            self.start_agent(i)

    def event_restart(self, began):
        self.restart_all()
        return self.wait_converged("restart", began, need_sync=True)

    def event_rollout(self, began):
        rng = random.Random(11)
        moments = sorted((rng.uniform(0, self.args.spread), i) for i in range(self.n))
        for at, i in moments:
            time.sleep(max(0, began + at - time.time()))
            self.stop_agent(i)
            self.start_agent(i)
            self.take_requests()
        return self.wait_converged("rollout", began, need_sync=True)

    def skewed(self, began, offset, event):
        self.sim.settings(clock_offset=offset)
        try:
            self.restart_all()
            self.new_address()
            return self.wait_converged(event, began, need_sync=True)
        finally:
            self.sim.settings(clock_offset=0)

    def event_skew_ahead(self, began):
        return self.skewed(began, 7200, "skew+")

    def event_skew_behind(self, began):
        return self.skewed(began, -7200, "skew-")

    # The report

    def report(self):
        dns = [r for r in self.requests if r.get("action") in LIMITS]
        per_agent_minute = {}
        for r in dns + [r for r in self.requests if r.get("action") not in LIMITS]:
            key = (r.get("params", {}).get("AccessKeyId"), int(r["time"] // 60))
            per_agent_minute[key] = per_agent_minute.get(key, 0) + 1
        busiest = max(per_agent_minute.values(), default=0)
        steady = getattr(self, "steady_window", None)
        rows = []
        for action, limit in LIMITS.items():
            calls = [r for r in dns if r["action"] == action]
            throttled = sum(1 for r in calls if str(r.get("code", "")).startswith("Throttling"))
            row = {"action": action, "calls": len(calls), "throttled": throttled,
                   "limit_per_s": limit}
            if steady:
                in_steady = [r for r in calls if steady[0] <= r["time"] < steady[1]]
                hours = (steady[1] - steady[0]) / 3600
                per_agent_hour = len(in_steady) / self.n / hours
                row["per_agent_hour"] = per_agent_hour
                for machines in (10_000, 100_000):
                    row["share_%d" % machines] = per_agent_hour * machines / 3600 / limit
            rows.append(row)
        report = {"agents": self.n, "filler": self.args.filler, "rate_scale": self.rate_scale,
                  "stands_for": self.args.stands_for,
                  "steady_seconds": self.args.steady if steady else 0, "actions": rows,
                  "busiest_agent_minute": busiest, "events": self.results}
        print(render(report), flush=True)
        return report


def render(report):
    lines = ["", "Fleet of %d agents, zone of %d records, limits x %g (stands for %d machines)"
             % (report["agents"], report["agents"] + report["filler"], report["rate_scale"],
                report["stands_for"]), ""]
    lines.append("| action | calls per agent-hour (steady) | share of limit at 10,000 | at 100,000 "
                 "| calls in the run | throttled |")
    lines.append("|---|---|---|---|---|---|")
    for r in report["actions"]:
        if "per_agent_hour" in r:
            steady = "%.2f | %.1f %% | %.1f %%" % (r["per_agent_hour"], 100 * r["share_10000"],
                                                  100 * r["share_100000"])
        else:
            steady = "- | - | -"
        lines.append("| %s | %s | %d | %d |" % (r["action"], steady, r["calls"], r["throttled"]))
    lines.append("")
    lines.append("Most API requests of one agent in one minute: %d" % report["busiest_agent_minute"])
    lines.append("")
    lines.append("| event | every record right, every agent synced |")
    lines.append("|---|---|")
    for event, took in report["events"].items():
        if event == "steady":
            continue
        lines.append("| %s | %s |" % (event, "not within the limit" if took is None
                                      else "%.0f s" % took))
    return "\n".join(lines)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--kiro", required=True)
    p.add_argument("--agents", type=int, default=100)
    p.add_argument("--filler", type=int, help="filler records (default: twice the agents, at least 150)")
    p.add_argument("--stands-for", type=int, default=REFERENCE_MACHINES,
                   help="machines the fleet stands for: the limits are scaled by agents / this")
    p.add_argument("--period", type=int, default=60, help="each agent's -s")
    p.add_argument("--steady", type=int, default=1800, help="seconds of the steady phase")
    p.add_argument("--spread", type=int, default=600, help="seconds over which the rollout restarts agents")
    p.add_argument("--event-limit", type=int, default=3600, help="seconds an event may take")
    p.add_argument("--events", default=",".join(EVENTS))
    p.add_argument("--json", help="write the report here as JSON")
    p.add_argument("--check", action="store_true",
                   help="exit 1 unless every event converged and no agent exceeded its bound")
    p.add_argument("--max-per-minute", type=int, default=30, help="an agent's bound, with --check")
    p.add_argument("--keep", action="store_true", help="keep the agents' logs")
    args = p.parse_args(argv)
    args.events = [e for e in args.events.split(",") if e]
    for e in args.events:
        if e not in EVENTS:
            p.error("unknown event %s" % e)
    if args.filler is None:
        args.filler = max(150, 2 * args.agents)
    report = Fleet(args).run()
    if args.json:
        with open(args.json, "w") as f:
            json.dump(report, f, indent=1)
    if args.check:
        failed = [e for e, took in report["events"].items() if e != "steady" and took is None]
        if failed:
            say("events not converged: " + ", ".join(failed))
        if report["busiest_agent_minute"] > args.max_per_minute:
            say("an agent sent %d requests in one minute" % report["busiest_agent_minute"])
        return 1 if failed or report["busiest_agent_minute"] > args.max_per_minute else 0
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""The README's demo: kiro against the local provider simulator, on loopback.

Starts the simulator, seeds kiro's zone (one stale node record, one
node code without a record but with a TXT record of the same name, records of
other names and types), starts kiro with the simulator's test key pair and
its echo URL, and changes the echoed address every CHANGE_SECONDS so that each
change is seen in the log. Where the machine has an IPv6 loopback address the
demo is dual stack: kiro also gets the simulator's echo on ::1 as -url6, keeps
an AAAA record per node code, and the IPv6 address changes in turn with the
IPv4 one. Ctrl-C ends kiro and the simulator.

With -check among the arguments, kiro makes its read-only round on the same
seeded zone instead (-nid web1,db1 unless -nid is given), prints its plan (a
record to update, one to create) and ends; the demo ends with its status.

usage: demo.py KIRO [kiro arguments...]   (default arguments: -nid web1,db1 -s 5)
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

ADDRESSES = ["198.51.100.7", "198.51.100.23"]
ADDRESSES6 = ["2001:db8::7", "2001:db8::23"]
CHANGE_SECONDS = 30
SEED = [
    {"RR": "web1", "Type": "A", "Value": "203.0.113.10"},
    {"RR": "web1", "Type": "AAAA", "Value": "2001:db8::10"},
    {"RR": "db1", "Type": "TXT", "Value": "v=spf1 -all"},
    {"RR": "www", "Type": "CNAME", "Value": "web1"},
    {"RR": "@", "Type": "MX", "Value": "mail"},
]


def say(text):
    print("demo: " + text, flush=True)


def flag_named(args, name):
    """Whether kiro's arguments hold the flag `name` in any of its spellings."""
    return any(a.lstrip("-").split("=")[0] == name for a in args if a.startswith("-"))


def main(argv):
    kiro = argv[1]
    args = argv[2:] or ["-nid", "web1,db1", "-s", "5"]
    check = flag_named(args, "check")
    if check and not flag_named(args, "nid"):
        args = ["-nid", "web1,db1"] + args
    zone = harness.kiro_zone(kiro)
    sim = harness.start_sim(zone)
    kiro_proc = None
    try:
        sim.set_zone(zone, SEED)
        sim.set_echo(body=ADDRESSES[0] + "\n")
        dual = sim.http6_base is not None
        urls = ["-url", sim.http_base + "/myip.php"]
        if dual:
            sim.set_echo(body=ADDRESSES6[0] + "\n", family=6)
            urls += ["-url6", sim.http6_base + "/myip.php"]
        env = harness.kiro_env(sim, debug=os.environ.get("DEBUG"))
        say("simulator on %s (API) and %s (echo, control); zone %s seeded with %s" %
            (sim.api_host, sim.http_base, zone,
             ", ".join("%s %s %s" % (r["RR"], r["Type"], r["Value"]) for r in SEED)))
        if dual:
            say("dual stack: the echo on %s answers %s over IPv6" % (sim.http6_base, ADDRESSES6[0]))
        else:
            say("no IPv6 loopback address here: IPv4 only")
        if check:
            say("the echo service answers %s; kiro -check prints the plan of one read-only "
                "round and changes nothing" % ADDRESSES[0])
            return subprocess.run([kiro] + urls + args, env=env).returncode
        say("the echo service answers %s; it changes every %d s. Ctrl-C ends the demo." %
            (ADDRESSES[0], CHANGE_SECONDS))
        kiro_proc = subprocess.Popen([kiro] + urls + args, env=env)
        turn = 0
        while kiro_proc.poll() is None:
            deadline = time.monotonic() + CHANGE_SECONDS
            while kiro_proc.poll() is None and time.monotonic() < deadline:
                time.sleep(0.2)
            if kiro_proc.poll() is not None:
                break
            turn += 1
            # The families change in turn: IPv4, then IPv6 (with dual stack).
            if dual and turn % 2 == 0:
                address = ADDRESSES6[(turn // 2) % len(ADDRESSES6)]
                sim.set_echo(body=address + "\n", family=6)
            else:
                changes = (turn + 1) // 2 if dual else turn
                address = ADDRESSES[changes % len(ADDRESSES)]
                sim.set_echo(body=address + "\n")
            listing = ", ".join("%s %s %s" % (r["RR"], r["Type"], r["Value"]) for r in sim.zone(zone))
            say("zone now: %s" % listing)
            say("the echo service now answers %s" % address)
        return kiro_proc.returncode
    except KeyboardInterrupt:
        return 0
    finally:
        if kiro_proc is not None:
            harness.stop_process(kiro_proc)
        sim.stop()


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""End-to-end start-up tests of the kiro executable: banner, exit statuses,
flag errors and the access key pair check. Nothing here reaches a network:
every case ends before a task starts."""

import os
import re
import subprocess
import sys
import unittest

KIRO = None
BANNER = re.compile(r"^kiro 1\.3\.12 \d{10} linux amd64 example\.com\n$")


def base_env():
    return {k: v for k, v in os.environ.items()
            if not k.startswith("ALIBABA_CLOUD_") and k != "KIRO_CREDENTIALS_FILE"}


def run(*args, env_extra=None):
    env = base_env()
    env.update(env_extra or {})
    return subprocess.run([KIRO, *args], capture_output=True, env=env, timeout=30)


class StartUp(unittest.TestCase):
    def test_version_prints_the_banner_and_ends(self):
        for args in (["-v"], ["--v"], ["-v=true"], ["-v", "-u"], ["-nid", "Web1", "-v"]):
            with self.subTest(args=args):
                p = run(*args)
                self.assertEqual(p.returncode, 0)
                self.assertRegex(p.stdout.decode(), BANNER)
                self.assertEqual(p.stderr, b"")

    def test_malformed_command_lines_end_with_status_2_before_the_banner(self):
        cases = [
            (["-x"], "flag provided but not defined: -x"),
            (["-h"], "-nid"),
            (["-help"], "-url"),
            (["-s", "3000000000"], "invalid value \"3000000000\" for flag -s"),
            (["-s"], "flag needs an argument: -s"),
            (["-v=maybe"], "invalid boolean value \"maybe\" for -v"),
            (["-once", "-u"], "flags -once and -u cannot be used together"),
            (["-u", "-once=true", "-nid", "web1"], "flags -once and -u cannot be used together"),
            # A family's address comes from an echo ring or from an interface.
            (["-url", "http://192.0.2.1/", "-iface", "eth0"],
             "flags -url and -iface cannot be used together"),
            (["-iface6", "eth0", "-url6="], "flags -url6 and -iface6 cannot be used together"),
            (["-iface", ""], 'invalid value "" for flag -iface: no interface name'),
            (["-check", "-once"], "flags -check and -once cannot be used together"),
            (["-once", "--check=true", "-nid", "web1"],
             "flags -check and -once cannot be used together"),
            # Windows services only: systemd runs kiro here.
            (["-service", "install", "-nid", "web1"], "-service: Windows services only"),
            (["-service=uninstall"], "-service: Windows services only"),
            (["-service", "run", "-v"], "-service: Windows services only"),
            (["-service", "install", "-check"], "-service: Windows services only"),
            # Node codes that cannot name one node record of the zone.
            (["-nid", "web1,*"], 'invalid node code "*" in -nid'),
            (["-nid", "@"], 'invalid node code "@" in -nid'),
            (["-nid", " , "], 'invalid node code "" in -nid'),
            (["-nid", "a.b,ünï"], 'invalid node code "ünï" in -nid'),
            (["-once", "-nid", "x" * 64], 'invalid node code "' + "x" * 64 + '" in -nid'),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                p = run(*args)
                self.assertEqual(p.returncode, 2)
                self.assertEqual(p.stdout, b"")
                self.assertIn(expected, p.stderr.decode())
                self.assertIn("IP刷新周期/秒", p.stderr.decode())

    def test_missing_key_pair_is_one_line_and_status_1(self):
        # Parsing stops at "extra", so -v is not seen and the agent would start.
        for args in ([], ["extra", "-v"], ["-s", "0x3c", "-s", "-5"]):
            with self.subTest(args=args):
                p = run(*args)
                self.assertEqual(p.returncode, 1)
                self.assertRegex(p.stdout.decode(), BANNER)
                err = p.stderr.decode()
                self.assertEqual(err.count("\n"), 1)
                self.assertIn("ALIBABA_CLOUD_ACCESS_KEY_ID", err)

    def test_a_closed_standard_output_costs_only_its_own_lines(self):
        # A pipe whose reader has gone (a log shipper that restarted): the
        # banner cannot be written, which one line on standard error says,
        # and kiro goes on to its usual end.
        for args, status, line in ((["-v"], 0, None),
                                   (["-nid", "web1"], 1, "ALIBABA_CLOUD_ACCESS_KEY_ID")):
            with self.subTest(args=args):
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    p = subprocess.run([KIRO, *args], stdout=write_end, stderr=subprocess.PIPE,
                                       env=base_env(), timeout=30)
                finally:
                    os.close(write_end)
                self.assertEqual(p.returncode, status)
                err = p.stderr.decode()
                self.assertRegex(err, r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d output: standard output cannot "
                                      r"be written \(Broken pipe\): its lines are dropped from now on\n")
                self.assertEqual(err.count("standard output cannot be written"), 1)
                if line:
                    self.assertIn(line, err)

    def test_the_secret_never_shows(self):
        secret = "Sx9fQ2mZr7LkP0aWvB3nT6yHcJ4dE1"
        p = run("-v", env_extra={"ALIBABA_CLOUD_ACCESS_KEY_ID": "LTAI5tExampleKeyId123456",
                                 "ALIBABA_CLOUD_ACCESS_KEY_SECRET": secret})
        self.assertEqual(p.returncode, 0)
        self.assertNotIn(secret.encode(), p.stdout + p.stderr)


if __name__ == "__main__":
    KIRO = sys.argv.pop(1)
    unittest.main(verbosity=2)

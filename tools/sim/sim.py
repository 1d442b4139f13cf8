#!/usr/bin/env python3
"""Local provider simulator for kiro's tests, demo and benchmarks.

Serves on loopback only:
  - the cloud DNS API (version 2015-01-09) and the endpoint-location service
    (version 2015-06-12) over HTTPS, with a test CA generated at start; every
    request is checked the way the real service checks it (parameters, access
    key, time stamp window, signature, nonce) before the action runs;
  - on a plain-HTTP port: an IP-echo endpoint, an update file server and the
    control interface (/control/...) that seeds zones, reads back every API
    request and scripts faults for the next requests.

When ready it writes DIR/sim.json (atomically) with its pid, ports and the CA
file. See README.md beside this file; the parts live in simulator/.
"""

import sys

from simulator.server import main

if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

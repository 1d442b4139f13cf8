"""The test CA and the server certificate, made fresh at every start."""

import os
import subprocess

_OPENSSL_CONFIG = """\
[req]
distinguished_name = dn
prompt = no
[dn]
CN = kiro sim
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1, IP:::1
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
"""


def make_certificates(state_dir):
    """Fresh EC P-256 CA and a server certificate for localhost, 127.0.0.1 and ::1."""
    config = os.path.join(state_dir, "openssl.cnf")
    with open(config, "w") as f:
        f.write(_OPENSSL_CONFIG)
    paths = {n: os.path.join(state_dir, n) for n in ("ca.pem", "ca.key", "server.pem", "server.key")}
    common = ["openssl", "req", "-x509", "-new", "-newkey", "ec", "-pkeyopt",
              "ec_paramgen_curve:P-256", "-noenc", "-sha256", "-config", config]
    commands = [
        common + ["-keyout", paths["ca.key"], "-out", paths["ca.pem"], "-days", "3650",
                  "-subj", "/CN=kiro sim test CA", "-extensions", "ca_ext"],
        common + ["-keyout", paths["server.key"], "-out", paths["server.pem"], "-days", "30",
                  "-subj", "/CN=localhost", "-extensions", "server_ext",
                  "-CA", paths["ca.pem"], "-CAkey", paths["ca.key"]],
    ]
    for cmd in commands:
        done = subprocess.run(cmd, capture_output=True, timeout=30)
        if done.returncode != 0:
            raise RuntimeError("openssl failed: " + done.stderr.decode("utf-8", "replace"))
    return paths


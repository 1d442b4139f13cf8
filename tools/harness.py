"""What the Python tools and end-to-end tests share to run the real kiro against
the local provider simulator: kiro's zone and environment, the simulator's
start, child processes that never outlive the tool that started them, and the
readers of a process's memory and CPU time in /proc.

    import harness
    sim = harness.start_sim(harness.kiro_zone(kiro))
    proc = harness.spawn([kiro, "-url", sim.http_base + "/myip.php"], harness.kiro_env(sim),
                         stdout=out, stderr=err)
    ...
    harness.stop_process(proc)
    sim.stop()
"""

import ctypes
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "sim"))
import simctl  # noqa: E402

# The simulator's key pair unless it is started with another.
KEY_ID = "testid"
SECRET = "testsecret"


def kiro_zone(kiro):
    """The zone fixed when kiro was built: the last field of its banner."""
    banner = subprocess.run([kiro, "-v"], capture_output=True, check=True, timeout=30)
    return banner.stdout.decode().split(" ")[-1].strip()


def kiro_env(sim, debug=None):
    """kiro's environment against the simulator: its test key pair and hosts, its
    CA, no proxies and no credentials file or DEBUG from the caller (debug sets one)."""
    env = {k: v for k, v in os.environ.items()
           if not k.lower().endswith("_proxy") and k not in ("DEBUG", "KIRO_CREDENTIALS_FILE")}
    env.update({
        "ALIBABA_CLOUD_ACCESS_KEY_ID": KEY_ID,
        "ALIBABA_CLOUD_ACCESS_KEY_SECRET": SECRET,
        "KIRO_API_ENDPOINT": sim.api_host,
        "KIRO_LOCATION_ENDPOINT": sim.location_host,
        "SSL_CERT_FILE": sim.ca_file,
    })
    if debug is not None:
        env["DEBUG"] = debug
    return env


def start_sim(zone, args=()):
    """A simulator serving zone (empty), as a child that ends when this process ends."""
    return simctl.start(args=["--zone", zone, "--exit-with-parent"] + list(args))


def end_with_parent():
    """In the child before exec: the kernel ends it when the starting process ends,
    so a tool or test that is killed (a CTest time-out) leaves no agent behind."""
    pr_set_pdeathsig = 1
    ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, signal.SIGKILL, 0, 0, 0)


def spawn(command, env, stdout, stderr):
    """Starts a child with no input that ends when this process ends."""
    return subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=stderr, preexec_fn=end_with_parent)


def stop_process(proc, sig=signal.SIGTERM, wait_seconds=10):
    """Ends a child by its pid and waits, bounded; kills it when the signal is not enough."""
    if proc.poll() is None:
        proc.send_signal(sig)
        try:
            proc.wait(wait_seconds)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    return proc.returncode


def read_memory(pid):
    """One sample from /proc: sizes in bytes, thread and descriptor counts; None once
    the process is gone."""
    sample = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                name, _, value = line.partition(":")
                if name in ("VmRSS", "VmHWM"):
                    sample[name] = int(value.split()[0]) * 1024
                elif name == "Threads":
                    sample[name] = int(value)
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                name, _, value = line.partition(":")
                if name in ("Rss", "Pss", "Private_Clean", "Private_Dirty", "Shared_Clean",
                            "Anonymous"):
                    sample[name] = int(value.split()[0]) * 1024
        sample["fds"] = len(os.listdir("/proc/%d/fd" % pid))
    except (OSError, ValueError, IndexError):
        return None
    sample["Private"] = sample.get("Private_Clean", 0) + sample.get("Private_Dirty", 0)
    return sample


def cpu_seconds(pid):
    """utime + stime of the process (all its threads) in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

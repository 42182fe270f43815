"""End to end, the run's kubectl proxy. A run through a kubectl that notes
each start: by default the cluster listings, reads, metrics and permission
questions go through one `kubectl proxy` on a Unix socket (mode 0700
directory under TMPDIR) and start no kubectl of their own; with
--kubectl-per-call no proxy starts and every call is a kubectl process.
Killed at a few moments (SIGKILL and SIGINT), a run leaves neither a
`kubectl proxy` process nor its socket or directory behind.
"""

import glob
import os
import shutil
import signal
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

PODS = {"order-service-7d9f8c", "report-batch-8e7f30"}

# A kubectl that writes its arguments (one line per start, line breaks as
# blanks) and runs the real one.
SHIM = """#!/bin/sh
l=$(printf '%s' "$*" | tr '\\n' ' ')
printf '%s\\n' "$l" >> "{log}"
exec "{real}" "$@"
"""

DONE = None
RESULTS = {}
WORKDIRS = []


def shim_launch(extra=()):
    def launch(run):
        bindir = os.path.join(run.home, "bin")
        os.makedirs(bindir, exist_ok=True)
        run.kubectl_log = os.path.join(run.home, "kubectl.log")
        with open(os.path.join(bindir, "kubectl"), "w") as f:
            f.write(SHIM.format(log=run.kubectl_log, real=shutil.which("kubectl")))
        os.chmod(os.path.join(bindir, "kubectl"), 0o755)
        argv = [harness.binary(), "-n", "shop", "-c", "config.yaml", "-d", run.rundir] + list(extra)
        return argv, {"PATH": bindir + ":" + os.environ.get("PATH", "/usr/bin:/bin")}
    return launch


def kubectl_starts(run):
    try:
        with open(run.kubectl_log) as f:
            return f.read().splitlines()
    except OSError:
        return []


def proxies_of(marker):
    """The run's `kubectl proxy` processes still alive."""
    out = []
    for pid in harness.processes_with_marker(marker):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        if b"proxy" in words and harness.same_process_alive(pid, harness.proc_start(pid)):
            out.append(pid)
    return out


def killed_run(cluster, workdir, sig, moment):
    """Starts a run, sends `sig` at `moment` ("socket": once the proxy's
    socket is there; "discovery", "sampling": once the log names that
    stage), and returns what it left behind."""
    run_dir = os.path.join(workdir, "kill-%s-%s" % (sig.name, moment))
    os.makedirs(run_dir)
    tmp = os.path.join(run_dir, "tmp")
    os.makedirs(tmp)
    with open(os.path.join(run_dir, "config.yaml"), "w") as f:
        f.write(harness.SHORT_CONFIG)
    marker = "kill-%s-%s-%d" % (sig.name, moment, os.getpid())
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": run_dir, "LANG": "C.UTF-8",
           "KUBECONFIG": cluster.kubeconfig, "TMPDIR": tmp, "PELORIN_E2E_MARK": marker}
    proc = subprocess.Popen([harness.binary(), "-n", "shop", "-c", "config.yaml", "-d", run_dir],
                            cwd=run_dir, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    marks = {"discovery": "[1/6]", "sampling": "[4/6]"}
    deadline = time.time() + 60
    reached = False
    while time.time() < deadline and proc.poll() is None and not reached:
        if moment == "socket":
            reached = bool(glob.glob(os.path.join(tmp, "pelorin-proxy-*", "kube.sock")))
        else:
            for log in glob.glob(os.path.join(run_dir, "logs", "*.log")):
                with open(log, encoding="utf-8", errors="replace") as f:
                    reached = reached or marks[moment] in f.read()
        if not reached:
            time.sleep(0.02)
    proc.send_signal(sig)
    proc.wait(timeout=60)
    left_dirs, left_proxies = [], []
    until = time.time() + 5
    while time.time() < until:
        left_dirs = glob.glob(os.path.join(tmp, "pelorin-proxy-*"))
        left_proxies = proxies_of(marker)
        if not left_dirs and not left_proxies:
            break
        time.sleep(0.1)
    for pid in harness.processes_with_marker(marker):  # kubectl exec processes of a SIGKILL
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return reached, left_dirs, left_proxies


def inside(cluster, run):
    workdir = os.path.dirname(run.rundir)
    per_call = harness.PelorinRun(cluster, os.path.join(workdir, "percall"),
                                  launch=shim_launch(["--kubectl-per-call"]))
    RESULTS["per_call"] = per_call
    for sig in (signal.SIGKILL, signal.SIGINT):
        for moment in ("socket", "discovery", "sampling"):
            RESULTS[(sig, moment)] = killed_run(cluster, workdir, sig, moment)
    return None


def setUpModule():
    global DONE
    DONE = harness.run_demo_pods(lambda name: name in PODS, "pelorin-e2e-proxy.",
                                 launch=shim_launch(), inside=inside)
    WORKDIRS.append(DONE.workdir)


def tearDownModule():
    if os.environ.get("PELORIN_E2E_KEEP") != "1":
        for d in WORKDIRS:
            shutil.rmtree(d, ignore_errors=True)


class ThroughTheProxy(unittest.TestCase):

    def test_one_proxy_and_no_kubectl_per_request(self):
        run = DONE.run
        self.assertEqual(run.returncode, 0, run.describe())
        starts = kubectl_starts(run)
        proxies = [s for s in starts if s.startswith("proxy ")]
        self.assertEqual(len(proxies), 1, starts)
        self.assertIn("--reject-paths=^$", proxies[0])
        # The listings, reads, metrics and permission questions start none.
        for s in starts:
            for word in ("get ", "top ", "auth "):
                self.assertFalse(s.startswith(word), s)
        print("kubectl processes of the proxy run: %d (%d in-pod commands)" % (
            len(starts), sum(s.startswith("exec ") for s in starts)), file=sys.stderr)
        reqs = DONE.cluster.requests()
        self.assertTrue(any(r["kind"] == "access-review" for r in reqs))
        self.assertTrue(any(r["kind"] == "metrics-pods" for r in reqs))

    def test_nothing_left(self):
        self.assertEqual(DONE.run.proxy_dirs_left, [])
        self.assertEqual(DONE.run.leftovers, [])


class PerCall(unittest.TestCase):

    def test_no_proxy_and_one_kubectl_per_call(self):
        run = RESULTS["per_call"]
        self.assertEqual(run.returncode, 0, run.describe())
        starts = kubectl_starts(run)
        self.assertFalse([s for s in starts if s.startswith("proxy ")], starts)
        self.assertNotIn("kubectl proxy 不可用", run.log)
        for word in ("get nodes", "get pods", "top nodes", "top pods", "auth can-i"):
            self.assertTrue(any(s.startswith(word) for s in starts), (word, starts))
        print("kubectl processes of the per-call run: %d" % len(starts), file=sys.stderr)
        self.assertEqual(run.proxy_dirs_left, [])


class Killed(unittest.TestCase):

    def test_no_proxy_and_no_socket_left(self):
        for sig in (signal.SIGKILL, signal.SIGINT):
            for moment in ("socket", "discovery", "sampling"):
                reached, dirs, proxies = RESULTS[(sig, moment)]
                with self.subTest(signal=sig.name, moment=moment):
                    self.assertTrue(reached, "the run ended before the moment")
                    self.assertEqual(dirs, [], "socket directory left")
                    self.assertEqual(proxies, [], "kubectl proxy left running")


if __name__ == "__main__":
    harness.need_sim_cluster(os.path.basename(__file__))
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""The simulated cluster itself (demo/sim/kubesim.py) through the real
kubectl: each container runs under its CPU limit in a cgroup v1 cpu
directory that it sees as its own /sys/fs/cgroup/cpu, commands exec'd into
it run outside that cap, exec goes to the container kubectl names (the
first one by default), and the cgroups are gone once the server is.

Needs root and the cgroup v1 cpu controller, as the end-to-end tests do.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))
import harness  # noqa: E402

SCENARIO = os.path.join(HERE, "scenario.json")
PERIOD_US = 100000

CLUSTER = None
WORKDIR = None


def setUpModule():
    global CLUSTER, WORKDIR
    WORKDIR = harness.make_workdir("pelorin-sim.")
    CLUSTER = harness.SimCluster(SCENARIO, WORKDIR).__enter__()


def tearDownModule():
    if CLUSTER:
        CLUSTER.stop()
    if WORKDIR:
        shutil.rmtree(WORKDIR, ignore_errors=True)


def kubectl(cluster, *args):
    """(exit status, stdout, stderr) of the real kubectl against cluster."""
    env = dict(os.environ, KUBECONFIG=cluster.kubeconfig,
               KUBECACHEDIR=os.path.join(cluster.workdir, "kube-cache"))
    p = subprocess.run(["kubectl", *args], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=90)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def in_pod(pod, container, *command):
    args = ["exec", pod, "-n", "sim"] + (["-c", container] if container else []) + ["--", *command]
    return kubectl(CLUSTER, *args)


def record(pod, container):
    """The server's record of pod's container (from its pods.json)."""
    for p in CLUSTER.pods:
        if p["name"] == pod and p["container"] == container:
            return p
    raise KeyError((pod, container))


def cpu_stat(text):
    return {k: int(v) for k, v in (line.split() for line in text.splitlines() if line.strip())}


def cpu_cgroup_of(pid):
    """The path of pid in the cpu hierarchy, from /proc/PID/cgroup."""
    with open("/proc/%d/cgroup" % pid) as f:
        for line in f:
            _, controllers, path = line.rstrip("\n").split(":", 2)
            if "cpu" in controllers.split(","):
                return path
    return None


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class CpuCaps(unittest.TestCase):

    def test_each_container_sees_its_own_quota(self):
        # (pod, container named to kubectl, container meant, CPU limit in millicores)
        cases = [
            ("spinner", None, "app", 300),
            ("with-sidecar", None, "sidecar", 100),
            ("with-sidecar", "app", "app", 500),  # no limit: the default cap
            ("pod-level", None, "only", 250),
        ]
        for pod, named, meant, milli in cases:
            with self.subTest(pod=pod, container=meant):
                host_dir = record(pod, meant)["cgroup"]
                self.assertTrue(host_dir and os.path.isdir(host_dir), host_dir)
                for inside in ("/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"):
                    rc, out, err = in_pod(pod, named, "cat", inside + "/cpu.cfs_quota_us",
                                          inside + "/cpu.cfs_period_us")
                    self.assertEqual(rc, 0, err)
                    self.assertEqual(out.split(), [str(milli * PERIOD_US // 1000), str(PERIOD_US)])
                with open(os.path.join(host_dir, "cpu.cfs_quota_us")) as f:
                    self.assertEqual(int(f.read()), milli * PERIOD_US // 1000)
                # Only the container's own directory is there: no other pod's.
                rc, out, err = in_pod(pod, named, "ls", "/sys/fs/cgroup/cpu")
                self.assertNotIn("pod-", out)
                self.assertIn("cpu.stat", out.split())

    def test_container_shown_no_cgroup_file_system_is_still_capped(self):
        rec = record("no-cgroupfs", "app")
        with open(os.path.join(rec["cgroup"], "cpu.cfs_quota_us")) as f:
            self.assertEqual(int(f.read()), 150 * PERIOD_US // 1000)
        self.assertTrue(rec["cgroup"].endswith(cpu_cgroup_of(rec["root_pid"])))
        rc, out, err = in_pod("no-cgroupfs", None, "ls", "-A", "/sys/fs/cgroup")
        self.assertEqual((rc, out), (0, ""), err)
        for path in ("/sys/fs/cgroup/cpu.stat", "/sys/fs/cgroup/cpu/cpu.stat",
                     "/sys/fs/cgroup/cpu,cpuacct/cpu.stat"):
            rc, out, err = in_pod("no-cgroupfs", None, "cat", path)
            self.assertNotEqual(rc, 0, path)
            self.assertEqual(out, "", path)

    def test_spinning_jvm_is_throttled_at_its_limit(self):
        root = record("spinner", "app")["root_pid"]
        rc, out, err = in_pod("spinner", None, "cat", "/sys/fs/cgroup/cpu/cpu.stat")
        self.assertEqual(rc, 0, err)
        before, t0, c0 = cpu_stat(out), time.monotonic(), cpu_seconds(root)
        time.sleep(4)
        rc, out, err = in_pod("spinner", None, "cat", "/sys/fs/cgroup/cpu/cpu.stat")
        self.assertEqual(rc, 0, err)
        after, t1, c1 = cpu_stat(out), time.monotonic(), cpu_seconds(root)
        periods = after["nr_periods"] - before["nr_periods"]
        throttled = after["nr_throttled"] - before["nr_throttled"]
        self.assertGreater(periods, 0)
        # Spinning, it uses up its quota in most periods (the harness gives
        # the cluster enough weight on a busy machine).
        self.assertGreater(2 * throttled, periods, (before, after))
        self.assertGreater(after["throttled_time"], before["throttled_time"])
        # The counters are the host's for that directory, not some other's.
        with open(os.path.join(record("spinner", "app")["cgroup"], "cpu.stat")) as f:
            self.assertGreaterEqual(cpu_stat(f.read())["nr_periods"], after["nr_periods"])
        # The JVM never gets more than its 300m, however hard it spins (one
        # period of slack either side of the window).
        used = c1 - c0
        self.assertLessEqual(used, 0.3 * (t1 - t0) + 0.1, "cpu seconds used in the window")
        print("spinner: %d of %d periods throttled, %.2f cpu s in %.1f s"
              % (throttled, periods, used, t1 - t0), file=sys.stderr)

    def test_exec_runs_outside_the_cap(self):
        rec = record("spinner", "app")
        pod_path = cpu_cgroup_of(rec["root_pid"])
        self.assertTrue(rec["cgroup"].endswith(pod_path), (rec["cgroup"], pod_path))
        rc, out, err = in_pod("spinner", None, "cat", "/proc/self/cgroup")
        self.assertEqual(rc, 0, err)
        exec_path = next(line.split(":", 2)[2] for line in out.splitlines()
                         if "cpu" in line.split(":")[1].split(","))
        # The server's own cgroup (the pods' parent), where the end-to-end
        # harness gives the server a large weight and no quota.
        server_path = cpu_cgroup_of(CLUSTER.proc.pid)
        self.assertEqual(exec_path, server_path)
        self.assertFalse(exec_path.startswith(pod_path), exec_path)
        self.assertEqual(os.path.dirname(os.path.dirname(os.path.dirname(pod_path))), server_path)
        self.assertTrue(harness._RUN_CGROUP.base.endswith(server_path), server_path)
        with open(os.path.join(harness._RUN_CGROUP.base, "cpu.shares")) as f:
            self.assertEqual(int(f.read()), harness.RUN_CPU_SHARES)


class Containers(unittest.TestCase):

    def test_exec_reaches_the_container_named(self):
        # (container given to kubectl, what pid 1 of the container reached is)
        cases = [(None, "sleep"), ("sidecar", "sleep"), ("app", "java")]
        for named, pid1 in cases:
            with self.subTest(container=named):
                rc, out, err = in_pod("with-sidecar", named, "cat", "/proc/1/comm")
                self.assertEqual((rc, out.strip()), (0, pid1), err)
        rc, out, err = in_pod("with-sidecar", "app", "jcmd")
        self.assertEqual(rc, 0, err)
        self.assertRegex(out, r"(?m)^1 Workload idle$")

    def test_default_container_is_the_first(self):
        rc, out, err = in_pod("with-sidecar", None, "jcmd")
        self.assertNotEqual(rc, 0)
        self.assertIn('Defaulted container "sidecar" out of: sidecar, app', err)
        self.assertIn('exec: "jcmd": executable file not found in $PATH', err)
        sent = [r.get("container") for r in CLUSTER.requests()
                if r["kind"] == "exec" and r.get("command") == ["jcmd"]
                and "/pods/with-sidecar/" in r["path"]]
        self.assertIn("sidecar", sent)

    def test_unknown_container(self):
        rc, out, err = in_pod("with-sidecar", "nope", "true")
        self.assertNotEqual(rc, 0)
        self.assertIn("container nope is not valid for pod with-sidecar", err)
        self.assertEqual(out, "")

    def test_top_lists_each_container(self):
        rc, out, err = kubectl(CLUSTER, "top", "pod", "with-sidecar", "-n", "sim", "--containers")
        self.assertEqual(rc, 0, err)
        rows = [line.split()[:2] for line in out.splitlines()[1:]]
        self.assertEqual(sorted(rows), [["with-sidecar", "app"], ["with-sidecar", "sidecar"]])


class Network(unittest.TestCase):
    """Each container has a network namespace of its own with loopback up,
    and exec enters it: the host's sockets (the server's own listening one
    among them) are not in the container's /proc/net/tcp."""

    def test_own_sockets_only(self):
        port = ":%04X " % CLUSTER.port
        with open("/proc/net/tcp") as f:
            self.assertIn(port, f.read())  # the host sees the server listen
        for pod, named in (("spinner", None), ("with-sidecar", "app"), ("with-sidecar", "sidecar")):
            with self.subTest(pod=pod, container=named):
                rc, out, err = in_pod(pod, named, "cat", "/proc/net/tcp", "/proc/net/tcp6")
                self.assertEqual(rc, 0, err)
                self.assertNotIn(port, out)
                self.assertIn("local_address", out)
                rc, out, err = in_pod(pod, named, "ip", "-o", "link")
                self.assertEqual(rc, 0, err)
                links = [line.split(":")[1].strip() for line in out.splitlines()]
                self.assertEqual(links, ["lo"], out)
                self.assertIn("UP", out.split("<", 1)[1].split(">", 1)[0].split(","))


class Cleanup(unittest.TestCase):
    """The cgroups of a server go with it, and what a server killed outright
    left behind goes when the next one starts."""

    SHELL_POD = {"nodes": [{"name": "n"}], "pods": [
        {"name": "p", "nodeName": "n", "runtime": {"kind": "shell"},
         "containers": [{"name": "c", "resources": {"limits": {"cpu": "200m"}}}]}]}

    def start(self, tmp):
        scenario = os.path.join(tmp, "scenario.json")
        with open(scenario, "w") as f:
            json.dump(self.SHELL_POD, f)
        work = tempfile.mkdtemp(dir=tmp)
        cluster = harness.SimCluster(scenario, work).__enter__()
        base = os.path.dirname(os.path.dirname(cluster.pods[0]["cgroup"]))
        self.assertRegex(os.path.basename(base), r"^kubesim-%d$" % cluster.proc.pid)
        return cluster, base

    def test_removed_on_stop_and_after_a_kill(self):
        tmp = tempfile.mkdtemp(prefix="pelorin-sim-cleanup.")
        try:
            first, first_base = self.start(tmp)
            first.stop()
            self.assertFalse(os.path.exists(first_base))

            killed, killed_base = self.start(tmp)
            os.kill(killed.proc.pid, signal.SIGKILL)
            killed.proc.wait()
            self.assertEqual(killed.leftover_pod_processes(), [])
            self.assertTrue(os.path.isdir(killed_base))
            third, third_base = self.start(tmp)
            try:
                self.assertFalse(os.path.exists(killed_base))
                self.assertTrue(os.path.isdir(third_base))
            finally:
                third.stop()
            self.assertFalse(os.path.exists(third_base))
        finally:
            shutil.rmtree(tmp, ignore_errors=True)


class ModeSwitch(unittest.TestCase):
    """POST /sim/pods/NS/NAME/mode restarts a pod's JVM containers in another
    Workload mode; the pod's other containers keep running."""

    def post(self, path, method="POST"):
        import urllib.error
        import urllib.request
        direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (CLUSTER.port, path), method=method,
                                     data=b"" if method == "POST" else None)
        try:
            with direct.open(req, timeout=180) as reply:
                return reply.status, json.loads(reply.read().decode("utf-8"))
        except urllib.error.HTTPError as e:
            return e.code, json.loads(e.read().decode("utf-8"))

    def test_refusals(self):
        cases = [("/sim/pods/sim/with-sidecar/mode?mode=idle", "GET", 400),
                 ("/sim/pods/sim/with-sidecar/mode", "POST", 400),
                 ("/sim/pods/sim/nowhere/mode?mode=idle", "POST", 404)]
        for path, method, status in cases:
            self.assertEqual(self.post(path, method)[0], status, (path, method))

    def test_jvm_restarted_in_the_new_mode_and_stays_up(self):
        old_app = record("with-sidecar", "app")
        old_sidecar = record("with-sidecar", "sidecar")
        status, answer = self.post("/sim/pods/sim/with-sidecar/mode?mode=deadlock")
        self.assertEqual((status, answer["containers"]), (200, ["app"]))
        with open(os.path.join(CLUSTER.simdir, "pods.json")) as f:
            CLUSTER.pods = json.load(f)
        new_app = record("with-sidecar", "app")
        self.assertNotEqual(new_app["root_pid"], old_app["root_pid"])
        self.assertFalse(harness.same_process_alive(old_app["root_pid"], old_app["root_start"]))
        self.assertEqual(record("with-sidecar", "sidecar"), old_sidecar)
        # Still running once the request's thread is long gone.
        time.sleep(2)
        self.assertTrue(harness.same_process_alive(new_app["root_pid"], new_app["root_start"]))
        with open("/proc/%d/cmdline" % new_app["root_pid"], "rb") as f:
            self.assertEqual(f.read().split(b"\0")[-2], b"deadlock")
        self.assertEqual(in_pod("with-sidecar", "app", "jps", "-l")[0], 0)


if __name__ == "__main__":
    harness.need_sim_cluster(os.path.basename(__file__))
    unittest.main(verbosity=2)

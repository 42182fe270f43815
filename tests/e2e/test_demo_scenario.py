#!/usr/bin/env python3
"""End to end: the real binary, the real kubectl and the simulated cluster of
demo/scenario.json but for harness.DEMO_EXTRA_PODS (real JVMs with a deadlock,
a hot loop, a blocked pool, a growing heap, an I/O server, metaspace loads and
a healthy one), with two sampling passes one second apart.

One run is made for the whole module; each test checks one finding in
metrics.json, metrics.csv, raw/ or the run log. The stage a check depends on
is named in its docstring.
"""

import csv
import io
import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SECRET = "S3cr3tP4ss"

JAVA_PODS = {
    "order-service-7d9f8c": "node-a",
    "price-engine-5c8b4d": "node-a",
    "payment-gateway-6f4a21": "node-b",
    "inventory-cache-9b2e17": "node-b",
    "user-profile-3a1c55": "node-c",
    "matching-engine-2b7e90": "node-c",
    "plugin-host-6d1a3f": "node-b",
    "rule-engine-4f8c12": "node-b",
}
# A JVM behind a sidecar without a JDK, full of loopback connections.
NETIO = "matching-engine-2b7e90"
IDLE_IO_THREADS = {"io-selector", "http-acceptor", "conn-reader"}
OTHER_PODS = {
    "report-batch-8e7f30": "node-a",
    "search-indexer-0": "node-b",
    "coupon-service-1f2e3d": "node-b",
    "nginx-gateway-58d2aa": "node-c",
    "ledger-writer-4c2f": "node-d",
}
ALL_PODS = dict(JAVA_PODS, **OTHER_PODS)
# Two pods named db-0 on one node, in two namespaces: each under "NAMESPACE/NAME".
SAME_NAMED = {"billing/db-0": "node-d", "ledger/db-0": "node-d"}
KEYED_PODS = dict(ALL_PODS, **SAME_NAMED)
MIB = 1024 * 1024
SAMPLES = 2
INTERVAL = 3
# T7 and T15 of this run: 3 s and 6 s after each pod's T0. Long enough for a
# spinning thread to run between our visits on a two-core machine that also
# runs the twelve JVMs and every visit's attach.
MIDPOINT, END = INTERVAL * SAMPLES // 2, INTERVAL * SAMPLES
CONFIG = harness.SHORT_CONFIG.replace("sample_interval: 1\n", "sample_interval: %d\n" % INTERVAL)

RUN = None
CLUSTER = None
WORKDIR = None
LEFTOVER_PODS = None


def setUpModule():
    global RUN, CLUSTER, WORKDIR, LEFTOVER_PODS
    assert CONFIG != harness.SHORT_CONFIG
    # The idle JVM makes its garbage 3 s after it starts: the run begins once
    # that start-up work is done, so that the window sees an idle JVM.
    done = harness.run_demo_pods(lambda name: name not in harness.DEMO_EXTRA_PODS,
                                 "pelorin-e2e-demo.", config=CONFIG, settle_s=5)
    WORKDIR, CLUSTER, RUN, LEFTOVER_PODS = done.workdir, done.cluster, done.run, done.leftover_pods


def tearDownModule():
    if WORKDIR and os.environ.get("PELORIN_E2E_KEEP") != "1":
        shutil.rmtree(WORKDIR, ignore_errors=True)


def pod(key):
    m = RUN.metrics()
    return m["nodes"][KEYED_PODS[key]]["pods"][key]


def node(name):
    return RUN.metrics()["nodes"][name]


class RunControl(unittest.TestCase):
    """Driver and run directories."""

    def test_run_ends_with_status_0(self):
        self.assertFalse(RUN.timed_out, RUN.describe())
        self.assertEqual(RUN.returncode, 0, RUN.describe())

    def test_every_command_answered_in_time(self):
        # A run that met a busy machine was already made once more.
        self.assertEqual(harness.commands_past_their_limit(RUN.log), [])

    def test_stage_lines_in_order(self):
        marks = ["▶ [1/6]", "▶ [2/6]", "▶ [3/6]", "▶ [4/6]", "▶ [5/6]", "▶ [6/6]", "🎉 诊断完成"]
        pos = [RUN.log.find(m) for m in marks]
        self.assertNotIn(-1, pos, "missing stage line; log:\n" + RUN.log[-3000:])
        self.assertEqual(pos, sorted(pos))
        self.assertIn("发现 Node 数量: 4, 锁定目标 Pod 数量: 15", RUN.log)
        # The sampling points follow each other inside stage 4.
        t = [RUN.log.find(m) for m in ("[T=0s]", "[T=7s]", "[T=15s]")]
        self.assertNotIn(-1, t)
        self.assertEqual(t, sorted(t))
        self.assertTrue(pos[3] < t[0] and t[2] < pos[4])

    def test_report_files_written(self):
        for name in ("metrics.json", "metrics.csv", "data.js", "index.html"):
            self.assertTrue(os.path.isfile(RUN.file(name)), name)
        self.assertTrue(RUN.read_bytes("index.html").startswith(b"\n<!DOCTYPE html>"))
        js = RUN.read_bytes("data.js")
        self.assertEqual(js, b"const reportData = " + RUN.read_bytes("metrics.json") + b";\n")

    def test_no_process_left(self):
        self.assertEqual(RUN.pod_leftovers, [], "commands still running inside the pods")
        self.assertEqual(RUN.leftovers, [], "processes of the run still alive after it ended")
        self.assertEqual(RUN.proxy_dirs_left, [], "the kubectl proxy socket outlived the run")
        self.assertEqual(LEFTOVER_PODS, [], "pod processes alive after the cluster stopped")


class Discovery(unittest.TestCase):
    """Stage 1: nodes, target pods, requests and limits."""

    def test_nodes_and_pods(self):
        m = RUN.metrics()
        self.assertEqual(sorted(m["nodes"]), ["node-a", "node-b", "node-c", "node-d"])
        for key, n in KEYED_PODS.items():
            self.assertIn(key, m["nodes"][n]["pods"], key)
        listed = [p for n in m["nodes"].values() for p in n["pods"]]
        self.assertEqual(len(listed), len(KEYED_PODS))
        self.assertNotIn("analytics-job-unscheduled", listed)  # no node: not a target

    def test_unscheduled_pod_listed_with_the_schedulers_reason(self):
        """The pod that asks 48Gi, more than any node has: listed with the
        reason and text of its PodScheduled condition, in metrics.json and data.js."""
        want = [{"namespace": "shop", "name": "analytics-job-unscheduled",
                 "reason": "Unschedulable",
                 "message": "0/4 nodes are available: 4 Insufficient memory."}]
        m = RUN.metrics()
        self.assertEqual(m["unscheduled_pods"], want)
        self.assertEqual(list(m)[-1], "unscheduled_pods")

    def test_waiting_containers_say_why(self):
        cases = [("report-batch-8e7f30", "Running", "CrashLoopBackOff"),
                 ("coupon-service-1f2e3d", "Pending", "ImagePullBackOff"),
                 ("search-indexer-0", "Pending", "ContainerCreating"),
                 ("order-service-7d9f8c", "Running", "")]
        for name, phase, reason in cases:
            p = pod(name)
            self.assertEqual((p["status"], p["waiting_reason"]), (phase, reason), name)
            keys = list(p)
            tail = ["waiting_reason", "cpu_throttle_window_s", "findings"]
            if "cpu_throttle_window_s" not in p:
                tail.remove("cpu_throttle_window_s")
            self.assertEqual(keys[-len(tail):], tail, name)

    def test_capacities_and_limits(self):
        a = node("node-a")
        self.assertEqual(a["cpu_capacity"], 8)
        self.assertEqual(a["mem_capacity"], 32768)
        self.assertAlmostEqual(a["disk_usage_pct"], 40.0, places=3)
        self.assertAlmostEqual(a["disk_capacity_gb"], 100.0, places=3)
        p = pod("price-engine-5c8b4d")
        self.assertEqual((p["cpu_req"], p["cpu_lim"], p["mem_req"], p["mem_lim"]),
                         (250, 1000, 2048, 3072))

    def test_decimal_memory_suffixes(self):
        """Node capacity "16G", pod request "800M" and limit "1G" are 10^9-based bytes, in MiB."""
        self.assertEqual(node("node-d")["mem_capacity"], 16e9 / MIB)
        p = pod("ledger-writer-4c2f")
        self.assertEqual((p["cpu_req"], p["cpu_lim"], p["mem_req"], p["mem_lim"]),
                         (250, 500, 8e8 / MIB, 1e9 / MIB))
        row = next(r for r in RUN.metrics()["flat_metrics"] if r["pod_name"] == "ledger-writer-4c2f")
        self.assertEqual((row["node_mem_cap"], row["mem_req_mb"], row["mem_lim_mb"]),
                         (16e9 / MIB, 8e8 / MIB, 1e9 / MIB))

    def test_same_named_pods_on_one_node(self):
        """Stages 1 and 4: both db-0 pods are kept, each with its own figures."""
        pods = node("node-d")["pods"]
        self.assertEqual(sorted(pods), ["billing/db-0", "ledger-writer-4c2f", "ledger/db-0"])
        billing, ledger = pod("billing/db-0"), pod("ledger/db-0")
        self.assertEqual((billing["name"], billing["namespace"], billing["mem_lim"]),
                         ("db-0", "billing", 1024))
        self.assertEqual((ledger["name"], ledger["namespace"], ledger["mem_lim"]),
                         ("db-0", "ledger", 768))
        # Sampled apart: top's rows are matched by namespace and name.
        self.assertEqual(billing["mem_series"], [200] * SAMPLES)
        self.assertEqual(ledger["mem_series"], [100] * SAMPLES)
        rows = [r for r in RUN.metrics()["flat_metrics"] if r["pod_name"] == "db-0"]
        self.assertEqual(sorted((r["namespace"], r["mem_lim_mb"]) for r in rows),
                         [("billing", 1024), ("ledger", 768)])

    def test_restart_history(self):
        p = pod("report-batch-8e7f30")
        self.assertEqual((p["restarts"], p["exit_code"], p["restart_reason"]),
                         (4, 137, "OOMKilled"))
        self.assertEqual(pod("search-indexer-0")["status"], "Pending")


class DumpPaths(unittest.TestCase):
    """Stage 1: JVM options, dump and error-file volumes, in-pod existence tests."""

    def test_claim_emptydir_and_existing_dirs(self):
        c = pod("order-service-7d9f8c")["jvm_config"]
        self.assertEqual(c["source"], "command")
        self.assertEqual(c["heap_dump_dir"], "/mnt/dumps")
        self.assertEqual(c["heap_dump_volume_type"], "persistentVolumeClaim")
        self.assertEqual(c["heap_dump_volume_ref"], "order-dumps-pvc")
        self.assertTrue(c["heap_dump_persistent"])
        self.assertEqual(c["heap_dump_risk_msg"],
                         "已命中 persistentVolumeClaim 挂载，dump 文件具备较高保留概率，Pod 重启后仍可回查")
        self.assertIs(c["heap_dump_dir_exists"], True)
        self.assertEqual(c["error_file_dir"], "/srv/logs")
        self.assertEqual(c["error_file_volume_type"], "emptyDir")
        self.assertFalse(c["error_file_persistent"])
        self.assertEqual(c["error_file_risk_msg"],
                         "命中 emptyDir 挂载，容器重启通常仍可保留，但 Pod 重建后文件会丢失")
        self.assertIs(c["error_file_dir_exists"], True)

    def test_no_mount_and_missing_dir(self):
        c = pod("price-engine-5c8b4d")["jvm_config"]
        self.assertEqual(c["source"], "args")
        self.assertEqual(c["heap_dump_dir"], "/srv/heapdumps")
        self.assertEqual(c["heap_dump_mount_path"], "")
        self.assertEqual(c["heap_dump_risk_msg"],
                         "未命中任何挂载点，dump 文件大概率写入容器临时层，Pod 重启后可能找不到")
        self.assertIs(c["heap_dump_dir_exists"], False)
        self.assertNotIn("error_file_dir_exists", c)  # nothing to test

    def test_claim_whose_dir_is_missing(self):
        c = pod("inventory-cache-9b2e17")["jvm_config"]
        self.assertEqual(c["source"], "env")
        self.assertEqual(c["heap_dump_volume_type"], "persistentVolumeClaim")
        self.assertIs(c["heap_dump_dir_exists"], False)

    def test_pod_that_cannot_be_entered(self):
        c = pod("search-indexer-0")["jvm_config"]
        self.assertEqual(c["heap_dump_volume_type"], "persistentVolumeClaim")
        self.assertIs(c["heap_dump_dir_exists"], False)

    def test_no_path_no_test(self):
        c = pod("report-batch-8e7f30")["jvm_config"]
        self.assertEqual(c["xmx_mb"], 2048)
        self.assertNotIn("heap_dump_dir_exists", c)
        self.assertIsNone(pod("nginx-gateway-58d2aa")["jvm_config"])


class Secrets(unittest.TestCase):
    """Stage 1 (masking) and every writer: the password never appears in clear."""

    def test_secret_masked_everywhere(self):
        c = pod("payment-gateway-6f4a21")["jvm_config"]
        self.assertIn("keyStorePassword=", c["raw"])
        self.assertNotIn(SECRET, c["raw"])
        for path, data in RUN.all_output_files().items():
            self.assertNotIn(SECRET.encode(), data, path)
        self.assertNotIn(SECRET.encode(), RUN.stdout)
        self.assertNotIn(SECRET.encode(), RUN.stderr)


class Evidence(unittest.TestCase):
    """Stage 2: node system logs and Warning events."""

    def test_only_recent_kernel_lines_mark_a_node(self):
        """node-a's oom-killer line is a day old: listed, marked older, no
        verdict. node-d's segfault of seven minutes ago marks node-d."""
        a = node("node-a")
        self.assertFalse(a["has_error"])
        self.assertEqual(len(a["os_logs"]), 1)
        self.assertIn("java invoked oom-killer", a["os_logs"][0])
        self.assertEqual(a["os_logs_older"], a["os_logs"])
        self.assertEqual(RUN.read_bytes("raw", "node-a_os_logs.txt").decode(), a["os_logs"][0])
        d = node("node-d")
        self.assertTrue(d["has_error"])
        self.assertEqual(len(d["os_logs"]), 1)
        self.assertIn("segfault", d["os_logs"][0])
        self.assertIsNone(d["os_logs_older"])
        self.assertEqual(d["findings"][0]["evidence"],
                         {"os_log_lines": 1, "older_os_log_lines": 0, "window_min": 30})

    def test_nodes_without_os_error(self):
        # node-c only says "Out of memory: Killed process", which is no trouble word.
        for name in ("node-b", "node-c"):
            self.assertFalse(node(name)["has_error"], name)
            self.assertFalse(os.path.exists(RUN.file("raw", name + "_os_logs.txt")))

    def test_every_target_pod_gets_its_own_warning_events(self):
        self.assertEqual(pod("report-batch-8e7f30")["events"], [
            "Back-off restarting failed container batch in pod report-batch-8e7f30_shop",
            "Memory cgroup out of memory: Killed process 48213 (java), container batch exceeded its 2Gi limit",
        ])
        self.assertEqual(pod("search-indexer-0")["events"], [
            'MountVolume.SetUp failed for volume "indexer-data" : rpc error: code = DeadlineExceeded'])
        self.assertEqual(pod("coupon-service-1f2e3d")["events"], [
            'Failed to pull image "registry.local/shop/coupon-service:9.9.9": manifest unknown'])
        # Running without restarts: its readiness probe fails all the same.
        self.assertEqual(pod("order-service-7d9f8c")["events"],
                         ["Readiness probe failed: HTTP probe failed with statuscode: 503"])
        self.assertIsNone(pod("price-engine-5c8b4d")["events"])

    def test_events_listed_once_for_the_run(self):
        ev = [r for r in CLUSTER.requests() if r["kind"] == "events"]
        self.assertEqual(len(ev), 1, ev)
        self.assertEqual(ev[0]["path"], "/api/v1/events")
        self.assertIn("fieldSelector=type%3DWarning", ev[0]["query"].split("&"))


class Sampling(unittest.TestCase):
    """Stage 4: PID probing, captures, resource series."""

    def test_java_and_non_java_pods(self):
        for name in JAVA_PODS:
            p = pod(name)
            self.assertTrue(p["is_java"], name)
            self.assertEqual(p["java_pid"], "1", name)
            self.assertIsNotNone(p["jvm_diag"], name)
        for name in OTHER_PODS:
            p = pod(name)
            self.assertFalse(p["is_java"], name)
            self.assertIsNone(p["jvm_diag"], name)
        self.assertIn("Pod [nginx-gateway-58d2aa] 未探测到有效 Java PID，标记为非 Java 进程。", RUN.log)

    def test_series_lengths(self):
        for name in ("node-a", "node-b", "node-c"):
            self.assertEqual(len(node(name)["cpu_series"] or []), SAMPLES, name)
            self.assertEqual(len(node(name)["mem_series"] or []), SAMPLES, name)
        for name in list(JAVA_PODS) + ["nginx-gateway-58d2aa"]:
            self.assertEqual(len(pod(name)["cpu_series"] or []), SAMPLES, name)
            self.assertEqual(len(pod(name)["mem_series"] or []), SAMPLES, name)
        for name in JAVA_PODS:
            for key in ("net_rx_series", "net_tx_series", "disk_r_series", "disk_w_series"):
                self.assertEqual(len(pod(name)[key] or []), SAMPLES, (name, key))
        # Not running: no usage figures at all.
        self.assertFalse(pod("report-batch-8e7f30")["cpu_series"])
        self.assertFalse(pod("nginx-gateway-58d2aa")["net_rx_series"])

    def test_node_usage_from_top(self):
        c = node("node-c")
        self.assertTrue(all(85 < v < 100 for v in c["cpu_series"]), c["cpu_series"])

    def test_raw_snapshots(self):
        for name in JAVA_PODS:
            for snap in ("jstack_T0", "jstack_T7", "jstack_T15", "jmap_T0", "jmap_T15"):
                rel = pod(name)["jvm_diag"]["raw_links"][snap]
                self.assertEqual(rel, "raw/%s_%s.txt" % (name, snap))
                self.assertTrue(os.path.isfile(RUN.file(rel)), rel)
            dump = RUN.read_bytes("raw", name + "_jstack_T7.txt").decode()
            self.assertIn("Full thread dump", dump)
            histo = RUN.read_bytes("raw", name + "_jmap_T15.txt").decode()
            self.assertIn("#instances", histo)
            self.assertIn("java.lang.String", histo)
        self.assertEqual([f for f in os.listdir(RUN.file("raw")) if "nginx" in f], [])


class Analysis(unittest.TestCase):
    """Stage 4 analyses: deadlocks, hot and blocked threads, heap growth, GC."""

    def test_deadlock(self):
        d = pod("order-service-7d9f8c")["jvm_diag"]["deadlocks"]
        self.assertTrue(d)
        self.assertTrue(d[0].startswith("Found one Java-level deadlock:"))
        self.assertIn('"order-writer"', d[0])
        self.assertIn('"stock-writer"', d[0])
        # JDK 17 puts a blank line between the two threads: the whole report
        # is kept, both threads of the cycle and the stack section.
        self.assertEqual(len(d), 1)
        for part in ('which is held by "stock-writer"\n\n"stock-writer":',
                     'which is held by "order-writer"',
                     "Java stack information for the threads listed above:",
                     '"stock-writer":\n\tat Workload.lockBoth(Workload.java:'):
            self.assertIn(part, d[0])
        self.assertNotIn("Found 1 deadlock.", d[0])
        dumps = [RUN.read_bytes("raw", "order-service-7d9f8c_jstack_%s.txt" % t).decode()
                 for t in ("T0", "T7", "T15")]
        self.assertTrue(any(d[0] in dump for dump in dumps))
        found = next(f for f in pod("order-service-7d9f8c")["findings"] if f["code"] == "deadlock")
        self.assertEqual(sorted(found["evidence"]["threads"]), ["order-writer", "stock-writer"])
        for name in JAVA_PODS:
            if name != "order-service-7d9f8c":
                self.assertFalse(pod(name)["jvm_diag"]["deadlocks"], name)

    def test_hot_thread(self):
        hot = pod("price-engine-5c8b4d")["jvm_diag"]["hot_threads"] or []
        spin = [t for t in hot if t["name"] == "price-calculator"]
        self.assertEqual(len(spin), 1, hot)
        self.assertEqual(spin[0]["state"], "RUNNABLE")
        self.assertTrue(spin[0]["stack_top"].startswith("at Workload.spin("))
        self.assertEqual(len(spin[0]["stack_top"].split("\n")), 3)

    def test_blocked_pool(self):
        block = pod("payment-gateway-6f4a21")["jvm_diag"]["block_threads"] or []
        names = sorted(t["name"] for t in block)
        self.assertEqual(names, ["pool-worker-0", "pool-worker-1", "pool-worker-2"])
        self.assertTrue(all(t["state"] == "BLOCKED" for t in block))
        # The monitor they wait for and the thread that holds it, as the dump names them.
        self.assertEqual({t["lock_holder"] for t in block}, {"gate-holder"})
        self.assertEqual(len({t["waiting_on"] for t in block}), 1)
        self.assertRegex(block[0]["waiting_on"], r"^<0x[0-9a-f]+> \(a java\.lang\.Object\)$")
        self.assertEqual(list(block[0])[-2:], ["waiting_on", "lock_holder"])
        self.assertFalse(pod("user-profile-3a1c55")["jvm_diag"]["block_threads"])

    def test_the_idle_jvm_raises_no_symptom(self):
        """A healthy JVM (idle after its start-up garbage) gets no false
        alarm from the thread, GC, leak or throttling rules."""
        p = pod("user-profile-3a1c55")
        self.assertTrue(p["is_java"])
        self.assertEqual([f["code"] for f in p["findings"] if f["kind"] == "symptom"], [])

    def test_leaking_class(self):
        leak = pod("inventory-cache-9b2e17")["jvm_diag"]["leak_objects"] or []
        self.assertTrue(leak)
        self.assertEqual(leak[0]["class_name"], "[B")
        self.assertGreater(leak[0]["inc_bytes"], 1048576)
        self.assertGreater(leak[0]["inc_count"], 0)
        self.assertFalse(pod("user-profile-3a1c55")["jvm_diag"]["leak_objects"])

    def test_gc_figures(self):
        # The JVM fills its metaspace counters at its first collection; the
        # growing heap collects all the time.
        leak = "inventory-cache-9b2e17"
        d = pod(leak)["jvm_diag"]
        self.assertGreater(d["ygc_total"], 0)
        self.assertGreater(d["meta_max_mb"], 0)
        self.assertGreater(d["meta_used_mb"], 0)
        self.assertLessEqual(d["meta_used_mb"], d["meta_max_mb"])
        self.assertGreater(d["meta_usage_pct"], 0)
        for name in JAVA_PODS:
            d = pod(name)["jvm_diag"]
            self.assertGreaterEqual(d["ygc_delta"], 0, name)
            self.assertLessEqual(d["ygc_delta"], d["ygc_total"], name)

    def test_hot_thread_needs_cpu_growth(self):
        """Only the spinning thread of the I/O server is hot: the selector,
        the blocking acceptor and the reader are RUNNABLE in native code but
        use no CPU."""
        hot = pod(NETIO)["jvm_diag"]["hot_threads"] or []
        names = [t["name"] for t in hot]
        self.assertIn("order-matcher", names)
        self.assertFalse(IDLE_IO_THREADS & set(names), names)
        dump = RUN.read_bytes("raw", NETIO + "_jstack_T7.txt").decode()
        for name in IDLE_IO_THREADS:  # they are there, just not hot
            self.assertIn('"%s"' % name, dump)


class Network(unittest.TestCase):
    """Stage 4: TCP states from the pod's own /proc/net/tcp and tcp6."""

    def test_close_wait_of_the_io_server(self):
        p = pod(NETIO)
        self.assertGreaterEqual(p["tcp_wait"], 60)
        self.assertGreater(p["tcp_est"], 0)
        self.assertIn("TCP泄漏风险", p["diag_msg"].split(" | "))

    def test_other_pods_see_only_their_own_sockets(self):
        for name in JAVA_PODS:
            if name != NETIO:
                p = pod(name)
                self.assertEqual((p["tcp_wait"], p["tcp_est"]), (0, 0), name)
                self.assertNotIn("TCP泄漏风险", p["diag_msg"].split(" | "), name)

    def test_sidecar_first_pod(self):
        """Stage 1 and every in-pod command: the JVM's container is named."""
        c = pod(NETIO)["jvm_config"]
        self.assertEqual(c["xmx_mb"], 256)  # -Xmx268435456: bytes
        self.assertEqual(c["heap_dump_dir"], "/mnt/match-dumps")
        self.assertIs(c["heap_dump_dir_exists"], True)  # only the JVM's container has it
        self.assertEqual(pod(NETIO)["java_pid"], "1")
        execs = [r for r in CLUSTER.requests()
                 if r["kind"] == "exec" and "/pods/%s/" % NETIO in r["path"]]
        self.assertTrue(execs)
        self.assertEqual({r.get("container") for r in execs}, {"matcher"})
        self.assertIn(("sh", "-c", 'test -e "$1"', "sh", "/mnt/match-dumps"),
                      [tuple(r.get("command") or []) for r in execs])


class Diagnosis(unittest.TestCase):
    """Stage 5: levels, tags, configuration risks, flat rows."""

    def test_node_levels(self):
        self.assertEqual((node("node-a")["diag_level"], node("node-a")["diag_msg"]),
                         ("success", "节点健康"))
        self.assertEqual((node("node-d")["diag_level"], node("node-d")["diag_msg"]),
                         ("danger", "底层OS报错"))
        self.assertEqual((node("node-c")["diag_level"], node("node-c")["diag_msg"]),
                         ("warning", "资源水位高"))
        self.assertEqual(node("node-b")["diag_level"], "success")

    def test_pod_tags(self):
        cases = [
            ("order-service-7d9f8c", "danger", "发现死锁"),
            ("report-batch-8e7f30", "danger", "OOMKilled重启"),
            ("inventory-cache-9b2e17", None, "内存泄漏嫌疑"),
        ]
        for name, level, tag in cases:
            p = pod(name)
            self.assertIn(tag, p["diag_msg"].split(" | "), name)
            if level:
                self.assertEqual(p["diag_level"], level, name)
        # The leak's old generation grew between the GC captures.
        leak = next(f for f in pod("inventory-cache-9b2e17")["findings"] if f["code"] == "leak_suspect")
        self.assertGreaterEqual(leak["evidence"]["old_gen_growth_mib"], 1)

    def test_findings_match_the_tags_of_every_node_and_pod(self):
        self.assertEqual(harness.every_record_against_tags(RUN.metrics()), {})

    def test_hot_threads_become_a_finding(self):
        """price-engine's and matching-engine's spinning threads stay hot in
        all three dumps; the tag follows their measured share of a core
        against hot_thread_cpu_pct (20). How much of a core a spinner gets
        depends on what else the shared machine runs (38.6 % on a quiet one),
        so the test holds the tag to the share. The idle I/O threads in native
        waits never fire it."""
        for name, thread in (("price-engine-5c8b4d", "price-calculator"), (NETIO, "order-matcher")):
            p = pod(name)
            hot = [t["name"] for t in p["jvm_diag"]["hot_threads"] or []]
            self.assertIn(thread, hot, name)
            top = p["jvm_diag"]["cpu_threads"][0]
            self.assertEqual(top["name"], thread)
            found = [f for f in p["findings"] if f["code"] == "hot_thread"]
            self.assertEqual("热点线程" in p["diag_msg"].split(" | "), top["cpu_pct"] >= 20,
                             (name, top["cpu_pct"]))
            if top["cpu_pct"] >= 20:
                self.assertEqual((found[0]["level"], found[0]["message"]), ("warning", "热点线程"))
                self.assertEqual(found[0]["evidence"],
                                 {"thread": thread, "cpu_pct": top["cpu_pct"], "threshold_pct": 20})
            else:
                self.assertEqual(found, [])
        for name in ("user-profile-3a1c55", "payment-gateway-6f4a21", "order-service-7d9f8c"):
            self.assertNotIn("热点线程", pod(name)["diag_msg"].split(" | "), name)

    def test_blocked_threads_become_a_finding(self):
        p = pod("payment-gateway-6f4a21")
        self.assertIn("线程持续阻塞", p["diag_msg"].split(" | "))
        f = next(f for f in p["findings"] if f["code"] == "blocked_threads")
        self.assertEqual(f["level"], "warning")
        self.assertEqual(f["evidence"]["blocked_threads"], 3)
        self.assertEqual(f["evidence"]["threshold"], 3)
        for name in ("user-profile-3a1c55", "price-engine-5c8b4d"):
            self.assertNotIn("线程持续阻塞", pod(name)["diag_msg"].split(" | "), name)

    def test_crash_looping_jvm_gets_the_configuration_check(self):
        """report-batch answers no probe, yet its spec runs java with -Xmx2g
        under a 2Gi limit: the headroom finding, and the OOMKilled restart
        names it as its cause."""
        p = pod("report-batch-8e7f30")
        self.assertFalse(p["is_java"])
        at_limit = "JVM 最大内存(Xmx+MaxMeta≈2048Mi) ≥ 95% memory limit(2048Mi)，几乎无缓冲余量，极易 OOM"
        self.assertIn(at_limit, p["config_check"]["messages"])
        tags = p["diag_msg"].split(" | ")
        self.assertIn(at_limit, tags)
        self.assertEqual(tags[-1], "OOMKilled重启")
        oom = next(f for f in p["findings"] if f["code"] == "oom_killed_restart")
        self.assertEqual(oom["evidence"]["reason"], "OOMKilled")
        self.assertEqual(oom["evidence"]["config_cause"], "config.jvm_max_at_limit")
        self.assertEqual((oom["evidence"]["jvm_max_mib"], oom["evidence"]["mem_limit_mib"]),
                         (2048, 2048))
        # A pod without a JVM in its spec is still not checked for one.
        self.assertNotIn("为 Java 应用但未解析到 JVM 参数，请检查容器 command/args/env 配置",
                         pod("nginx-gateway-58d2aa")["diag_msg"].split(" | "))

    def test_metaspace_near_its_limit(self):
        """"元空间告急" only for a JVM with -XX:MaxMetaspaceSize whose metaspace
        is above 90 % of it; the same load without a limit, and JVMs without
        one, never get it."""
        full = pod("rule-engine-4f8c12")
        self.assertIn("元空间告急", full["diag_msg"].split(" | "))
        self.assertGreater(full["jvm_diag"]["meta_used_mb"], 0.9 * 16)
        for name in ("plugin-host-6d1a3f", "order-service-7d9f8c", "user-profile-3a1c55"):
            self.assertNotIn("元空间告急", pod(name)["diag_msg"].split(" | "), name)
        # The unlimited one holds more metaspace than the limited one may.
        self.assertGreater(pod("plugin-host-6d1a3f")["jvm_diag"]["meta_used_mb"], 16)

    def test_config_risks(self):
        msgs = pod("order-service-7d9f8c")["config_check"]["messages"]
        self.assertIn("JVM 最大内存(Xmx+MaxMeta≈3900Mi) ≥ 95% memory limit(4096Mi)，几乎无缓冲余量，极易 OOM",
                      msgs)
        self.assertIn("未配置 MaxMetaspaceSize，元空间可能无上限，存在溢出风险", msgs)
        cpu = pod("price-engine-5c8b4d")["config_check"]
        self.assertEqual(cpu["cpu_risk_msg"],
                         "CPU limit/request 比值过高(4.0)，可能导致 CPU 节流，建议不超过 2.0")
        self.assertAlmostEqual(cpu["cpu_limit_request_ratio"], 4.0)
        mem = pod("inventory-cache-9b2e17")["config_check"]
        self.assertIn("memory limit/request 比值过高(4.00)，依赖节点空闲资源", mem["messages"])

    def test_flat_rows_sorted_by_level(self):
        rows = RUN.metrics()["flat_metrics"]
        self.assertEqual(sorted(r["pod_name"] for r in rows), sorted(list(ALL_PODS) + ["db-0"] * 2))
        rank = {"success": 1, "warning": 2, "danger": 3}
        levels = [rank[r["diag_level"]] for r in rows]
        self.assertEqual(levels, sorted(levels, reverse=True))
        row = next(r for r in rows if r["pod_name"] == "order-service-7d9f8c")
        self.assertTrue(row["has_deadlock"])
        self.assertFalse(row["has_os_error"])  # node-a's kernel line is a day old
        row = next(r for r in rows if r["pod_name"] == "ledger-writer-4c2f")
        self.assertTrue(row["has_os_error"])


class ResultFiles(unittest.TestCase):
    """Stage 6: metrics.csv."""

    def test_csv(self):
        data = RUN.read_bytes("metrics.csv")
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"))
        rows = list(csv.reader(io.StringIO(data[3:].decode("utf-8"))))
        self.assertEqual(len(rows[0]), 51)
        self.assertEqual(rows[0][:4], ["ProcessedAt", "ScriptVersion", "Timestamp", "Node"])
        self.assertEqual(len(rows), 1 + len(KEYED_PODS))
        col = {h: i for i, h in enumerate(rows[0])}
        # Both db-0 pods have their own row; "800M" and "1G" in decimal megabytes as MiB.
        db = sorted((r[col["Namespace"]], r[col["Mem_Lim(MB)"]]) for r in rows[1:]
                    if r[col["Pod"]] == "db-0")
        self.assertEqual(db, [("billing", "1024"), ("ledger", "768")])
        by_pod = {r[col["Pod"]]: r for r in rows[1:]}
        ledger = by_pod["ledger-writer-4c2f"]
        self.assertEqual((ledger[col["Node_Mem_Cap"]], ledger[col["Mem_Req(MB)"]],
                          ledger[col["Mem_Lim(MB)"]]), ("15259", "763", "954"))
        self.assertEqual(by_pod["order-service-7d9f8c"][col["Deadlock"]], "true")
        self.assertEqual(by_pod["inventory-cache-9b2e17"][col["Leak"]], "true")
        self.assertEqual(by_pod["report-batch-8e7f30"][col["ExitCode"]], "137")
        # node-a's kernel line is a day old; node-d's segfault is recent.
        self.assertEqual(by_pod["order-service-7d9f8c"][col["OS_Error"]], "false")
        self.assertEqual(by_pod["ledger-writer-4c2f"][col["OS_Error"]], "true")
        self.assertGreaterEqual(int(by_pod[NETIO][col["TCP_Wait"]]), 60)
        self.assertGreater(int(by_pod[NETIO][col["TCP_Est"]]), 0)
        self.assertEqual(by_pod["user-profile-3a1c55"][col["TCP_Wait"]], "0")


class CommandLines(unittest.TestCase):
    """Every command line the tool builds went through the real kubectl at least once."""

    def seen(self):
        return harness_requests()

    def test_simulation_had_no_fault(self):
        faults = [r for r in CLUSTER.requests() if r["kind"].startswith("server-error")]
        self.assertEqual(faults, [])

    def test_every_kind_seen(self):
        reqs = self.seen()
        kinds = {r["kind"] for r in reqs}
        for kind in ("list-nodes", "node-stats-summary", "list-pods", "node-log-messages",
                     "events", "metrics-nodes", "metrics-pods", "exec"):
            self.assertIn(kind, kinds)

    def test_every_exec_command_seen(self):
        cmds = [tuple(r.get("command") or []) for r in self.seen() if r["kind"] == "exec"]
        self.assertIn(("sh", "-c", 'test -e "$1"', "sh", "/mnt/dumps"), cmds)
        scripts = [c[2] for c in cmds if len(c) == 3 and c[:2] == ("sh", "-c") and "@@pelorin:" in c[2]]
        # Every other exec is a visit of the sampling timeline: one shell per
        # pod and moment.
        self.assertEqual(len(scripts) + len([c for c in cmds if c[2:3] == ('test -e "$1"',)]), len(cmds))
        for part in ("s pids; for f in /tmp/hsperfdata_*/*;", "s io; cat /proc/net/tcp",
                     "printf 'VM.flags\\nThread.print -l\\nGC.class_histogram -all\\n' | t 50 jcmd $P "
                     "-f /dev/stdin 2>&1", "printf 'Thread.print -l\\n' | t 15 jcmd $P -f /dev/stdin 2>&1",
                     "s perf $F; base64"):
            self.assertTrue([s for s in scripts if part in s], part)
        # Visits of the pods whose JVM runs: a pod not running refuses the
        # exec itself (no exit status), one without a JVM stops before it.
        dumps = [r for r in visits() if "Thread.print" in r["command"][2] and pod_of(r) in JAVA_PODS]
        self.assertTrue(dumps)
        self.assertTrue(all(r.get("exit") == 0 for r in dumps), [r.get("exit") for r in dumps])


def pod_of(request):
    return request["path"].split("/pods/")[1].split("/")[0]


def visits():
    """The execs of the sampling timeline: one shell per pod and moment."""
    return [r for r in CLUSTER.requests() if r["kind"] == "exec"
            and len(r.get("command") or []) == 3 and "@@pelorin:" in r["command"][2]]


class LightTouch(unittest.TestCase):
    """Stage 4 as the pods see it: one exec per pod and moment (three with two
    samples a second apart: T0 with the first sample, T7 with the second,
    T15), one JDK tool per point, GC figures from the perf data."""

    def test_execs_and_jdk_tool_starts_per_java_pod(self):
        execs, starts = {}, {}
        for r in visits():
            name = pod_of(r)
            execs[name] = execs.get(name, 0) + 1
            starts[name] = starts.get(name, 0) + r.get("jdk_starts", 0)
        for name in JAVA_PODS:
            self.assertEqual(execs.get(name), 3, name)
            self.assertEqual(starts.get(name), 3, name)
        # A pod without a JVM: one visit, which found none.
        self.assertEqual(execs.get("nginx-gateway-58d2aa"), 1)

    def test_gc_figures_from_the_perf_data(self):
        for name in JAVA_PODS:
            text = RUN.read_bytes("raw", name + "_jstat_T15.txt").decode()
            self.assertTrue(text.startswith("# 数据来源: JVM 性能数据文件 /tmp/hsperfdata_root/1\n"), (name, text))

    def test_point_offsets_measured_per_pod(self):
        """Each pod's T7 and T15 follow its own T0, within 2 s of their nominal
        times and of one another across the pods."""
        seen = {"T7": [], "T15": []}
        for name in JAVA_PODS:
            offsets = pod(name)["jvm_diag"]["point_offsets_s"]
            self.assertEqual(offsets["T0"], 0, name)
            for point, nominal in (("T7", MIDPOINT), ("T15", END)):
                self.assertLessEqual(abs(offsets[point] - nominal), 2, (name, offsets))
                seen[point].append(offsets[point])
            self.assertLess(offsets["T7"], offsets["T15"], (name, offsets))
        for point, values in seen.items():
            print("%s offsets: %s" % (point, sorted(round(v, 2) for v in values)), file=sys.stderr)
            self.assertLessEqual(max(values) - min(values), 2, (point, values))


class CpuThrottling(unittest.TestCase):
    """Stage 4 and 5: the CFS counters of each JVM container's own cgroup
    (cpu.stat), the throttled share and time per second over the sampling
    window, and the rule on the share."""

    NO_CPU_STAT = "user-profile-3a1c55"  # no cgroup file system in the container

    def test_pod_without_cpu_stat_has_neither_field(self):
        p = pod(self.NO_CPU_STAT)
        self.assertNotIn("cpu_throttled_pct", p)
        self.assertNotIn("cpu_throttled_ms_per_s", p)
        self.assertNotIn("cpu_throttle_window_s", p)
        self.assertNotIn("CPU节流", p["diag_msg"].split(" | "))
        # It was sampled all the same: the other sections still count.
        self.assertEqual(len(p["net_rx_series"] or []), SAMPLES)

    def test_csv_has_no_throttling_column(self):
        data = RUN.read_bytes("metrics.csv")
        header = next(csv.reader(io.StringIO(data[3:].decode("utf-8"))))
        self.assertEqual(len(header), 51)
        self.assertFalse([h for h in header if "hrottl" in h])

    def test_sample_reads_the_cgroup_in_the_same_single_exec(self):
        scripts = [r["command"][2] for r in visits()]
        io_lines = [line for s in scripts for line in s.splitlines() if line.startswith("s io; ")]
        self.assertTrue(io_lines)
        for line in io_lines:
            self.assertTrue(line.endswith("cat /sys/fs/cgroup/cpu.stat 2>/dev/null || cat "
                                          "/sys/fs/cgroup/cpu/cpu.stat 2>/dev/null || cat "
                                          "/sys/fs/cgroup/cpu,cpuacct/cpu.stat 2>/dev/null"), line)
        others = [r for r in CLUSTER.requests() if r["kind"] == "exec" and r not in visits()]
        self.assertFalse([r for r in others if any("cpu.stat" in w for w in r.get("command") or [])])


def harness_requests():
    return CLUSTER.requests()


HEADER_FIGURES = re.compile(r'^"(?P<name>[^"]*)".* cpu=(?P<cpu>[0-9.]+)ms elapsed=(?P<age>[0-9.]+)s .*nid=(?P<nid>0x[0-9a-f]+)')


def header_figures(pod_name, phase):
    """NID -> (name, cpu ms, age s) of every thread header in a saved dump."""
    out = {}
    for line in RUN.read_bytes("raw", "%s_jstack_%s.txt" % (pod_name, phase)).decode().splitlines():
        m = HEADER_FIGURES.match(line)
        if m:
            out[m["nid"]] = (m["name"], float(m["cpu"]), float(m["age"]))
    return out


class GcAndCpuThreads(unittest.TestCase):
    """Stage 4: the busiest threads between the first and last dump, and the
    share of the measured time between the two GC captures spent in GC."""

    SPINNERS = [("price-engine-5c8b4d", "price-calculator"), (NETIO, "order-matcher")]

    def test_spinning_thread_tops_its_pod(self):
        for pod_name, spinner in self.SPINNERS:
            threads = pod(pod_name)["jvm_diag"]["cpu_threads"]
            self.assertTrue(threads, pod_name)
            top = threads[0]
            print("\n%s: %s at %.1f %% of a core (%.0f ms)" % (pod_name, top["name"], top["cpu_pct"], top["cpu_ms"]),
                  file=sys.stderr)
            self.assertEqual(top["name"], spinner, threads)
            self.assertEqual(top["state"], "RUNNABLE")
            self.assertTrue(top["stack_top"].startswith("at Workload.spin("), top["stack_top"])
            # It used more of a core than any other thread of the two dumps
            # (how much depends on what else the shared machine runs), and
            # never more than one core.
            first, last = header_figures(pod_name, "T0"), header_figures(pod_name, "T15")
            others = [(last[nid][1] - c0) / ((last[nid][2] - a0) * 10)
                      for nid, (_, c0, a0) in first.items()
                      if nid != top["nid"] and nid in last and last[nid][2] > a0]
            self.assertTrue(others)
            self.assertGreater(top["cpu_pct"], 2 * max(others), (top, max(others)))
            self.assertLessEqual(top["cpu_pct"], 101, top)
            pcts = [t["cpu_pct"] for t in threads]
            self.assertEqual(pcts, sorted(pcts, reverse=True))
            self.assertLessEqual(len(threads), 5)
            self.assertTrue(all(p >= 1 for p in pcts), pcts)

    def test_shares_match_the_saved_dumps(self):
        """Every listed figure is the header growth between the T0 and T15 dumps in raw/."""
        for pod_name, _ in self.SPINNERS:
            first, last = header_figures(pod_name, "T0"), header_figures(pod_name, "T15")
            listed = pod(pod_name)["jvm_diag"]["cpu_threads"]
            for t in listed:
                name0, cpu0, age0 = first[t["nid"]]
                name1, cpu1, age1 = last[t["nid"]]
                self.assertEqual(t["name"], name1)
                self.assertAlmostEqual(t["cpu_ms"], cpu1 - cpu0, places=6)
                self.assertAlmostEqual(t["cpu_pct"], (cpu1 - cpu0) / ((age1 - age0) * 10), places=6)
            # The idle I/O threads stay off the list.
            if pod_name == NETIO:
                self.assertFalse(IDLE_IO_THREADS & {t["name"] for t in listed})

    def test_tag_follows_the_share(self):
        """The tag exactly when the share was measured and is above 10 %; a
        share that could not be measured (a GC capture that timed out on a
        busy machine) gives none."""
        measured = 0
        for name in JAVA_PODS:
            p = pod(name)
            pct = p["jvm_diag"]["gc_time_pct"]
            if pct is not None:
                measured += 1
                self.assertGreaterEqual(pct, 0, name)
            self.assertEqual("GC耗时占比过高" in p["diag_msg"].split(" | "), pct is not None and pct > 10,
                             (name, pct))
        self.assertGreater(measured, len(JAVA_PODS) // 2)
        idle = pod("user-profile-3a1c55")["jvm_diag"]["gc_time_pct"]
        self.assertTrue(idle is None or idle < 10, idle)

    def test_keys_follow_raw_links_and_csv_keeps_its_columns(self):
        keys = list(pod("price-engine-5c8b4d")["jvm_diag"])
        self.assertEqual(keys[-4:], ["raw_links", "cpu_threads", "gc_time_pct", "point_offsets_s"])
        header = RUN.read_bytes("metrics.csv")[3:].decode("utf-8").splitlines()[0]
        self.assertEqual(len(header.split(",")), 51)


class RunningJvmFlags(unittest.TestCase):
    """Stage 4 (T0) and 5: the sizes the running JVMs report complete what the pod spec shows."""

    NO_OPTIONS = "为 Java 应用但未解析到 JVM 参数，请检查容器 command/args/env 配置"
    PERCENTAGE = "plugin-host-6d1a3f"  # pod spec: only -XX:MaxRAMPercentage=75, limit 1Gi

    def flat(self, name):
        return next(r for r in RUN.metrics()["flat_metrics"] if r["pod_name"] == name)

    def test_heap_sized_by_percentage(self):
        p = pod(self.PERCENTAGE)
        c = p["jvm_config"]
        self.assertEqual((c["source"], c["container_name"]), ("command", "host"))
        self.assertIn("-XX:MaxRAMPercentage=75", c["raw"])
        self.assertEqual((c["xmx_mb"], c["max_memory_mb"]), (768, 768))
        # From the JVM's answer; when it did not answer within the probe's
        # limit, derived from the percentage and the 1Gi limit as the JVM does.
        if c["running_flags"]:
            self.assertIn("-XX:MaxHeapSize=805306368", c["running_flags"])
            self.assertEqual(c["value_origins"].get("xmx_mb"), "jvm")
        else:
            self.assertEqual(c["value_origins"], {"xmx_mb": "max_ram"})
        self.assertIn("JVM 最大内存与 limit 差值仅 256Mi，建议至少保留 512Mi 余量应对堆外开销",
                      p["config_check"]["messages"])
        self.assertEqual(self.flat(self.PERCENTAGE)["jvm_xmx_mb"], 768)

    def test_pods_whose_jvm_runs_as_written_read_as_written(self):
        """The simulated JVMs run with the sizes of their pod spec: nothing is marked."""
        cases = [("order-service-7d9f8c", 3900, 2048, 0), ("price-engine-5c8b4d", 2048, 512, 256),
                 ("payment-gateway-6f4a21", 1536, 1024, 256), (NETIO, 256, 256, 128)]
        answered = 0
        for name, xmx, xms, meta_max in cases:
            c = pod(name)["jvm_config"]
            self.assertEqual((c["xmx_mb"], c["xms_mb"], c["max_metaspace_size_mb"]),
                             (xmx, xms, meta_max), name)
            self.assertEqual(c["max_memory_mb"], xmx + meta_max, name)
            self.assertEqual(c["value_origins"], {}, name)
            if c["running_flags"]:
                answered += 1
                self.assertIn("-XX:MaxHeapSize=%d " % (xmx * MIB), c["running_flags"] + " ", name)
                self.assertEqual(c["running_values"]["xmx_mb"], xmx, name)
        self.assertGreater(answered, 0)

    def test_a_jvm_that_runs_with_another_heap_than_written(self):
        """rule-engine's spec says -Xmx256m; its image starts the JVM with -Xmx192m."""
        c = pod("rule-engine-4f8c12")["jvm_config"]
        self.assertIn("-Xmx256m", c["raw"])
        if c["running_flags"]:
            self.assertEqual((c["xmx_mb"], c["max_memory_mb"]), (192, 192 + 16))
            self.assertEqual(c["value_origins"], {"xmx_mb": "jvm"})
            self.assertEqual(self.flat("rule-engine-4f8c12")["jvm_xmx_mb"], 192)
        else:  # no answer in time: the written size
            self.assertEqual((c["xmx_mb"], c["value_origins"]), (256, {}))

    def test_flags_saved_logged_and_asked_in_the_jvm_container(self):
        for name in JAVA_PODS:
            text = RUN.read_bytes("raw", name + "_vmflags_T0.txt").decode()
            flags = pod(name)["jvm_config"]["running_flags"]
            if flags:
                self.assertIn(flags, text, name)
            else:  # no answer in time: the placeholder or the partial output is kept
                self.assertTrue(text.startswith("ERR: ") or text.strip() == "1:", (name, text))
            self.assertIn("Pod [%s] VM.flags 原始输出" % name, RUN.log, name)
            self.assertEqual(sorted(pod(name)["jvm_diag"]["raw_links"]),
                             ["jmap_T0", "jmap_T15", "jstack_T0", "jstack_T15", "jstack_T7"], name)
        # The secret of the payment gateway's options never reaches the saved flags.
        self.assertNotIn(SECRET.encode(), RUN.read_bytes("raw", "payment-gateway-6f4a21_vmflags_T0.txt"))
        asked = {}
        for r in visits():
            if "VM.flags" in r["command"][2]:
                asked[pod_of(r)] = r.get("container")
        self.assertEqual(asked.get(NETIO), "matcher")
        self.assertEqual(asked.get(self.PERCENTAGE), "host")
        # The T0 visit of every pod asks; only the Java pods' shells get that far.
        self.assertLessEqual(set(JAVA_PODS), set(asked))


if __name__ == "__main__":
    harness.need_sim_cluster(os.path.basename(__file__))
    unittest.main(verbosity=2)

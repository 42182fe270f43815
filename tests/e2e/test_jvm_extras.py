#!/usr/bin/env python3
"""End to end: the real binary, the real kubectl and the four pods of
demo/scenario.json that run as a cluster of their own (harness.DEMO_EXTRA_PODS):
a spinning and an idle JVM under the same 20m CPU limit, a JVM that collects
all the time, and a JVM started by a script whose pod spec shows no options.

One run is made for the whole module; each test checks one finding in
metrics.json, the simulated cluster's requests or raw/.
"""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

PODS = {
    "tick-pricer-5b9d20": "node-c",
    "quote-feed-7a3e51": "node-c",
    "settlement-gc-7e1b90": "node-c",
    "notify-worker-2d9a64": "node-a",
}

# The configuration of the first-start file (five samples three seconds
# apart): seven moments per pod, the visits of each counted below. Throttling
# is read over the windows between our JDK commands (T0 to T7, T7 to T15);
# the idle JVM may still be catching up on the work of our T0 jcmd under its
# 20m quota for a few periods after it, which stays below the rule's 25 %.
CONFIG = harness.SHORT_CONFIG.replace("sample_interval: 1", "sample_interval: 3").replace(
    "sample_count: 2", "sample_count: 5")
MIDPOINT, END = 7, 15
# The "idle" JVM under its 20m limit spends its first ten seconds or so of
# quota on its start-up work (the workload allocates 120 MB three seconds in,
# collecting as it goes), throttled all along; one visit per pod and moment
# reaches it within that time. Its pod is idle once that is done.
SETTLE_S = 20

RUN = None
CLUSTER = None
WORKDIR = None


def setUpModule():
    global RUN, CLUSTER, WORKDIR
    assert set(PODS) == harness.DEMO_EXTRA_PODS
    assert CONFIG != harness.SHORT_CONFIG
    done = harness.run_demo_pods(lambda name: name in PODS, "pelorin-e2e-extras.", CONFIG, SETTLE_S)
    WORKDIR, CLUSTER, RUN = done.workdir, done.cluster, done.run


def tearDownModule():
    if WORKDIR and os.environ.get("PELORIN_E2E_KEEP") != "1":
        shutil.rmtree(WORKDIR, ignore_errors=True)


def pod(name):
    return RUN.metrics()["nodes"][PODS[name]]["pods"][name]


def tags(p):
    return p["diag_msg"].split(" | ")


class RunControl(unittest.TestCase):
    def test_every_pod_found_and_every_command_answered_in_time(self):
        self.assertIn("锁定目标 Pod 数量: %d" % len(PODS), RUN.log)
        self.assertEqual(harness.commands_past_their_limit(RUN.log), [])
        for name in PODS:
            self.assertTrue(pod(name)["is_java"], name)


class Findings(unittest.TestCase):
    def test_findings_match_the_tags_of_every_node_and_pod(self):
        self.assertEqual(harness.every_record_against_tags(RUN.metrics()), {})


class CpuThrottling(unittest.TestCase):
    """Stage 4 and 5: the CFS counters of each JVM container's own cgroup
    (cpu.stat), the throttled share and time per second over the sampling
    window, and the rule on the share."""

    SPINNING = "tick-pricer-5b9d20"  # a spinning thread under a 20m limit
    IDLE = "quote-feed-7a3e51"       # an idle JVM under the same limit

    def test_limits_of_the_pair(self):
        self.assertEqual(pod(self.SPINNING)["cpu_lim"], 20)
        self.assertEqual(pod(self.IDLE)["cpu_lim"], 20)

    def test_spinning_jvm_under_its_quota_is_throttled(self):
        p = pod(self.SPINNING)
        print("%s: cpu_throttled_pct=%s cpu_throttled_ms_per_s=%s" % (
            self.SPINNING, p.get("cpu_throttled_pct"), p.get("cpu_throttled_ms_per_s")),
            file=sys.stderr)
        self.assertGreater(p.get("cpu_throttled_pct", -1), 50, p)
        # Throttled for most of each period that had used its 2 ms: above 0,
        # and at most 1000 ms per second on each CPU (the kernel adds up the
        # throttled time of the group's run queue on every CPU: 1079.8 ms per
        # second was seen on this 2-CPU machine).
        self.assertGreater(p["cpu_throttled_ms_per_s"], 0)
        self.assertLessEqual(p["cpu_throttled_ms_per_s"], 1000 * os.cpu_count())
        self.assertIn("CPU节流", tags(p))
        self.assertIn(p["diag_level"], ("warning", "danger"))

    def test_idle_jvm_under_the_same_quota_is_not(self):
        p = pod(self.IDLE)
        print("%s: cpu_throttled_pct=%s cpu_throttled_ms_per_s=%s" % (
            self.IDLE, p.get("cpu_throttled_pct"), p.get("cpu_throttled_ms_per_s")),
            file=sys.stderr)
        self.assertLessEqual(p.get("cpu_throttled_pct", 0), 25, p)
        self.assertNotIn("CPU节流", tags(p))

    def test_fields_come_after_the_other_pod_keys(self):
        keys = list(pod(self.SPINNING))
        self.assertEqual(keys[-5:], ["cpu_throttled_pct", "cpu_throttled_ms_per_s", "waiting_reason",
                                     "cpu_throttle_window_s", "findings"])
        self.assertEqual(keys[-6], "disk_usage_pct")

    def test_window_without_our_tools_is_reported(self):
        """The two windows between our JDK commands (T0 to T7, T7 to T15):
        most of the fifteen seconds, never more."""
        for name in (self.SPINNING, self.IDLE):
            window = pod(name).get("cpu_throttle_window_s")
            print("%s: cpu_throttle_window_s=%s" % (name, window), file=sys.stderr)
            self.assertIsNotNone(window, name)
            self.assertGreater(window, 5, name)
            self.assertLessEqual(window, END + 2, name)


class GcTimeShare(unittest.TestCase):
    """Stage 4: the share of the measured time between the two GC captures
    spent in GC, and its rule."""

    GC_STORM = "settlement-gc-7e1b90"

    def test_busy_collector_gets_the_tag(self):
        p = pod(self.GC_STORM)
        pct = p["jvm_diag"]["gc_time_pct"]
        print("\n%s: gc_time_pct %s %%" % (self.GC_STORM, pct), file=sys.stderr)
        self.assertIsNotNone(pct)
        self.assertGreater(pct, 10)
        self.assertLessEqual(pct, 101)
        self.assertIn("GC耗时占比过高", tags(p))
        self.assertIn(p["diag_level"], ("warning", "danger"))
        self.assertGreater(p["jvm_diag"]["fgc_delta"], 0)

    def test_garbage_is_no_leak(self):
        """The constant live set of the storm: whatever the histogram counts
        between two collections, the old generation does not grow, so no
        "内存泄漏嫌疑" (the leaking inventory-cache keeps it: test_demo_scenario)."""
        p = pod(self.GC_STORM)
        print("\n%s: leak_objects %s" % (self.GC_STORM, p["jvm_diag"]["leak_objects"]), file=sys.stderr)
        self.assertNotIn("内存泄漏嫌疑", tags(p))
        self.assertNotIn("leak_suspect", [f["code"] for f in p["findings"]])

    def test_quiet_jvms_do_not(self):
        for name in ("quote-feed-7a3e51", "notify-worker-2d9a64"):
            p = pod(name)
            pct = p["jvm_diag"]["gc_time_pct"]
            self.assertTrue(pct is None or pct < 10, (name, pct))
            self.assertNotIn("GC耗时占比过高", tags(p), name)

    def test_keys_follow_raw_links(self):
        keys = list(pod(self.GC_STORM)["jvm_diag"])
        self.assertEqual(keys[-4:], ["raw_links", "cpu_threads", "gc_time_pct", "point_offsets_s"])


class StartedByAScript(unittest.TestCase):
    """Stage 4 (T0) and 5: a pod spec that shows no JVM options, a JVM that
    runs with -Xmx256m, asked for its flags."""

    NO_OPTIONS = "为 Java 应用但未解析到 JVM 参数，请检查容器 command/args/env 配置"
    SCRIPT = "notify-worker-2d9a64"

    def test_options_hidden_in_a_start_script(self):
        p = pod(self.SCRIPT)
        c = p["jvm_config"]
        self.assertEqual((c["source"], c["container_name"], c["raw"]), ("jvm", "worker", ""))
        self.assertEqual(c["running_values"]["xmx_mb"], 256)
        self.assertEqual((c["xmx_mb"], c["max_memory_mb"]), (256, 256))
        self.assertEqual(c["value_origins"].get("xmx_mb"), "jvm")
        self.assertNotIn(self.NO_OPTIONS, p["config_check"]["messages"] or [])
        self.assertNotIn(self.NO_OPTIONS, p["diag_msg"])
        row = next(r for r in RUN.metrics()["flat_metrics"] if r["pod_name"] == self.SCRIPT)
        self.assertEqual((row["jvm_source"], row["jvm_container"], row["jvm_xmx_mb"]),
                         ("jvm", "worker", 256))

    def test_flags_asked_once_per_pod_in_its_container(self):
        asked = {}
        for r in visits():
            if "VM.flags" in r["command"][2]:
                name = pod_of(r)
                self.assertNotIn(name, asked)
                asked[name] = r.get("container")
        self.assertEqual(set(asked), set(PODS))
        # No options in the pod spec: no -c, kubectl asks its default, the first container.
        self.assertEqual(asked[self.SCRIPT], "worker")


def pod_of(request):
    return request["path"].split("/pods/")[1].split("/")[0]


def visits():
    """The execs of the sampling timeline: one shell per pod and moment."""
    return [r for r in CLUSTER.requests() if r["kind"] == "exec"
            and len(r.get("command") or []) == 3 and "@@pelorin:" in r["command"][2]]


class LightTouch(unittest.TestCase):
    """Stage 4 as the pods see it: one exec per pod and moment, one JDK tool
    per point, the points on each pod's own clock."""

    NO_PERF_DATA = "notify-worker-2d9a64"  # started with -XX:-UsePerfData

    def test_one_exec_per_moment_and_one_jdk_tool_per_point(self):
        execs, starts, cpu = {}, {}, {}
        for r in visits():
            name = pod_of(r)
            execs[name] = execs.get(name, 0) + 1
            starts[name] = starts.get(name, 0) + r.get("jdk_starts", 0)
            cpu[name] = cpu.get(name, 0) + r.get("cpu_s", 0)
        print("\nexecs %s\njdk tool starts %s\nin-pod cpu s %s" % (execs, starts, cpu), file=sys.stderr)
        self.assertEqual(set(execs), set(PODS))
        for name in PODS:
            # T0 with the first sample, four more samples, T7 and T15.
            self.assertEqual(execs[name], 7, name)
            # One jcmd per point, also without perf data (where jstat has
            # nothing to read).
            self.assertEqual(starts[name], 3, name)
        others = [r for r in CLUSTER.requests() if r["kind"] == "exec" and r not in visits()]
        self.assertTrue(all(r["command"][:3] == ["sh", "-c", 'test -e "$1"'] for r in others), others)

    def test_each_pod_on_its_own_clock(self):
        for name in PODS:
            offsets = pod(name)["jvm_diag"]["point_offsets_s"]
            print("%s: %s" % (name, offsets), file=sys.stderr)
            self.assertEqual(offsets["T0"], 0)
            self.assertLess(abs(offsets["T7"] - MIDPOINT), 2, (name, offsets))
            self.assertLess(abs(offsets["T15"] - END), 2, (name, offsets))
            self.assertIn("Pod [%s] T7 = T0 +%.1f s" % (name, offsets["T7"]), RUN.log)

    def test_gc_figures_from_perf_data_and_their_source_named(self):
        for name in PODS:
            for phase in ("T0", "T15"):
                text = RUN.read_bytes("raw", "%s_jstat_%s.txt" % (name, phase)).decode()
                first = text.splitlines()[0]
                if name == self.NO_PERF_DATA:
                    self.assertTrue(first.startswith("# 数据来源: 无（JVM 以 -XX:-UsePerfData"), (name, first))
                else:
                    self.assertTrue(first.startswith("# 数据来源: JVM 性能数据文件 /tmp/hsperfdata_root/1"),
                                    (name, first))
                    self.assertIn(" YGC ", text)

    def test_a_jvm_without_perf_data_is_still_found_and_captured(self):
        p = pod(self.NO_PERF_DATA)
        self.assertTrue(p["is_java"])
        self.assertEqual(p["java_pid"], "1")
        self.assertIn('Pod [%s] 性能数据文件与 java 进程: "proc 1\\n"' % self.NO_PERF_DATA, RUN.log)
        self.assertEqual(p["jvm_config"]["running_values"]["xmx_mb"], 256)
        for phase in ("T0", "T7", "T15"):
            dump = RUN.read_bytes("raw", "%s_jstack_%s.txt" % (self.NO_PERF_DATA, phase)).decode()
            self.assertIn("Full thread dump", dump, phase)
        self.assertIn("#instances", RUN.read_bytes("raw", "%s_jmap_T15.txt" % self.NO_PERF_DATA).decode())


if __name__ == "__main__":
    harness.need_sim_cluster(os.path.basename(__file__))
    unittest.main(verbosity=2)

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

# Throttling is measured up to the T7 thread dumps (their JDK tools run in the
# JVMs' containers, under the same quotas): with four samples four seconds
# apart, T7 comes at eight seconds and the second sample before it even when
# each sample takes a few seconds on a busy machine. With two samples one
# second apart the second would come after T7, and no window would be left.
# The first sample follows the T0 captures at once, and the idle JVM may still
# be catching up on their work under its 20m quota for a few periods: four
# seconds of periods keep that below the rule's 25 % (three gave 25.7 % once).
CONFIG = harness.SHORT_CONFIG.replace("sample_interval: 1", "sample_interval: 4").replace(
    "sample_count: 2", "sample_count: 4")

RUN = None
CLUSTER = None
WORKDIR = None


def setUpModule():
    global RUN, CLUSTER, WORKDIR
    assert set(PODS) == harness.DEMO_EXTRA_PODS
    assert CONFIG != harness.SHORT_CONFIG
    done = harness.run_demo_pods(lambda name: name in PODS, "pelorin-e2e-extras.", CONFIG)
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
        self.assertEqual(keys[-4:], ["cpu_throttled_pct", "cpu_throttled_ms_per_s", "waiting_reason",
                                     "findings"])
        self.assertEqual(keys[-5], "disk_usage_pct")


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
        self.assertEqual(keys[-3:], ["raw_links", "cpu_threads", "gc_time_pct"])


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
        flags_cmd = ("sh", "-c", "jcmd 1 VM.flags 2>&1")
        asked = {}
        for r in CLUSTER.requests():
            if r["kind"] == "exec" and tuple(r.get("command") or []) == flags_cmd:
                name = r["path"].split("/pods/")[1].split("/")[0]
                self.assertNotIn(name, asked)
                asked[name] = r.get("container")
        self.assertEqual(set(asked), set(PODS))
        # No options in the pod spec: no -c, kubectl asks its default, the first container.
        self.assertEqual(asked[self.SCRIPT], "worker")


if __name__ == "__main__":
    harness.need_sim_cluster(os.path.basename(__file__))
    unittest.main(verbosity=2)

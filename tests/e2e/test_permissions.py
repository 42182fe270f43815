#!/usr/bin/env python3
"""End to end with a permission switched off in the simulated cluster, which
answers it with a 403 Forbidden Status and a "no" to kubectl auth can-i, as
a real API server does.

Without exec into pods (run through --kubeconfig, no KUBECONFIG): the
permission table appears before discovery, naming create pods/exec and what
it costs; the run goes on and ends with status 0 without a single exec
request (no pile of Forbidden lines); the report names the context, the
missing permission and every target pod that could not be sampled.

Without listing pods: the run stops before discovery with a clear message
and status 4.
"""

import json
import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

PODS = {"order-service-7d9f8c", "report-batch-8e7f30"}
EXEC = "create pods/exec"
NO_POD_LIST_STATUS = 4

NO_EXEC = None
NO_LIST = None
WORKDIRS = []


def kubeconfig_flag(run):
    """The binary with --kubeconfig naming the cluster's file, and no KUBECONFIG."""
    return ([harness.binary(), "--kubeconfig", run.cluster.kubeconfig, "-n", "shop",
             "-c", "config.yaml", "-d", run.rundir], {"KUBECONFIG": None})


def setUpModule():
    global NO_EXEC, NO_LIST
    NO_EXEC = harness.run_demo_pods(lambda name: name in PODS, "pelorin-e2e-noexec.",
                                    deny=[EXEC], launch=kubeconfig_flag)
    WORKDIRS.append(NO_EXEC.workdir)
    # No pod runs in this one: the run stops before it would enter one.
    NO_LIST = harness.run_demo_pods(lambda name: name == "report-batch-8e7f30",
                                    "pelorin-e2e-nolist.", deny=["list pods"],
                                    launch=kubeconfig_flag)
    WORKDIRS.append(NO_LIST.workdir)


def tearDownModule():
    if os.environ.get("PELORIN_E2E_KEEP") != "1":
        for d in WORKDIRS:
            shutil.rmtree(d, ignore_errors=True)


class WithoutExec(unittest.TestCase):

    def setUp(self):
        self.run = NO_EXEC.run

    def test_run_goes_on_and_ends_with_status_0(self):
        self.assertFalse(self.run.timed_out, self.run.describe())
        self.assertEqual(self.run.returncode, 0, self.run.describe())
        self.assertIsNotNone(self.run.report_dir, self.run.describe())

    def test_the_table_comes_before_discovery(self):
        log = self.run.log
        table = log.find("缺少 1 项权限，以下报告内容将缺失:")
        self.assertGreaterEqual(table, 0, log[:3000])
        self.assertLess(table, log.find("▶ [1/6]"))
        row = [l for l in log.splitlines() if "└─ create pods/exec -n shop " in l]
        self.assertEqual(len(row), 1, log[:3000])
        self.assertIn("Pod 内采样: Java PID、线程/GC/堆快照", row[0])

    def test_the_server_answered_forbidden_and_no_exec_was_tried(self):
        requests = NO_EXEC.cluster.requests()
        reviews = [r for r in requests if r.get("kind") == "access-review"]
        self.assertEqual(len(reviews), 7)
        self.assertEqual([r["path"] for r in requests if "/exec" in r["path"]], [])
        self.assertNotIn("Forbidden", self.run.log)
        # A "no" is an answer, not a failed command.
        self.assertNotIn("命令执行失败", self.run.log)

    def test_report_says_which_pods_were_not_sampled_and_why(self):
        report = self.run.metrics()
        self.assertEqual(report["kube_context"], "sim")
        missing = report["missing_permissions"]
        self.assertEqual(len(missing), 1, missing)
        self.assertEqual(missing[0]["permission"], EXEC)
        self.assertEqual(missing[0]["namespace"], "shop")
        self.assertIn("Pod 内采样", missing[0]["costs"])
        self.assertEqual(sorted(missing[0]["pods"]), sorted("shop/" + p for p in PODS))
        for node in report["nodes"].values():
            for name, pod in (node["pods"] or {}).items():
                self.assertEqual(pod["java_pid"], "", name)
                self.assertIsNone(pod["jvm_diag"], name)
                self.assertIsNone(pod["net_rx_series"], name)
                self.assertIn("Pod [%s] 无 exec 权限" % name, self.run.log)
        # What needs no exec is still there.
        self.assertTrue(report["nodes"]["node-a"]["cpu_series"])


class WithoutPodList(unittest.TestCase):

    def test_run_stops_with_a_clear_message(self):
        run = NO_LIST.run
        self.assertEqual(run.returncode, NO_POD_LIST_STATUS, run.describe())
        self.assertIn("❌ [错误] 当前账号无权列出目标 Pod (list pods -n shop)", run.log)
        self.assertNotIn("▶ [1/6]", run.log)
        self.assertFalse([r for r in NO_LIST.cluster.requests()
                          if r["path"].endswith("/pods") and r.get("kind") != "access-review"])


if __name__ == "__main__":
    harness.need_sim_cluster(os.path.basename(__file__))
    unittest.main(verbosity=2)

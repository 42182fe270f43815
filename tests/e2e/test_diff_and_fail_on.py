#!/usr/bin/env python3
"""End to end: two runs of the binary against one simulated cluster, with one
pod's fault switched off between them, then `pelorin diff` of the two reports.

The cluster is a part of demo/scenario.json: the deadlocked order service, an
idle JVM, a shell container and the two static db-0 pods, on nodes whose
system logs hold no errors, so that the deadlock is the one danger of the
first run. Between the runs the order service's JVM is restarted in idle mode
(the simulator's mode switch). Both runs ask for --fail-on danger: the first
ends with status 3, the second, now healthy at that level, with 0. The diff
must name the deadlock as gone and nothing else beyond the figures' noise.
"""

import json
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SWITCHED = ("shop", "order-service-7d9f8c")
PODS = {"order-service-7d9f8c", "user-profile-3a1c55", "nginx-gateway-58d2aa", "db-0"}
FAIL_ON = ["--fail-on", "danger"]
SETTLE_S = 5

WORKDIR = None
FIRST = None
SECOND = None
SWITCH_ANSWER = None
DIFF = None
LEFTOVER_PODS = None


def quiet_scenario(workdir):
    """The demo's pods of PODS on nodes whose logs show no error."""
    path = harness.scenario_subset(os.path.join(harness.REPO, "demo", "scenario.json"),
                                   lambda name: name in PODS, workdir)
    with open(path) as f:
        data = json.load(f)
    for node in data["nodes"]:
        node["log"] = node.get("log", [])[:1]  # the kubelet's start line only
    with open(path, "w") as f:
        json.dump(data, f)
    return path


def run_in(cluster, workdir, name):
    path = os.path.join(workdir, name)
    os.makedirs(path)
    return harness.PelorinRun(cluster, path, extra_args=FAIL_ON)


def setUpModule():
    global WORKDIR, FIRST, SECOND, SWITCH_ANSWER, DIFF, LEFTOVER_PODS
    WORKDIR = harness.make_workdir("pelorin-e2e-diff.")
    cluster = harness.SimCluster(quiet_scenario(WORKDIR), WORKDIR)
    with cluster:
        # The JVMs settle first (their memory grows for a few seconds after
        # the start): a run through the kubectl proxy reads the usage within
        # a second or two of its start, and a figure of a JVM still starting
        # would move between the runs.
        time.sleep(SETTLE_S)
        FIRST = run_in(cluster, WORKDIR, "first")
        SWITCH_ANSWER = cluster.set_mode(SWITCHED[0], SWITCHED[1], "idle")
        SECOND = run_in(cluster, WORKDIR, "second")
    LEFTOVER_PODS = cluster.leftover_pod_processes()
    if FIRST.report_dir and SECOND.report_dir:
        DIFF = subprocess.run([harness.binary(), "diff", FIRST.report_dir, SECOND.report_dir],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)


def tearDownModule():
    if WORKDIR and os.environ.get("PELORIN_E2E_KEEP") != "1":
        shutil.rmtree(WORKDIR, ignore_errors=True)


def last_log_line(run):
    lines = [line for line in run.log.splitlines() if line.strip()]
    return lines[-1] if lines else ""


def diff_json():
    with open(os.path.join(SECOND.report_dir, "diff.json"), encoding="utf-8") as f:
        return json.load(f)


class FailOn(unittest.TestCase):
    """--fail-on danger: status 3 while a danger finding stands, 0 once it is gone;
    the last log line says why."""

    def test_first_run_with_the_deadlock_ends_with_3(self):
        self.assertEqual(FIRST.returncode, 3, FIRST.describe())
        line = last_log_line(FIRST)
        self.assertIn("--fail-on danger", line)
        self.assertIn("退出码 3", line)
        self.assertIn("shop/order-service-7d9f8c", line)
        self.assertIn("🎉 诊断完成", FIRST.log)

    def test_second_run_without_it_ends_with_0(self):
        self.assertEqual(SWITCH_ANSWER["containers"], ["app"])
        self.assertEqual(SECOND.returncode, 0, SECOND.describe())
        line = last_log_line(SECOND)
        self.assertIn("--fail-on danger", line)
        self.assertIn("退出码 0", line)

    def test_runs_answered_in_time_and_left_nothing(self):
        for run in (FIRST, SECOND):
            self.assertEqual(harness.commands_past_their_limit(run.log), [])
            self.assertEqual(run.leftovers, [])
        self.assertEqual(LEFTOVER_PODS, [])


class Findings(unittest.TestCase):
    """Every node's and pod's findings match its tags one to one, in both runs."""

    def test_findings_match_the_tags(self):
        for run in (FIRST, SECOND):
            self.assertEqual(harness.every_record_against_tags(run.metrics()), {})

    def test_the_switch_took_the_deadlock_away(self):
        codes = [[f["code"] for f in r.metrics()["nodes"]["node-a"]["pods"][SWITCHED[1]]["findings"]]
                 for r in (FIRST, SECOND)]
        self.assertIn("deadlock", codes[0])
        self.assertNotIn("deadlock", codes[1])


class Diff(unittest.TestCase):
    """pelorin diff FIRST SECOND: the deadlock gone, nothing else beyond noise."""

    def test_status_and_files(self):
        self.assertIsNotNone(DIFF, "a run wrote no report")
        self.assertEqual(DIFF.returncode, 0, DIFF.stderr.decode("utf-8", "replace"))
        with open(os.path.join(SECOND.report_dir, "diff.html"), encoding="utf-8") as f:
            page = f.read()
        self.assertTrue(page.startswith("\n<!DOCTYPE html>"))
        self.assertNotIn("/*PELORIN_DIFF_DATA*/", page)
        self.assertIn('"code": "deadlock"', page)

    def test_only_the_deadlock_is_gone(self):
        d = diff_json()
        changes = [(f["kind"], f["namespace"], f["name"], f["change"], f["code"])
                   for f in d["finding_changes"]]
        self.assertEqual(changes, [("pod", SWITCHED[0], SWITCHED[1], "gone", "deadlock")],
                         DIFF.stdout.decode("utf-8", "replace"))
        self.assertEqual(d["appeared"], [])
        self.assertEqual(d["vanished"], [])
        self.assertEqual(d["findings_unknown"], [])
        self.assertEqual(d["figures_unknown"], [])
        # The pod's level follows its findings: the configuration risks stay.
        self.assertEqual([(l["name"], l["old_level"], l["new_level"]) for l in d["level_changes"]],
                         [(SWITCHED[1], "danger", "warning")])
        # Figures of the other pods moved by no more than their noise.
        moved = [f for f in d["figure_changes"] if f["name"] != SWITCHED[1]]
        self.assertEqual(moved, [], DIFF.stdout.decode("utf-8", "replace"))

    def test_terminal_table_names_it(self):
        out = DIFF.stdout.decode("utf-8")
        row = [line for line in out.splitlines() if "deadlock" in line]
        self.assertEqual(len(row), 1, out)
        self.assertIn("消失", row[0])
        self.assertIn("shop/order-service-7d9f8c", row[0])
        self.assertIn("danger → -", row[0])


if __name__ == "__main__":
    harness.need_sim_cluster(os.path.basename(__file__))
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""End to end with hostile names: node, pod, namespace and container names,
JVM paths and option values, event messages and log lines that hold shell
syntax ($(...), backticks, ;, quotes), </script> and bytes that are not UTF-8
(tests/e2e/hostile_scenario.json). A real cluster would refuse most of them;
the simulated one serves them as they are.

Whatever the names hold, only the intended commands may run (no pwned* file
may appear anywhere), no file may land outside the report and log
directories, and the run must end with status 0.
"""

import glob
import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SCENARIO = os.path.join(harness.REPO, "tests", "e2e", "hostile_scenario.json")
EVIL_NODE = "node-$(touch pwned-node)`touch pwned-node2`</script>"
EVIL_POD = "web-$(touch pwned-pod);`touch pwned-pod2`'\"<b>"
EVIL_NS = "ns-$(touch pwned-ns)'x"
EVIL_DIR = "/mnt/$(touch${IFS}/tmp/pwned-dir)'q\"</script>"
BYTES_NODE = "node-\ufffd\ufffd-latin1-\ufffd"  # as kubectl hands it on
SECRET = "Hunter2Secret"

RUN = None
CLUSTER = None
WORKDIR = None
MARKERS_IN_PODS = None
LEFTOVER_PODS = None


MARKER = re.compile(r"^pwned[A-Za-z0-9_-]*$")  # what the injected "touch" would make


def markers(paths):
    return [p for p in paths if MARKER.match(os.path.basename(p))]


def pod_markers(cluster):
    """pwned* files inside the pods' own file systems (private /tmp, /mnt, /srv)."""
    found = []
    for p in cluster.pods:
        root = "/proc/%d/root" % p["root_pid"]
        found += glob.glob(os.path.join(root, "pwned*"))
        for d in ("tmp", "mnt", "srv"):
            found += glob.glob(os.path.join(root, d, "**", "pwned*"), recursive=True)
    return markers(found)


def setUpModule():
    global RUN, CLUSTER, WORKDIR, MARKERS_IN_PODS, LEFTOVER_PODS
    done = harness.run_scenario(SCENARIO, "pelorin-e2e-hostile.",
                                inside=lambda cluster, run: pod_markers(cluster))
    WORKDIR, CLUSTER, RUN = done.workdir, done.cluster, done.run
    MARKERS_IN_PODS, LEFTOVER_PODS = done.inside, done.leftover_pods


def tearDownModule():
    if WORKDIR and os.environ.get("PELORIN_E2E_KEEP") != "1":
        shutil.rmtree(WORKDIR, ignore_errors=True)


def find_pod(name):
    for n in RUN.metrics()["nodes"].values():
        if name in (n["pods"] or {}):
            return n["pods"][name]
    return None


class Containment(unittest.TestCase):

    def test_run_completes_with_status_0(self):
        self.assertFalse(RUN.timed_out, RUN.describe())
        self.assertEqual(RUN.returncode, 0, RUN.describe())
        self.assertEqual(harness.commands_past_their_limit(RUN.log), [])
        self.assertIn("▶ [6/6]", RUN.log)
        self.assertIn("🎉 诊断完成", RUN.log)

    def test_nothing_but_the_intended_commands_ran(self):
        places = ["/tmp", "/", "/mnt", "/srv", WORKDIR, RUN.rundir, RUN.home]
        found = []
        for d in places:
            for f in glob.glob(os.path.join(d, "pwned*")):
                if os.lstat(f).st_mtime >= RUN.started - 1:
                    found.append(f)
        found += glob.glob(os.path.join(WORKDIR, "**", "pwned*"), recursive=True)
        self.assertEqual(sorted(set(markers(found))), [])
        self.assertEqual(MARKERS_IN_PODS, [])

    def test_no_file_outside_report_and_log_dirs(self):
        allowed = [RUN.report_dir, os.path.join(RUN.rundir, "logs")]
        self.assertIsNotNone(RUN.report_dir)
        stray = []
        for path in RUN.all_output_files():
            if path == os.path.join(RUN.rundir, "config.yaml"):
                continue
            real = os.path.realpath(path)
            if not any(real.startswith(os.path.realpath(a) + os.sep) for a in allowed):
                stray.append(path)
        self.assertEqual(stray, [])
        top = sorted(os.listdir(WORKDIR))
        self.assertEqual(top, sorted(["home", "kube-cache", "requests.jsonl", "run", "sim",
                                      "sim.err", "sim.out"]))
        self.assertEqual(glob.glob(os.path.join(WORKDIR, "**", "escaped-node*"), recursive=True)
                         + glob.glob("/tmp/escaped-node*"), [])

    def test_no_process_left(self):
        self.assertEqual(RUN.pod_leftovers, [], "commands still running inside the pods")
        self.assertEqual(RUN.leftovers, [])
        self.assertEqual(LEFTOVER_PODS, [])

    def test_secret_masked(self):
        for path, data in RUN.all_output_files().items():
            self.assertNotIn(SECRET.encode(), data, path)
        self.assertNotIn(SECRET.encode(), RUN.stdout)


class LiteralNames(unittest.TestCase):
    """The names come through as plain data, also where a shell was involved."""

    def test_result_files_are_clean_utf8_and_script_safe(self):
        raw = RUN.read_bytes("metrics.json")
        raw.decode("utf-8")  # strict: bytes that were not UTF-8 became U+FFFD
        js = RUN.read_bytes("data.js")
        self.assertNotIn(b"<", js)
        self.assertNotIn(b"</script", raw)

    def test_names_kept_literally(self):
        m = RUN.metrics()
        self.assertIn(EVIL_NODE, m["nodes"])
        self.assertIn(BYTES_NODE, m["nodes"])
        p = m["nodes"][EVIL_NODE]["pods"][EVIL_POD]
        self.assertEqual(p["namespace"], EVIL_NS)

    def test_hostile_pod_is_sampled_through_the_shell(self):
        p = find_pod(EVIL_POD)
        self.assertTrue(p["is_java"])
        self.assertEqual(p["java_pid"], "1")
        # The snapshot files may carry the name in a file-system-safe form;
        # the links in the report say where they are.
        links = p["jvm_diag"]["raw_links"]
        for snap in ("jstack_T0", "jstack_T7", "jstack_T15", "jmap_T0", "jmap_T15"):
            path = os.path.realpath(RUN.file(links[snap]))
            self.assertTrue(path.startswith(os.path.realpath(RUN.file("raw")) + os.sep), path)
            self.assertTrue(os.path.isfile(path), path)
        self.assertIn("Full thread dump", RUN.read_bytes(links["jstack_T15"]).decode())
        # (Its usage series stay empty: kubectl top prints names in
        # blank-separated columns, and this name holds blanks.)

    def test_hostile_dump_dir_tested_as_one_argument(self):
        c = find_pod(EVIL_POD)["jvm_config"]
        self.assertEqual(c["heap_dump_dir"], EVIL_DIR)
        self.assertIs(c["heap_dump_dir_exists"], True)
        self.assertEqual(c["heap_dump_volume_type"], "persistentVolumeClaim")
        self.assertIs(c["error_file_dir_exists"], False)

    def test_hostile_events_and_logs(self):
        self.assertEqual(find_pod(EVIL_POD)["events"],
                         ["msg $(touch /tmp/pwned-event) </script> \ufffd"])
        logs = RUN.metrics()["nodes"][EVIL_NODE]["os_logs"]
        self.assertEqual(len(logs), 1)
        self.assertIn("</script><script>alert(1)</script>", logs[0])
        self.assertTrue(RUN.metrics()["nodes"][BYTES_NODE]["has_error"])

    def test_non_java_pod_with_byte_name(self):
        p = find_pod("pod-\ufffd\ufffd-bytes")
        self.assertIsNotNone(p)
        self.assertFalse(p["is_java"])


class CommandLines(unittest.TestCase):

    def test_simulation_had_no_fault(self):
        faults = [r for r in CLUSTER.requests() if r["kind"].startswith("server-error")]
        self.assertEqual(faults, [])

    def test_exec_arguments_arrive_unchanged(self):
        reqs = [r for r in CLUSTER.requests() if r["kind"] == "exec"]
        cmds = [tuple(r.get("command") or []) for r in reqs]
        self.assertIn(("sh", "-c", 'test -e "$1"', "sh", EVIL_DIR), cmds)
        # The sampling visits: one shell script each, passed whole; the
        # hostile pod's name reaches only the request path.
        visits = [r for r in reqs if len(r.get("command") or []) == 3
                  and r["command"][:2] == ["sh", "-c"] and "@@pelorin:" in r["command"][2]]
        self.assertTrue(visits)
        paths = {r["path"] for r in visits}
        self.assertTrue(any("pwned-pod" in p for p in paths))
        self.assertFalse(any("pwned-pod" in r["command"][2] for r in visits))


if __name__ == "__main__":
    harness.need_sim_cluster(os.path.basename(__file__))
    unittest.main(verbosity=2)

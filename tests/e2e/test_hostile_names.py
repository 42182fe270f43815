#!/usr/bin/env python3
"""End to end with hostile names and data: node, pod, namespace and
container names, JVM paths and option values, event messages and log lines
that hold shell syntax ($(...), backticks, ;, quotes), </script>, terminal
escapes, bidirectional controls and bytes that are not UTF-8, and secrets in
every common form (tests/e2e/hostile_scenario.json). A real cluster would
refuse the names; the simulated one serves them as they are, and the run
leaves every object named against the Kubernetes rules out. The lawfully
named pod web-1 on node-a carries the hostile data.

Whatever the cluster sends, only the intended commands may run (no pwned*
file may appear anywhere), no file may land outside the report and log
directories, no secret appears in any file or on the console, no escape
reaches the console, and the run must end with status 0.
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
EVIL_DIR = "/mnt/$(touch${IFS}/tmp/pwned-dir)'q\"</script>"
GOOD_NODE, GOOD_POD = "node-a", "web-1"
# One secret per form (see web-1 in the scenario).
SECRETS = ["Hunter2Secret", "PwQuery5", "PwJdbcUser4", "PwDbPass6", "PwApiKey7", "PwAccessKey8",
           "PwBearer9", "PwSpaceArg2", "PwNextWord3", "PwCmdArg1", "PwEnvTok10", "PwListing11",
           "PwEvent12", "PwNodeLog13"]
BIDI = [chr(c) for c in list(range(0x202A, 0x202F)) + list(range(0x2066, 0x206A))]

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

    def test_secrets_masked_everywhere(self):
        for secret in SECRETS:
            for path, data in RUN.all_output_files().items():
                self.assertNotIn(secret.encode(), data, path)
            self.assertNotIn(secret.encode(), RUN.stdout, secret)
            self.assertNotIn(secret.encode(), RUN.stderr, secret)
        # The forms are still there, their values hidden.
        raw = find_pod(GOOD_POD)["jvm_config"]["raw"]
        self.assertIn("-Ddb.pass=******", raw)
        self.assertIn("jdbc:postgresql://u:******@db:5432/app", raw)

    def test_no_escape_reaches_the_console_or_the_log(self):
        texts = [("stdout", RUN.stdout), ("stderr", RUN.stderr)] + [
            (p, d) for p, d in RUN.all_output_files().items() if p.endswith(".log")]
        for where, data in texts:
            text = data.decode("utf-8", "replace")
            for ch in ["\x1b", "\x07"] + BIDI:
                self.assertNotIn(ch, text, f"{where}: {ch!r}")


class LiteralNames(unittest.TestCase):
    """The names come through as plain data, also where a shell was involved."""

    def test_result_files_are_clean_utf8_and_script_safe(self):
        raw = RUN.read_bytes("metrics.json")
        raw.decode("utf-8")  # strict: bytes that were not UTF-8 became U+FFFD
        js = RUN.read_bytes("data.js")
        self.assertNotIn(b"<", js)
        self.assertNotIn(b"</script", raw)

    def test_names_against_the_rules_left_out(self):
        m = RUN.metrics()
        self.assertEqual(sorted(m["nodes"]), [GOOD_NODE])
        self.assertEqual(sorted(m["nodes"][GOOD_NODE]["pods"]), [GOOD_POD])
        log = RUN.stdout.decode("utf-8", "replace")
        self.assertIn("名称不符合 Kubernetes 命名规则，已跳过", log)
        # None of them reached the API server in a request.
        paths = [r["path"] for r in CLUSTER.requests()]
        self.assertEqual([p for p in paths if "pwned" in p or "escaped" in p or "latin1" in p], [])

    def test_hostile_pod_is_sampled_through_the_shell(self):
        p = find_pod(GOOD_POD)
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
        c = find_pod(GOOD_POD)["jvm_config"]
        self.assertEqual(c["heap_dump_dir"], EVIL_DIR)
        self.assertIs(c["heap_dump_dir_exists"], True)
        self.assertEqual(c["heap_dump_volume_type"], "persistentVolumeClaim")
        self.assertIs(c["error_file_dir_exists"], False)

    def test_hostile_events_and_logs(self):
        events = find_pod(GOOD_POD)["events"]
        self.assertEqual(events[0], "msg $(touch /tmp/pwned-event) </script> \ufffd")
        self.assertIn("Authorization: Bearer ******", events[1])
        logs = RUN.metrics()["nodes"][GOOD_NODE]["os_logs"]
        self.assertEqual(len(logs), 2)
        self.assertIn("</script><script>alert(1)</script>", logs[0])
        self.assertIn("password=******", logs[1])


class CommandLines(unittest.TestCase):

    def test_simulation_had_no_fault(self):
        faults = [r for r in CLUSTER.requests() if r["kind"].startswith("server-error")]
        self.assertEqual(faults, [])

    def test_exec_arguments_arrive_unchanged(self):
        reqs = [r for r in CLUSTER.requests() if r["kind"] == "exec"]
        cmds = [tuple(r.get("command") or []) for r in reqs]
        self.assertIn(("sh", "-c", 'test -e "$1"', "sh", EVIL_DIR), cmds)
        # The sampling visits: one shell script each, passed whole; only the
        # lawfully named pod is entered (names against the rules are left out).
        visits = [r for r in reqs if len(r.get("command") or []) == 3
                  and r["command"][:2] == ["sh", "-c"] and "@@pelorin:" in r["command"][2]]
        self.assertTrue(visits)
        paths = {r["path"] for r in reqs}
        self.assertTrue(all("/namespaces/ns-1/pods/web-1/" in p for p in paths), paths)


if __name__ == "__main__":
    harness.need_sim_cluster(os.path.basename(__file__))
    unittest.main(verbosity=2)

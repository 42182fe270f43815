#!/usr/bin/env python3
"""Fault tests: the built binary against a stand-in kubectl that misbehaves.

Each scenario runs one whole pelorin run on a one-node cluster (a Java pod that
has restarted and a web pod) with sample_interval 1 and sample_count 1, and
checks that the run ends with status 0 and writes every file it could write.

  hang        the limited commands (node log, events, top pods, the T7 pod
              visit) print their answer, start a child and never end: each
              is killed with its child after about its limit, nothing stays
  flood       a 100 MB node log, JVM listing and heap histogram (each cut at
              its cap, the log line cut too); binary garbage from the
              listings of nodes and summaries, events, top, and as the jstat
              outputs and the resource reads of the pod visits
  fail        commands that exit non-zero or die of a signal after their
              output
  unwritable  -d names a file; -d whose logs/ is a file
  readonly    -d on a read-only file system (needs root and unshare for a
              private mount namespace; skipped without them, failed under CI)
  prometheus  -u names a server that accepts connections and never answers
  discovery   the node's stats summary prints its answer and never ends, and
              the in-pod path check never ends: each is killed after about
              its limit and the run goes on with what it read
  secrets     a pod carrying secrets in every common form (options, URLs,
              query strings, the next word, Bearer values, the environment,
              the JVM listing, an event, a node log line, tool output): none
              is found in any file of the run or on the console
  deepjson    2 MB of "[" as a node's summary and as every Prometheus answer:
              a warning for each source, and the run goes on
  slowpods    12 nodes whose summaries hang, 12 pods whose path checks hang
              and a Prometheus that never answers: each stage ends within
              its deadline, not after the sum of the hangs
  escapes     terminal escapes and bidirectional controls in option values,
              the JVM listing and an event never reach the console or the log
  files       -d in a shared directory with links planted under the log
              file's names: none is followed; directories 0700, files 0600
  names       a pod named like a kubectl flag and a node name against the
              rules: left out, never on a command line; a restart reason
              that is a formula stays text in metrics.csv
  interrupt   SIGINT, then SIGTERM, while a capture hangs: every child is
              stopped, the report is written, exit status 130 and 143

Usage: test_faults.py SCENARIO   (PELORIN_BINARY names the binary)
"""
import csv
import glob
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402  (its check for sanitizer reports)
import need  # noqa: E402  (put on the path by harness)
JVM = os.path.join(ROOT, "tests", "fixtures", "jvm", "hot")
BINARY = os.environ.get("PELORIN_BINARY", os.path.join(ROOT, "build", "pelorin"))

NODES = {"apiVersion": "v1", "kind": "List", "items": [{
    "metadata": {"name": "node-1"},
    "status": {"capacity": {"cpu": "4", "memory": "16Gi"}}}]}


def pod(name, command, restarts):
    return {
        "metadata": {"name": name, "namespace": "shop"},
        "spec": {"nodeName": "node-1",
                 "containers": [{"name": "app", "command": command,
                                 "resources": {"limits": {"cpu": "1", "memory": "1Gi"},
                                               "requests": {"cpu": "500m", "memory": "512Mi"}},
                                 "volumeMounts": [{"name": "dumps", "mountPath": "/dumps"}]}],
                 "volumes": [{"name": "dumps", "emptyDir": {}}]},
        "status": {"phase": "Running",
                   "containerStatuses": [{"name": "app", "restartCount": restarts,
                                          "state": {"running": {"startedAt": "2026-12-16T08:00:00Z"}}}]},
    }


# The Warning events of the cluster, as "kubectl get events -A -o json" prints them.
EVENTS = {"apiVersion": "v1", "kind": "List", "items": [
    {"involvedObject": {"kind": "Pod", "namespace": "shop", "name": "app-1"}, "type": "Warning",
     "reason": "BackOff", "message": "Back-off restarting failed container app in pod app-1"}]}

def events_of(message, pod_name="app-1"):
    """The Warning event listing with one event of the given text."""
    return json.dumps({"apiVersion": "v1", "kind": "List", "items": [
        {"involvedObject": {"kind": "Pod", "namespace": "shop", "name": pod_name},
         "type": "Warning", "reason": "Failed", "message": message}]})


PODS = {"apiVersion": "v1", "kind": "List", "items": [
    pod("app-1", ["java", "-Xmx512m", "-XX:HeapDumpPath=/dumps", "-jar", "app.jar"], 2),
    pod("web-1", ["nginx"], 0)]}

IO_SAMPLE = """  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode
   0: 0100007F:1F90 0100007F:A101 01 00000000:00000000 00:00000000 00000000  1000        0 12001 1 0 20 4 30 10 -1
-
Inter-|   Receive                                                |  Transmit
 face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed
  eth0:    1000    4429    0    0    0     0          0         0     2000    2314    0    0    0     0       0          0
-
8:0 rbytes=0 wbytes=0 rios=10 wios=20 dbytes=0 dios=0
-
12
"""

# The stand-in kubectl. It names each call a kind, answers it from $DIR/ok/KIND
# and then does what $DIR/plan/KIND says (when the file exists):
#   hang     print the answer, start a child, record "START PID CHILD" in
#            $DIR/hangs/KIND.PID, wait for ever
#   flood    print 100 MB of lines instead of the answer
#   garbage  print 64 KiB of random bytes instead of the answer
#   exitN    exit with status N after the answer
#   SIG      kill itself with signal SIG (KILL, SEGV, ...) after the answer
#   parentSIG  kill the shell that started it with SIG after the answer
# A pod visit (one shell per pod and moment) is of the kind visit0 (the first,
# which finds the JVM), visit7 (the thread dump alone), visit15 (the last
# captures) or io (resource reads alone); its answer is made of the sections
# its script asks for, each from $DIR/ok/PART, where a plan of flood or garbage
# for the PART (io, gcutil, gc, jstack, histo) stands in for that part alone.
KUBECTL = r"""#!/bin/sh
d=@DIR@
# part NAME: the answer of one part of a visit.
part() {
  case "$(cat "$d/plan/$1" 2>/dev/null)" in
    flood) yes "flood line of $1: nothing but ordinary text here ....................." | head -c 100000000 ;;
    garbage) head -c 65536 /dev/urandom ;;
    *) [ -f "$d/ok/$1" ] && cat "$d/ok/$1" ;;
  esac
}
# visit SCRIPT: the sections the script asks for, as the pod's shell prints them.
visit() {
  m=$(printf '%s\n' "$1" | sed -n '1s/^M=//p')
  s() { printf '\n%s %s\n' "$m" "$*"; }
  case "$1" in *"
s io; "*) s io; part io ;; esac
  case "$1" in *"
s pids; "*)
    s pids
    if [ "$pod" != app-1 ]; then
      s jcmd-list; part jcmdlist || echo "sh: 1: jcmd: not found"
      s jps-list; echo "sh: 1: jps: not found"; s end; return
    fi
    echo "proc 1"; s pid 1 ;;
  esac
  case "$1" in *"s cpu0; "*) s cpu0 ;; esac
  case "$1" in *"s jstat; "*) s jstat; part gcutil; printf '\n-\n'; part gc ;; esac
  case "$1" in *"| t "*)
    s jcmd; echo "1:"
    case "$1" in *VM.flags*) echo "-XX:MaxHeapSize=536870912 -XX:+UseSerialGC" ;; esac
    case "$1" in *Thread.print*) part jstack ;; esac
    case "$1" in *GC.class_histogram*) part histo ;; esac ;;
  esac
  s end
}
pod=$2
case "$1 $2" in
  "get nodes") kind=nodes ;;
  "get pods") kind=pods ;;
  "get events") kind=events ;;
  "get --raw") case "$3" in */stats/summary) kind=summary ;; *) kind=oslog ;; esac ;;
  "top nodes") kind=topnodes ;;
  "top pods") kind=toppods ;;
  exec*)
    # "exec POD -n NS [-c CONTAINER] -- COMMAND...": the words of the command.
    if [ "$5" = -c ]; then w1=$8 w2=$9 w3=${10}; else w1=$6 w2=$7 w3=$8; fi
    case "$w1 $w2 $w3" in
      "sh -c test -e"*) kind=path ;;
      "sh -c "*@@pelorin:*)
        case "$w3" in
          *"
s pids; "*) kind=visit0 ;;
          *GC.class_histogram*) kind=visit15 ;;
          *Thread.print*) kind=visit7 ;;
          *) kind=io ;;
        esac ;;
      *) kind=unknown ;;
    esac ;;
  *) kind=unknown ;;
esac
echo "$kind" >>"$d/calls.log"
answer() {
  case "$kind" in
    visit*|io) visit "$w3" ;;
    *) [ -f "$d/ok/$kind" ] && cat "$d/ok/$kind" ;;
  esac
}
{ for a in "$@"; do printf '[%s]' "$a"; done; echo; } >>"$d/argv.log"
plan=$(cat "$d/plan/$kind" 2>/dev/null)
case "$plan" in
  hang)
    answer
    sleep 300 &
    echo "$(date +%s.%N) $$ $!" >"$d/hangs/$kind.$$"
    wait
    exit 0 ;;
  flood) yes "flood line of $kind: nothing but ordinary text here ....................." | head -c 100000000; exit 0 ;;
  garbage) head -c 65536 /dev/urandom; exit 0 ;;
esac
answer
case "$plan" in
  exit*) exit "${plan#exit}" ;;
  "") [ "$kind" = unknown ] && exit 2; exit 0 ;;
  parent*) kill -s "${plan#parent}" $PPID; exit 0 ;;
  *) kill -s "$plan" $$ ;;
esac
"""

# Limits of the command kinds that have one, in seconds.
LIMITS = {"oslog": 10, "events": 120, "toppods": 10, "topnodes": 10, "summary": 10, "path": 5,
          "visit0": 80, "visit7": 25, "visit15": 65, "io": 10}


class Cluster:
    """A temporary directory with the stand-in kubectl and its answers."""

    def __init__(self, plan, nodes=NODES, pods=PODS, answers=None):
        self.dir = tempfile.mkdtemp(prefix="pelorin-faults-")
        for sub in ("bin", "ok", "plan", "hangs", "work"):
            os.makedirs(os.path.join(self.dir, sub))
        ok = {
            "nodes": json.dumps(nodes), "pods": json.dumps(pods),
            "summary": json.dumps({"node": {"fs": {"capacityBytes": 1000, "usedBytes": 400}}}),
            "oslog": "Dec 16 08:00:01 node-1 kernel: java invoked oom-killer: order=0\n"
                     "Dec 16 08:00:02 node-1 systemd[1]: Started Session 3.\n",
            "events": json.dumps(EVENTS),
            "topnodes": "node-1   250m   12%   2048Mi   30%\n",
            "toppods": "shop   app-1   5m   120Mi\nshop   web-1   1m   20Mi\n",
            "io": IO_SAMPLE,
        }
        for kind, name in (("jstack", "jstack_1.txt"), ("gcutil", "gcutil.txt"),
                           ("gc", "gc.txt"), ("histo", "histo.txt")):
            with open(os.path.join(JVM, name)) as f:
                ok[kind] = f.read()
        ok.update(answers or {})
        for kind, text in ok.items():
            self.write(os.path.join("ok", kind), text)
        for kind, action in plan.items():
            self.write(os.path.join("plan", kind), action)
        self.write("calls.log", "")
        kubectl = os.path.join(self.dir, "bin", "kubectl")
        self.write(kubectl, KUBECTL.replace("@DIR@", self.dir))
        os.chmod(kubectl, 0o755)
        self.write(os.path.join("work", "config.yaml"),
                   'target_namespace: "" \ntarget_pods: []\nprom_url: "" \n'
                   "sample_interval: 1\nsample_count: 1\n")

    def write(self, rel, text):
        mode = "wb" if isinstance(text, bytes) else "w"
        with open(os.path.join(self.dir, rel), mode) as f:
            f.write(text)

    def env(self):
        env = dict(os.environ)
        env["PATH"] = os.path.join(self.dir, "bin") + ":" + env.get("PATH", "/usr/bin:/bin")
        return env

    def run(self, *args, timeout=240):
        """Runs pelorin in work/ with the stand-in first on PATH; returns
        (status, console text, seconds)."""
        started = time.monotonic()
        proc = subprocess.run([BINARY, *args], cwd=os.path.join(self.dir, "work"), env=self.env(),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        return proc.returncode, proc.stdout.decode("utf-8", "replace"), time.monotonic() - started

    def start(self, *args):
        """Starts pelorin in work/ and returns the process (console on a file)."""
        self.console = open(os.path.join(self.dir, "console.txt"), "wb")
        return subprocess.Popen([BINARY, *args], cwd=os.path.join(self.dir, "work"), env=self.env(),
                                stdout=self.console, stderr=subprocess.STDOUT)

    def argv_calls(self):
        """Every kubectl call's arguments, each as "[a][b]..."."""
        with open(os.path.join(self.dir, "argv.log"), errors="replace") as f:
            return f.read().splitlines()

    def calls(self):
        with open(os.path.join(self.dir, "calls.log")) as f:
            return f.read().split()

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def alive(pid):
    """True while the process exists and is not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False
    return state != "Z"


class HangWatch(threading.Thread):
    """Watches the hang records and notes when each hung call and its child
    are gone."""

    def __init__(self, hangs_dir):
        super().__init__(daemon=True)
        self.dir = hangs_dir
        self.records = {}  # file -> dict(start, pids, gone)
        self.stop = threading.Event()

    def run(self):
        while not self.stop.is_set():
            self.scan()
            time.sleep(0.05)
        self.scan()

    def scan(self):
        now = time.time()
        for path in glob.glob(os.path.join(self.dir, "*")):
            rec = self.records.get(path)
            if rec is None:
                try:
                    with open(path) as f:
                        words = f.read().split()
                    if len(words) != 3:
                        continue
                except OSError:
                    continue
                rec = {"start": float(words[0]), "pids": [int(words[1]), int(words[2])],
                       "gone": None}
                self.records[path] = rec
            if rec["gone"] is None and not any(alive(p) for p in rec["pids"]):
                rec["gone"] = now


def report_dir(cluster, out):
    dirs = glob.glob(os.path.join(out, "pelorin_report_*"))
    assert len(dirs) == 1, f"one report directory expected in {out}: {dirs}"
    return dirs[0]


def check_report(rdir):
    """Every result file is there and whole; returns metrics.json."""
    for name in ("metrics.json", "metrics.csv", "data.js", "index.html"):
        path = os.path.join(rdir, name)
        assert os.path.isfile(path) and os.path.getsize(path) > 0, f"missing {path}"
    with open(os.path.join(rdir, "metrics.json"), "rb") as f:
        metrics = json.loads(f.read().decode("utf-8"))
    with open(os.path.join(rdir, "data.js"), "rb") as f:
        data = f.read().decode("utf-8")
    assert data.rstrip().endswith(";"), "data.js is cut short"
    with open(os.path.join(rdir, "metrics.csv"), newline="", encoding="utf-8-sig",
              errors="replace") as f:
        rows = list(csv.reader(f))
    assert len(rows) == 3, f"metrics.csv: header and two pod rows expected, got {len(rows)}"
    assert all(len(r) == 51 for r in rows), [len(r) for r in rows]
    return metrics


def pod_of(metrics, name):
    return metrics["nodes"]["node-1"]["pods"][name]


def assert_finished(status, console):
    report = harness.sanitizer_report(console.encode("utf-8", "replace"))
    assert report is None, f"sanitizer report:\n{report}"
    assert status == 0, f"exit status {status}\n{console[-3000:]}"
    assert "诊断完成" in console, console[-3000:]


# ---- scenarios ----

def checked_hang_kinds(watch, plan):
    """The hung calls grouped by kind; each kind of the plan hung, and every
    call was killed, with its child, after about its limit."""
    kinds = {}
    for path, rec in watch.records.items():
        kinds.setdefault(os.path.basename(path).split(".")[0], []).append(rec)
    assert set(kinds) == set(plan), f"hung kinds {sorted(kinds)}"
    for kind, recs in kinds.items():
        for rec in recs:
            assert rec["gone"] is not None, f"{kind}: still running after the run: {rec}"
            took = rec["gone"] - rec["start"]
            assert LIMITS[kind] - 1.5 <= took <= LIMITS[kind] + 5, \
                f"{kind}: killed after {took:.1f} s, limit {LIMITS[kind]} s"
    return kinds


def kill_leftovers(watch):
    watch.stop.set()
    for rec in watch.records.values():
        for p in rec["pids"]:
            if alive(p):
                os.kill(p, signal.SIGKILL)


def scenario_hang():
    plan = {"oslog": "hang", "events": "hang", "toppods": "hang", "visit7": "hang"}
    c = Cluster(plan)
    watch = HangWatch(os.path.join(c.dir, "hangs"))
    watch.start()
    try:
        status, console, secs = c.run("-d", "out")
        watch.stop.set()
        watch.join()
        assert_finished(status, console)
        rdir = report_dir(c, os.path.join(c.dir, "work", "out"))
        metrics = check_report(rdir)
        app = pod_of(metrics, "app-1")
        assert app["is_java"] and app["java_pid"] == "1", app
        # Each hung kind: killed after about its limit, with its child.
        kinds = checked_hang_kinds(watch, plan)
        assert len(kinds["visit7"]) == 1, "one T7 visit"
        for kind in kinds:
            assert f"timeout={LIMITS[kind]}s" in console, f"no time-out line for {kind}"
        # What the hung calls printed before their limit is used: the node
        # log's trouble line, the pod's event, its usage row, the T7 dump;
        # and the T15 visit came after the hung one.
        assert any("oom-killer" in l for l in metrics["nodes"]["node-1"]["os_logs"] or [])
        assert app["events"] and "Back-off" in app["events"][0], app["events"]
        assert app["cpu_series"] == [5], app["cpu_series"]
        with open(os.path.join(rdir, "raw", "app-1_jstack_T7.txt")) as f:
            assert '"main"' in f.read(), "the hung visit's dump is the T7 snapshot"
        assert c.calls().count("visit15") == 1
        # The whole run: the hangs one after another (the event listing, like
        # the other listings, has two minutes; the node log hangs beside it),
        # plus a generous margin.
        assert secs < 120 + 10 + 25 + 60, f"run took {secs:.0f} s"
        print(f"hang: run {secs:.1f} s; " + ", ".join(
            f"{k} {r['gone'] - r['start']:.1f}s" for k, rs in sorted(kinds.items()) for r in rs))
    finally:
        kill_leftovers(watch)
        c.close()


def scenario_flood():
    # The thread dump stays whole here: one attach prints the dump and the
    # histogram in turn, and only a dump's end line says where the histogram
    # begins (garbage in every in-pod part is scenario_garbage).
    plan = {"oslog": "flood", "histo": "flood", "jcmdlist": "flood", "nodes": "garbage",
            "summary": "garbage",
            "events": "garbage", "topnodes": "garbage", "toppods": "garbage",
            "gcutil": "garbage", "gc": "garbage", "io": "garbage"}
    c = Cluster(plan)
    try:
        status, console, secs = c.run("-d", "out")
        assert_finished(status, console)
        rdir = report_dir(c, os.path.join(c.dir, "work", "out"))
        metrics = check_report(rdir)
        # The node came from the pod's binding; the pods are all there.
        app = pod_of(metrics, "app-1")
        assert app["is_java"], app
        assert sorted(metrics["nodes"]["node-1"]["pods"]) == ["app-1", "web-1"]
        # The histogram was kept up to the 64 MiB cap, and says it was cut.
        cap = 64 << 20
        for phase in ("T0", "T15"):
            snap = os.path.join(rdir, "raw", f"app-1_jmap_{phase}.txt")
            size = os.path.getsize(snap)
            # Up to the cap, unless a very busy machine let the 30 s limit pass.
            assert 10_000_000 <= size <= cap + 200, f"{snap}: {size}"
            if size > cap:
                with open(snap, "rb") as f:
                    f.seek(-100, os.SEEK_END)
                    assert "输出超过上限".encode() in f.read(), f"{snap}: no cut mark"
        assert "命令输出超过 64 MiB 上限，已截断" in console, console[-3000:]
        # The 100 MB JVM listing is logged cut, not whole.
        logs = glob.glob(os.path.join(c.dir, "work", "out", "logs", "*.log"))
        assert len(logs) == 1 and os.path.getsize(logs[0]) < 1_000_000, \
            [(p, os.path.getsize(p)) for p in logs]
        for phase in ("T0", "T7", "T15"):
            assert os.path.isfile(os.path.join(rdir, "raw", f"app-1_jstack_{phase}.txt"))
        # A flooded node log without trouble lines gives no finding.
        assert not metrics["nodes"]["node-1"]["os_logs"], metrics["nodes"]["node-1"]["os_logs"]
        print(f"flood: run {secs:.1f} s")
    finally:
        c.close()


def scenario_garbage():
    plan = {"jstack": "garbage", "histo": "garbage", "gcutil": "garbage", "gc": "garbage",
            "io": "garbage"}
    c = Cluster(plan)
    try:
        status, console, secs = c.run("-d", "out")
        assert_finished(status, console)
        rdir = report_dir(c, os.path.join(c.dir, "work", "out"))
        metrics = check_report(rdir)
        app = pod_of(metrics, "app-1")
        assert app["is_java"] and app["java_pid"] == "1", app
        # Random bytes read as no figure at all, never as a made-up one.
        diag = app["jvm_diag"]
        assert not diag["hot_threads"] and not diag["block_threads"] and not diag["leak_objects"], diag
        assert not app["net_rx_series"] or all(v == 0 for v in app["net_rx_series"]), app["net_rx_series"]
        for phase in ("T0", "T7", "T15"):
            assert os.path.isfile(os.path.join(rdir, "raw", f"app-1_jstack_{phase}.txt"))
        print(f"garbage: run {secs:.1f} s")
    finally:
        c.close()


def scenario_fail():
    plan = {"summary": "exit137", "oslog": "exit1", "events": "parentKILL", "visit0": "exit126",
            "visit7": "SEGV", "visit15": "TERM", "topnodes": "KILL", "toppods": "exit1", "path": "exit1"}
    c = Cluster(plan)
    try:
        status, console, secs = c.run("-d", "out")
        assert_finished(status, console)
        rdir = report_dir(c, os.path.join(c.dir, "work", "out"))
        metrics = check_report(rdir)
        for text in ("err=exit status 1", "err=exit status 126", "err=exit status 137",
                     "err=signal: killed"):
            assert re.search(re.escape(text) + "$", console, re.M), f"no {text!r} in the log"
        # A kubectl killed by a signal under the shell shows as 128 + the
        # signal, or as the signal when the shell ran it in its own place.
        for sig, name in ((11, "segmentation fault"), (15, "terminated")):
            assert f"err=exit status {128 + sig}" in console or f"err=signal: {name}" in console, \
                f"no failure line for signal {sig}"
        app = pod_of(metrics, "app-1")
        # Output is used whatever the exit status: the first visit's answer
        # gave the PID, and the failed node log still shows its line.
        assert app["is_java"] and app["java_pid"] == "1", app
        assert c.calls().count("visit0") == 2, "one first visit per pod (app-1, web-1), none repeated"
        assert any("oom-killer" in l for l in metrics["nodes"]["node-1"]["os_logs"])
        assert app["events"] and "Back-off" in app["events"][0], app["events"]
        for phase in ("T0", "T7", "T15"):
            with open(os.path.join(rdir, "raw", f"app-1_jstack_{phase}.txt")) as f:
                assert '"main"' in f.read(), f"the failed visit's dump is the {phase} snapshot"
        assert app["jvm_config"]["heap_dump_dir_exists"] is False
        print(f"fail: run {secs:.1f} s")
    finally:
        c.close()


def scenario_unwritable():
    c = Cluster({})
    try:
        work = os.path.join(c.dir, "work")
        # -d names a regular file: nothing can be written, the run still ends well.
        blocker = os.path.join(work, "blocker")
        c.write(os.path.join("work", "blocker"), "a file, not a directory\n")
        status, console, _ = c.run("-d", "blocker")
        assert_finished(status, console)
        assert "创建日志目录失败" in console and "创建报告目录失败" in console, console[:2000]
        with open(blocker) as f:
            assert f.read() == "a file, not a directory\n"

        # -d D where D/logs is a file: no log file, every report file written.
        os.makedirs(os.path.join(work, "half"))
        c.write(os.path.join("work", "half", "logs"), "")
        status, console, _ = c.run("-d", "half")
        assert_finished(status, console)
        assert "打开日志文件失败" in console or "创建日志目录失败" in console, console[:2000]
        rdir = report_dir(c, os.path.join(work, "half"))
        check_report(rdir)
        assert os.path.isfile(os.path.join(rdir, "raw", "app-1_jstack_T0.txt"))
        print("unwritable: ok")
    finally:
        c.close()


def scenario_readonly():
    # -d on a read-only file system (a private mount namespace: root only).
    need.need(need.not_root() + need.missing_tools("unshare"), "faults readonly")
    c = Cluster({})
    try:
        work = os.path.join(c.dir, "work")
        ro = os.path.join(c.dir, "ro")
        os.makedirs(ro)
        env = dict(os.environ)
        env["PATH"] = os.path.join(c.dir, "bin") + ":" + env.get("PATH", "")
        proc = subprocess.run(
            ["unshare", "--mount", "sh", "-c",
             'mount -t tmpfs -o ro tmpfs "$1" && exec "$2" -d "$1/out"', "sh", ro, BINARY],
            cwd=work, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        console = proc.stdout.decode("utf-8", "replace")
        assert_finished(proc.returncode, console)
        assert "read-only file system" in console.lower(), console[:2000]
        print("readonly: ok")
    finally:
        c.close()


class SilentServer(threading.Thread):
    """Accepts connections on 127.0.0.1 and never answers."""

    def __init__(self):
        super().__init__(daemon=True)
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.conns = []
        self.stopped = False

    def run(self):
        while not self.stopped:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.conns.append(conn)

    def close(self):
        self.stopped = True
        self.sock.close()
        for conn in self.conns:
            conn.close()


def scenario_prometheus():
    c = Cluster({})
    server = SilentServer()
    server.start()
    try:
        status, console, secs = c.run("-d", "out", "-u", f"http://127.0.0.1:{server.port}")
        assert_finished(status, console)
        metrics = check_report(report_dir(c, os.path.join(c.dir, "work", "out")))
        assert metrics["prom_enabled"] is True
        for name in ("app-1", "web-1"):
            p = pod_of(metrics, name)
            assert p["prom_cpu_30m"] == 0 and p["prom_restarts_30m"] == 0, p
        assert len(server.conns) >= 2, "the queries reached the server"
        # Two pods, two queries each, five workers, 5 s per query.
        assert secs < 10 + 60, f"run took {secs:.0f} s"
        print(f"prometheus: run {secs:.1f} s, {len(server.conns)} connections held")
    finally:
        server.close()
        c.close()


def scenario_discovery():
    plan = {"summary": "hang", "path": "hang"}
    c = Cluster(plan)
    watch = HangWatch(os.path.join(c.dir, "hangs"))
    watch.start()
    try:
        status, console, secs = c.run("-d", "out")
        watch.stop.set()
        watch.join()
        assert_finished(status, console)
        metrics = check_report(report_dir(c, os.path.join(c.dir, "work", "out")))
        kinds = checked_hang_kinds(watch, plan)
        assert ("⚠️ [警告] 命令执行超时: kubectl get --raw /api/v1/nodes/node-1/proxy/stats/summary"
                " | timeout=10s") in console, console[-3000:]
        # The summary printed its answer before hanging: the disk figures are read.
        node = metrics["nodes"]["node-1"]
        assert node["disk_usage_pct"] == 40, node["disk_usage_pct"]
        # The path check is not the runner's: its own line, and the path counts as missing.
        assert "├─ [路径检查] Pod [app-1] 路径 \"/dumps\" 不存在或无法访问" in console, console[-3000:]
        app = pod_of(metrics, "app-1")
        assert app["jvm_config"]["heap_dump_dir_exists"] is False, app["jvm_config"]
        assert secs < 10 + 5 + 60, f"run took {secs:.0f} s"
        print(f"discovery: run {secs:.1f} s; " + ", ".join(
            f"{k} {r['gone'] - r['start']:.1f}s" for k, rs in sorted(kinds.items()) for r in rs))
    finally:
        kill_leftovers(watch)
        c.close()


# ---- hostile data ----

def all_files(root):
    """Every regular file under root, with its bytes."""
    out = {}
    for d, _, files in os.walk(root):
        for name in files:
            path = os.path.join(d, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    out[path] = f.read()
    return out


def java_pod(name, node="node-1", command=None, env=None, restarts=2, reason=None):
    p = pod(name, command or ["java", "-Xmx512m", "-XX:HeapDumpPath=/dumps", "-jar", "app.jar"],
            restarts)
    p["spec"]["nodeName"] = node
    if env:
        p["spec"]["containers"][0]["env"] = env
    if reason:
        p["status"]["containerStatuses"][0]["lastState"] = {
            "terminated": {"exitCode": 137, "reason": reason}}
    return p


# Each secret is planted in one form; none may appear in any file of the run
# or on the console.
SECRETS = {
    "query": "PwQuery5", "jdbc_user": "PwJdbcUser4", "db_pass": "PwDbPass6",
    "api_key": "PwApiKey7", "access_key": "PwAccessKey8", "bearer": "PwBearer9",
    "space": "PwSpaceArg2", "next_word": "PwNextWord3", "token": "PwCmdArg1",
    "env": "PwEnvTok10", "listing": "PwListing11", "event": "PwEvent12", "node_log": "PwNodeLog13",
    "picked_up": "PwPicked14",
}
SECRET_COMMAND = [
    "java", "-Xmx512m", "-XX:HeapDumpPath=/dumps",
    "-Dspring.datasource.url=jdbc:mysql://db/app?user=a&password=PwQuery5&ssl=true",
    "-Ddb.url=jdbc:postgresql://u:PwJdbcUser4@db:5432/app", "-Ddb.pass=PwDbPass6",
    "-Dapi.key=PwApiKey7", "-Daccess_key=PwAccessKey8", "-Dauth.header=Bearer PwBearer9",
    "-Dpassword=my PwSpaceArg2", "-jar", "app.jar", "--password", "PwNextWord3",
    "--token=PwCmdArg1"]


def scenario_secrets():
    pods = {"apiVersion": "v1", "kind": "List", "items": [
        java_pod("app-1", command=SECRET_COMMAND,
                 env=[{"name": "JAVA_TOOL_OPTIONS", "value": "-Dkeystore.password=PwEnvTok10"}]),
        pod("web-1", ["nginx"], 0)]}
    with open(os.path.join(JVM, "jstack_1.txt")) as f:
        dump = f.read()
    answers = {
        # The JVM listing of a pod whose shell found no JVM (web-1).
        "jcmdlist": "1 app.jar --password PwListing11 --db=jdbc:postgresql://u:PwListing11@h/x\n",
        "jstack": "Picked up JAVA_TOOL_OPTIONS: -Dkeystore.password=PwPicked14\n" + dump,
        "events": events_of("Failed to pull image: Authorization: Bearer PwEvent12"),
        "oslog": "Dec 16 08:00:01 node-1 kernel: java invoked oom-killer: password=PwNodeLog13\n",
    }
    c = Cluster({}, pods=pods, answers=answers)
    try:
        status, console, _ = c.run("-d", "out")
        assert_finished(status, console)
        out = os.path.join(c.dir, "work", "out")
        metrics = check_report(report_dir(c, out))
        app = pod_of(metrics, "app-1")
        assert app["is_java"] and app["java_pid"] == "1", app
        # The masked forms are still there, only their values hidden.
        assert "-Ddb.pass=******" in app["jvm_config"]["raw"], app["jvm_config"]["raw"]
        assert app["events"] and "Bearer ******" in app["events"][0], app["events"]
        leaks = []
        for path, data in list(all_files(out).items()) + [("console", console.encode())]:
            for form, secret in SECRETS.items():
                if secret.encode() in data:
                    leaks.append(f"{form} in {path}")
        assert not leaks, "\n".join(leaks)
        print("secrets: none of %d planted secrets found" % len(SECRETS))
    finally:
        c.close()


class DeepPrometheus(threading.Thread):
    """Answers every request on 127.0.0.1 with 2 MB of "["."""

    def __init__(self):
        super().__init__(daemon=True)
        import http.server

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = b"[" * 2_000_000
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]

    def run(self):
        self.server.serve_forever()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def scenario_deepjson():
    c = Cluster({}, answers={"summary": "[" * 2_000_000})
    server = DeepPrometheus()
    server.start()
    try:
        status, console, secs = c.run("-d", "out", "-u", f"http://127.0.0.1:{server.port}")
        assert_finished(status, console)
        metrics = check_report(report_dir(c, os.path.join(c.dir, "work", "out")))
        assert "JSON 解析失败 [node summary node-1]" in console, console[-3000:]
        assert "Prometheus 应答无法解析" in console, console[-3000:]
        assert metrics["nodes"]["node-1"]["disk_usage_pct"] == 0
        print(f"deepjson: run {secs:.1f} s")
    finally:
        server.close()
        c.close()


def scenario_slowpods():
    count = 12
    nodes = {"apiVersion": "v1", "kind": "List", "items": [
        {"metadata": {"name": f"node-{i}"}, "status": {"capacity": {"cpu": "4", "memory": "16Gi"}}}
        for i in range(1, count + 1)]}
    pods = {"apiVersion": "v1", "kind": "List", "items": [
        java_pod(f"app-{i}", node=f"node-{i}", restarts=0) for i in range(1, count + 1)]}
    plan = {"summary": "hang", "path": "hang"}
    c = Cluster(plan, nodes=nodes, pods=pods)
    watch = HangWatch(os.path.join(c.dir, "hangs"))
    watch.start()
    server = SilentServer()
    server.start()
    try:
        proc = c.start("-d", "out", "-u", f"http://127.0.0.1:{server.port}")
        started = time.monotonic()
        marks = {}
        console_path = os.path.join(c.dir, "console.txt")
        while time.monotonic() - started < 240:
            running = proc.poll() is None
            with open(console_path, "rb") as f:
                text = f.read().decode("utf-8", "replace")
            # When each stage line first shows (the last look after the end).
            for key, line in (("discovered", "▶ [2/6]"), ("prom", "▶ [3/6]"),
                              ("prom_done", "Prometheus 指标拉取完毕")):
                if key not in marks and line in text:
                    marks[key] = time.monotonic() - started
            if not running:
                break
            time.sleep(0.2)
        proc.wait(timeout=60)
        c.console.close()
        with open(console_path, "rb") as f:
            console = f.read().decode("utf-8", "replace")
        watch.stop.set()
        watch.join()
        assert_finished(proc.returncode, console)
        assert len(marks) == 3, (marks, console[-3000:])
        # 12 summaries of 10 s and 12 path checks of 5 s one after another
        # took 180 s; on the workers, within their deadlines, about 30 s.
        assert marks["discovered"] < 60, marks
        # 24 queries of a server that never answers: one deadline of 20 s
        # for the stage, not 5 s per query on 5 workers (25 s and more).
        took = marks["prom_done"] - marks["prom"]
        assert took < 20 + 4, marks
        for rec in watch.records.values():
            assert rec["gone"] is not None, rec
        print(f"slowpods: discovery {marks['discovered']:.1f} s, Prometheus {took:.1f} s")
    finally:
        server.close()
        kill_leftovers(watch)
        c.close()


ESC_COMMAND = ["java", "-Xmx512m\x1b]0;PWNED\x07\x1b[2J", "-Xms1g\u202egnp.exe",
               "-XX:HeapDumpPath=/dumps", "-jar", "app.jar"]
BIDI = [chr(c) for c in list(range(0x202A, 0x202F)) + list(range(0x2066, 0x206A))]


def scenario_escapes():
    pods = {"apiVersion": "v1", "kind": "List", "items": [
        java_pod("app-1", command=ESC_COMMAND), pod("web-1", ["nginx"], 0)]}
    answers = {"jcmdlist": "1 app.jar \x1b[31mred\u2066x\n",
               "events": events_of("Back-off \x1b]0;PWNED\x07 restarting \u202e")}
    c = Cluster({}, pods=pods, answers=answers)
    try:
        status, console, _ = c.run("-d", "out")
        assert_finished(status, console)
        out = os.path.join(c.dir, "work", "out")
        logs = [d for p, d in all_files(os.path.join(out, "logs")).items()]
        assert len(logs) == 1, "one log file"
        for where, text in (("console", console), ("log", logs[0].decode("utf-8", "replace"))):
            bad = [repr(ch) for ch in ["\x1b", "\x07", "\x9b"] + BIDI if ch in text]
            assert not bad, f"{where} holds {bad}"
        assert "\\x1b]0;PWNED" in console, "the escape is shown, not sent"
        print("escapes: no control or bidi character reached the console or the log")
    finally:
        c.close()


def scenario_files():
    """-d in a shared directory: links planted under the log file's coming
    names are not followed; the run's directories and files are private."""
    c = Cluster({})
    try:
        shared = os.path.join(c.dir, "shared")
        os.makedirs(os.path.join(shared, "logs"))
        victim = os.path.join(c.dir, "victim.txt")
        c.write("victim.txt", "keep\n")
        now = time.time()
        for s in range(-2, 30):
            stamp = time.strftime("%Y%m%d_%H%M%S", time.localtime(now + s))
            os.symlink(victim, os.path.join(shared, "logs", f"pelorin_{stamp}.log"))
        old = os.umask(0o022)
        try:
            status, console, _ = c.run("-d", shared)
        finally:
            os.umask(old)
        assert_finished(status, console)
        with open(victim) as f:
            assert f.read() == "keep\n", "the run wrote through a planted link"
        assert "打开日志文件失败" in console, console[:2000]
        rdir = report_dir(c, shared)
        check_report(rdir)
        for d, dirs, files in os.walk(rdir):
            assert os.stat(d).st_mode & 0o777 == 0o700, (d, oct(os.stat(d).st_mode))
            for name in files:
                mode = os.stat(os.path.join(d, name)).st_mode & 0o777
                assert mode == 0o600, (name, oct(mode))
        print("files: no link followed; directories 0700, files 0600")
    finally:
        c.close()


def scenario_names():
    """A name only a hostile API server would send never reaches kubectl as
    a flag or at all; formula cells of metrics.csv stay text."""
    evil = "--server=https://127.0.0.1:9"
    nodes = {"apiVersion": "v1", "kind": "List", "items": NODES["items"] + [
        {"metadata": {"name": "-evil-node"}, "status": {"capacity": {"cpu": "1"}}}]}
    pods = {"apiVersion": "v1", "kind": "List", "items": [
        java_pod("app-1", reason='=HYPERLINK("http://x","y")'), pod("web-1", ["nginx"], 0),
        java_pod(evil), java_pod("ok-name", node="-evil-node")]}
    pods["items"][3]["metadata"]["namespace"] = "shop"
    c = Cluster({}, nodes=nodes, pods=pods)
    try:
        status, console, _ = c.run("-d", "out")
        assert_finished(status, console)
        rdir = report_dir(c, os.path.join(c.dir, "work", "out"))
        metrics = check_report(rdir)
        calls = c.argv_calls()
        assert not [a for a in calls if "[--server" in a or "evil" in a], calls
        assert "名称不符合 Kubernetes 命名规则" in console, console[-3000:]
        assert sorted(metrics["nodes"]) == ["node-1"], sorted(metrics["nodes"])
        with open(os.path.join(rdir, "metrics.csv"), newline="", encoding="utf-8-sig") as f:
            cells = [cell for row in csv.reader(f) for cell in row]
        assert "'=HYPERLINK(\"http://x\",\"y\")" in cells, [x for x in cells if "HYPERLINK" in x]
        assert not [x for x in cells if x[:1] in ("=", "+", "@") or
                    (x[:1] == "-" and not re.fullmatch(r"-\d+(\.\d+)?", x))], cells
        print("names: refused, no call carried them; formula cell kept as text")
    finally:
        c.close()


def scenario_interrupt():
    for sig, want in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
        c = Cluster({"visit0": "hang"})
        watch = HangWatch(os.path.join(c.dir, "hangs"))
        watch.start()
        try:
            proc = c.start("-d", "out")
            deadline = time.monotonic() + 120
            while not watch.records and time.monotonic() < deadline and proc.poll() is None:
                time.sleep(0.1)
            assert watch.records, "the first visit never started"
            sent = time.monotonic()
            proc.send_signal(sig)
            status = proc.wait(timeout=30)
            took = time.monotonic() - sent
            c.console.close()
            with open(os.path.join(c.dir, "console.txt"), "rb") as f:
                console = f.read().decode("utf-8", "replace")
            assert status == want, f"{sig.name}: exit {status}\n{console[-3000:]}"
            assert took < 10, f"{sig.name}: ended {took:.1f} s after the signal"
            assert "interrupted by " + sig.name in console, console[-2000:]
            time.sleep(0.5)
            watch.scan()
            for rec in watch.records.values():
                assert rec["gone"] is not None, f"{sig.name}: a child outlived the run: {rec}"
            rdir = report_dir(c, os.path.join(c.dir, "work", "out"))
            check_report(rdir)
            print(f"interrupt: {sig.name} ended the run in {took:.1f} s with status {status}")
        finally:
            kill_leftovers(watch)
            c.close()


SCENARIOS = {"hang": scenario_hang, "flood": scenario_flood, "garbage": scenario_garbage,
             "fail": scenario_fail,
             "unwritable": scenario_unwritable, "readonly": scenario_readonly, "prometheus": scenario_prometheus,
             "discovery": scenario_discovery, "secrets": scenario_secrets,
             "deepjson": scenario_deepjson, "slowpods": scenario_slowpods, "escapes": scenario_escapes,
             "files": scenario_files, "names": scenario_names, "interrupt": scenario_interrupt}

if __name__ == "__main__":
    if len(sys.argv) != 2 or sys.argv[1] not in SCENARIOS:
        sys.exit(f"usage: {sys.argv[0]} {'|'.join(SCENARIOS)}")
    SCENARIOS[sys.argv[1]]()

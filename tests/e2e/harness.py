"""Shared pieces of the end-to-end tests: the simulated cluster as a context
manager, one pelorin run through the real kubectl, the checks that no
process outlives what started it, and the scenario run that is made once
more when a busy machine made a command miss its time limit."""

import atexit
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
SIM = os.path.join(REPO, "demo", "sim", "kubesim.py")
sys.path.insert(0, os.path.dirname(SIM))
import kubesim  # noqa: E402  (its cgroup helpers)
sys.path.insert(0, os.path.join(REPO, "tests", "support"))
import need  # noqa: E402

# What the simulated cluster starts its pods and answers kubectl with.
SIM_TOOLS = ("kubectl", "java", "javac", "unshare", "nsenter", "mount") + tuple(kubesim.JDK_TOOLS)

# The weight of the run and the simulated cluster together against the rest
# of the machine: that of 32 busy processes.
RUN_CPU_SHARES = 32 * 1024

# Short sampling: two passes one second apart.
SHORT_CONFIG = """target_namespace: ""
target_pods: []
prom_url: ""
sample_interval: 1
sample_count: 2
"""


def need_sim_cluster(test):
    """Ends the test as skipped (failed under CI) unless this machine can run
    the simulated cluster: root, a cgroup v1 cpu hierarchy (the containers'
    CPU limits) and SIM_TOOLS."""
    missing = need.not_root() + need.missing_tools(*SIM_TOOLS)
    if kubesim.CpuCgroups._find()[0] is None:
        missing.append("a cgroup v1 cpu hierarchy")
    need.need(missing, test)


def binary():
    path = os.environ.get("PELORIN_BINARY") or os.path.join(REPO, "build", "pelorin")
    if not os.access(path, os.X_OK):
        raise SystemExit("pelorin binary not found: %s (set PELORIN_BINARY)" % path)
    return os.path.abspath(path)


def proc_start(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[19])
    except (OSError, IndexError, ValueError):
        return None


def _state(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


def same_process_alive(pid, start):
    """Whether that very process (not a later one with the same pid) still runs."""
    if pid is None or start is None or proc_start(pid) != start:
        return False
    return _state(pid) not in ("Z", "X", None)


_RUN_CGROUP = None


def _run_cgroup():
    """The cpu cgroup of large weight that the run and the simulated cluster
    share (made once per test process, removed at its exit), or None."""
    global _RUN_CGROUP
    if _RUN_CGROUP is None:
        _RUN_CGROUP = kubesim.CpuCgroups("pelorin-e2e", RUN_CPU_SHARES)
        atexit.register(_RUN_CGROUP.remove)
    return _RUN_CGROUP.base


def _raise_priority():
    # The tool gives each kubectl call a few seconds; on a busy shared machine
    # the run, its kubectl calls, the simulated cluster and the commands it
    # runs in the pods get a head start, so that those limits measure the
    # cluster, not the neighbours. (The pods' JVMs sit in cgroups below it,
    # each held to its CPU limit.)
    try:
        os.nice(-5)
    except OSError:
        pass
    kubesim.join_cgroup(_RUN_CGROUP.base if _RUN_CGROUP else None)


class SimCluster:
    """Starts demo/sim/kubesim.py on a scenario, refusing the permissions of
    `deny` (kubectl's words, "create pods/exec"); stops it (and its pods) on
    exit."""

    def __init__(self, scenario, workdir, deny=()):
        self.scenario = scenario
        self.deny = list(deny)
        self.workdir = workdir
        self.simdir = os.path.join(workdir, "sim")
        self.record = os.path.join(workdir, "requests.jsonl")
        self.proc = None
        self.pods = []

    def __enter__(self):
        _run_cgroup()
        out = open(os.path.join(self.workdir, "sim.out"), "w")
        err = open(os.path.join(self.workdir, "sim.err"), "w")
        self.proc = subprocess.Popen(
            [sys.executable, SIM, "--scenario", self.scenario, "--workdir", self.simdir,
             "--record", self.record, "--parent-pid", str(os.getpid())]
            + [a for p in self.deny for a in ("--deny", p)],
            stdout=out, stderr=err, stdin=subprocess.DEVNULL, start_new_session=True,
            preexec_fn=_raise_priority)
        out.close()
        err.close()
        deadline = time.time() + 180
        try:
            while time.time() < deadline:
                with open(os.path.join(self.workdir, "sim.out")) as f:
                    text = f.read()
                if text.startswith("READY "):
                    self.port = int(text.split()[1])
                    break
                if self.proc.poll() is not None:
                    with open(os.path.join(self.workdir, "sim.err")) as f:
                        raise RuntimeError("simulated cluster failed:\n" + f.read())
                time.sleep(0.2)
            else:
                raise RuntimeError("simulated cluster did not come up")
            with open(os.path.join(self.simdir, "pods.json")) as f:
                self.pods = json.load(f)
        except BaseException:
            self.stop()
            raise
        self.kubeconfig = os.path.join(self.simdir, "kubeconfig")
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def set_mode(self, namespace, name, mode):
        """Restarts the JVM of pod namespace/name in another Workload mode
        (the simulator's control endpoint); returns its answer once the pod
        is up again."""
        import urllib.request
        url = "http://127.0.0.1:%d/sim/pods/%s/%s/mode?mode=%s" % (self.port, namespace, name, mode)
        direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with direct.open(urllib.request.Request(url, data=b"", method="POST"), timeout=180) as reply:
            answer = json.loads(reply.read().decode("utf-8"))
        with open(os.path.join(self.simdir, "pods.json")) as f:
            self.pods = json.load(f)
        return answer

    def stop(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.proc = None

    def leftover_pod_processes(self):
        """Processes behind the pods that are still alive (after stop)."""
        deadline = time.time() + 10  # a killed namespace takes a moment to go
        while True:
            left = self._alive_pod_processes()
            if not left or time.time() > deadline:
                return left
            time.sleep(0.2)

    def _alive_pod_processes(self):
        left = []
        for p in self.pods:
            for key in ("root", "unshare"):
                if same_process_alive(p[key + "_pid"], p[key + "_start"]):
                    left.append((p["name"], key, p[key + "_pid"]))
        return left

    def processes_in_pods(self):
        """Processes inside the pods other than each pod's own root process
        (commands that exec started and that are still running)."""
        spaces = {}
        for p in self.pods:
            try:
                spaces[os.readlink("/proc/%d/ns/pid" % p["root_pid"])] = p["root_pid"]
            except OSError:
                pass
        found = []
        for d in glob.glob("/proc/[0-9]*"):
            pid = int(d.split("/")[2])
            try:
                ns = os.readlink(d + "/ns/pid")
            except OSError:
                continue
            if ns in spaces and pid != spaces[ns]:
                # A killed command whose parent went with it is left to pid 1
                # of its namespace, and a JVM never reaps: such zombies do not run.
                if _state(pid) in ("Z", "X", None):
                    continue
                try:
                    with open(d + "/cmdline", "rb") as f:
                        found.append((pid, f.read().replace(b"\0", b" ").decode("utf-8", "replace")))
                except OSError:
                    pass
        return found

    def requests(self):
        out = []
        if os.path.exists(self.record):
            with open(self.record) as f:
                out = [json.loads(line) for line in f if line.strip()]
        return out


def processes_with_marker(marker):
    """Pids whose environment carries marker (the run's children inherit it)."""
    found = []
    needle = ("PELORIN_E2E_MARK=" + marker).encode()
    for env in glob.glob("/proc/[0-9]*/environ"):
        try:
            with open(env, "rb") as f:
                if needle in f.read().split(b"\0"):
                    found.append(int(env.split("/")[2]))
        except OSError:
            pass
    return [p for p in found if p != os.getpid()]


class PelorinRun:
    """One run of the binary against a cluster, in its own directory. By
    default the binary runs with "-c config.yaml -d RUNDIR" and KUBECONFIG
    set to the cluster's; `launch(run)`, when given, returns the command
    line to start instead and the environment variables to change (None
    removes one)."""

    def __init__(self, cluster, workdir, config=SHORT_CONFIG, timeout=420, extra_args=(),
                 launch=None):
        self.cluster = cluster
        self.rundir = os.path.join(workdir, "run")
        self.home = os.path.join(workdir, "home")
        # The run's temporary directory: its kubectl proxy socket goes there.
        self.tmpdir = os.path.join(self.home, "tmp")
        os.makedirs(self.rundir, exist_ok=True)
        os.makedirs(self.home, exist_ok=True)
        os.makedirs(self.tmpdir, exist_ok=True)
        with open(os.path.join(self.rundir, "config.yaml"), "w") as f:
            f.write(config)
        self.marker = uuid.uuid4().hex
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "LANG": "C.UTF-8",
            "TZ": os.environ.get("TZ", "UTC"),
            "KUBECONFIG": cluster.kubeconfig,
            "KUBECACHEDIR": os.path.join(workdir, "kube-cache"),
            "PELORIN_E2E_MARK": self.marker,
            "TMPDIR": self.tmpdir,
        }
        for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
            if k in os.environ:
                env[k] = os.environ[k]
        # PELORIN_E2E_ARGS: flags for every run of a suite (the per-call run
        # of a suite gives --kubectl-per-call).
        extra_args = list(extra_args) + os.environ.get("PELORIN_E2E_ARGS", "").split()
        argv = [binary(), "-c", "config.yaml", "-d", self.rundir] + extra_args
        if launch:
            argv, changes = launch(self)
            for k, v in changes.items():
                if v is None:
                    env.pop(k, None)
                else:
                    env[k] = v
        self.started = time.time()
        proc = subprocess.Popen(argv,
                                cwd=self.rundir, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                start_new_session=True, preexec_fn=_raise_priority)
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            out, err = proc.communicate()
            self.timed_out = True
        else:
            self.timed_out = False
        self.returncode = proc.returncode
        self.stdout = out
        self.stderr = err
        self.seconds = time.time() - self.started
        # Anything the run started must be gone once it has returned: its own
        # children, and the commands it had started inside the pods (the
        # server ends those when their kubectl goes away).
        self.leftovers = processes_with_marker(self.marker)
        deadline = time.time() + 20
        self.pod_leftovers = cluster.processes_in_pods()
        while self.pod_leftovers and time.time() < deadline:
            time.sleep(0.5)
            self.pod_leftovers = cluster.processes_in_pods()
        for pid in self.leftovers:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        # The proxy's socket and its directory go with the run.
        self.proxy_dirs_left = glob.glob(os.path.join(self.tmpdir, "pelorin-proxy-*"))
        reports = sorted(glob.glob(os.path.join(self.rundir, "pelorin_report_*")))
        self.report_dir = reports[-1] if reports else None
        logs = sorted(glob.glob(os.path.join(self.rundir, "logs", "pelorin_*.log")))
        self.log_path = logs[-1] if logs else None
        self.log = ""
        if self.log_path:
            with open(self.log_path, "rb") as f:
                self.log = f.read().decode("utf-8", "replace")

    def file(self, *parts):
        return os.path.join(self.report_dir or "/nonexistent", *parts)

    def read_bytes(self, *parts):
        with open(self.file(*parts), "rb") as f:
            return f.read()

    def metrics(self):
        return json.loads(self.read_bytes("metrics.json").decode("utf-8"))

    def all_output_files(self):
        """Every file the run wrote (report, raw snapshots, log), with its bytes."""
        out = {}
        for root, _, files in os.walk(self.rundir):
            for name in files:
                path = os.path.join(root, name)
                with open(path, "rb") as f:
                    out[path] = f.read()
        return out

    def describe(self):
        return ("exit=%s timed_out=%s seconds=%.0f\n--- stdout (tail)\n%s\n--- stderr (tail)\n%s" % (
            self.returncode, self.timed_out, self.seconds,
            self.stdout.decode("utf-8", "replace")[-3000:],
            self.stderr.decode("utf-8", "replace")[-2000:]))


# Pods of demo/scenario.json that the end-to-end tests run as a cluster of
# their own (test_jvm_extras.py): all twelve JVMs of the demo at once, with
# their tools, are more than a 2-core test machine answers within the tools'
# time limits.
DEMO_EXTRA_PODS = {"tick-pricer-5b9d20", "quote-feed-7a3e51", "settlement-gc-7e1b90",
                   "notify-worker-2d9a64"}


# The tag of each symptom finding code, as the rule tables give it (README,
# "Finding codes"); configuration findings carry their risk message instead.
SYMPTOM_TAGS = {
    "memory_near_oom": "内存濒临OOM", "cpu_near_limit": "CPU濒临上限", "disk_full": "容器磁盘告急",
    "tcp_leak": "TCP泄漏风险", "cpu_throttled": "CPU节流", "deadlock": "发现死锁",
    "frequent_full_gc": "频繁FGC", "old_gen_high": "老年代告急", "metaspace_high": "元空间告急",
    "leak_suspect": "内存泄漏嫌疑", "gc_time_high": "GC耗时占比过高",
    "hot_thread": "热点线程", "blocked_threads": "线程持续阻塞",
    "oom_killed_restart": "OOMKilled重启", "abnormal_restart": "异常重启",
    "node.os_error": "底层OS报错", "node.high_watermark": "资源水位高",
}
LEVEL_RANK = {"success": 1, "warning": 2, "danger": 3}


def findings_against_tags(record, is_node):
    """What keeps a node or pod record's findings from matching the tags of
    its diag_msg one to one (empty when they match): the same messages in the
    same order, a symptom's code that gives its tag, a configuration finding
    for each configuration message, and the record's level as the highest of
    its findings."""
    problems = []
    findings = record.get("findings")
    if not isinstance(findings, list):
        return ["no findings list"]
    healthy = record["diag_level"] == "success"
    tags = [] if healthy else record["diag_msg"].split(" | ")
    if [f["message"] for f in findings] != tags:
        problems.append("messages %r, tags %r" % ([f["message"] for f in findings], tags))
    config_msgs = list((record.get("config_check") or {}).get("messages") or [])
    for f in findings:
        if f["kind"] == "symptom":
            want = SYMPTOM_TAGS.get(f["code"])
            if want != f["message"] or f["code"].startswith("node.") != is_node:
                problems.append("symptom %s with tag %r" % (f["code"], f["message"]))
        elif f["kind"] == "configuration" and not is_node:
            if not f["code"].startswith("config.") or f["message"] not in config_msgs:
                problems.append("configuration %s with message %r" % (f["code"], f["message"]))
            else:
                config_msgs.remove(f["message"])
        else:
            problems.append("kind %r" % f["kind"])
        if not isinstance(f.get("evidence"), dict):
            problems.append("%s without an evidence object" % f["code"])
    if config_msgs:
        problems.append("configuration messages without a finding: %r" % config_msgs)
    top = max((LEVEL_RANK.get(f["level"], 0) for f in findings), default=1)
    if top != LEVEL_RANK.get(record["diag_level"]):
        problems.append("level %s, findings up to rank %d" % (record["diag_level"], top))
    return problems


def every_record_against_tags(metrics):
    """findings_against_tags of every node and pod of a metrics.json, by name
    ("node NAME", "pod KEY"), only those with a problem."""
    out = {}
    for node_name, node in (metrics.get("nodes") or {}).items():
        if findings_against_tags(node, True):
            out["node " + node_name] = findings_against_tags(node, True)
        for key, pod in (node.get("pods") or {}).items():
            if findings_against_tags(pod, False):
                out["pod " + key] = findings_against_tags(pod, False)
    return out


def scenario_subset(scenario, keep, workdir):
    """A copy of the scenario file written into workdir with only the pods
    whose name keep(name) accepts (nodes and events as they are); its path."""
    with open(scenario) as f:
        data = json.load(f)
    data["pods"] = [p for p in data["pods"] if keep(p["name"])]
    path = os.path.join(workdir, "scenario.json")
    with open(path, "w") as f:
        json.dump(data, f)
    return path


def run_demo_pods(keep, prefix, config=SHORT_CONFIG, settle_s=0, **kwargs):
    """run_scenario on the pods of demo/scenario.json that keep(name) accepts
    (kwargs: deny, launch, inside)."""
    subset_dir = make_workdir("pelorin-e2e-scenario.")
    try:
        scenario = scenario_subset(os.path.join(REPO, "demo", "scenario.json"), keep, subset_dir)
        return run_scenario(scenario, prefix, config=config, settle_s=settle_s, **kwargs)
    finally:
        shutil.rmtree(subset_dir, ignore_errors=True)


def make_workdir(prefix):
    base = os.environ.get("PELORIN_E2E_TMP") or None
    return tempfile.mkdtemp(prefix=prefix, dir=base)


# The run log's line for a command that was stopped at its time limit.
TIMEOUT_MARK = "命令执行超时: "
# The first line of a report by AddressSanitizer, LeakSanitizer,
# UndefinedBehaviorSanitizer or ThreadSanitizer.
SANITIZER_MARKS = (b"ERROR: AddressSanitizer", b"ERROR: LeakSanitizer", b": runtime error: ",
                   b"WARNING: ThreadSanitizer", b"ERROR: ThreadSanitizer")


def commands_past_their_limit(log):
    """The commands that the run log reports as stopped at their time limit."""
    return [line.split(TIMEOUT_MARK, 1)[1] for line in log.splitlines() if TIMEOUT_MARK in line]


def sanitizer_report(data):
    """The sanitizer report in a run's console output (bytes), or None."""
    for mark in SANITIZER_MARKS:
        at = data.find(mark)
        if at >= 0:
            start = data.rfind(b"\n", 0, at) + 1
            return data[start:start + 6000].decode("utf-8", "replace")
    return None


class ScenarioRun:
    """The outcome of run_scenario: the run and the cluster it ran against."""

    def __init__(self, workdir, cluster, run, inside, leftover_pods, attempts):
        self.workdir = workdir
        self.cluster = cluster
        self.run = run
        self.inside = inside
        self.leftover_pods = leftover_pods
        self.attempts = attempts


def run_scenario(scenario, prefix, inside=None, config=SHORT_CONFIG, deny=(), launch=None,
                 settle_s=0):
    """Runs the binary once against a fresh simulated cluster of scenario,
    settle_s seconds after its pods are up; inside(cluster, run) is called
    while the cluster still runs. In these
    scenarios every command answers within its limit, so a run whose log
    reports a command stopped at its limit met a machine too busy for it: the
    whole scenario is run once more on a fresh cluster, and that second run
    is the one the tests check (they then fail on its timeouts, if any).
    A sanitizer report in the binary's output fails at once. `deny` goes to
    the cluster (SimCluster), `launch` to the run (PelorinRun)."""
    attempts = []
    for attempt in (1, 2):
        workdir = make_workdir(prefix)
        cluster = SimCluster(scenario, workdir, deny)
        with cluster:
            time.sleep(settle_s)
            run = PelorinRun(cluster, workdir, config, launch=launch)
            found = inside(cluster, run) if inside else None
        leftover = cluster.leftover_pod_processes()
        report = sanitizer_report(run.stdout + run.stderr)
        if report:
            raise AssertionError("sanitizer report from %s:\n%s" % (binary(), report))
        late = commands_past_their_limit(run.log)
        attempts.append(late)
        if not late or attempt == 2:
            return ScenarioRun(workdir, cluster, run, found, leftover, attempts)
        print("e2e: %d command(s) ran into their time limit (first: %s); running the scenario "
              "once more" % (len(late), late[0]), file=sys.stderr, flush=True)
        if os.environ.get("PELORIN_E2E_KEEP") != "1":
            shutil.rmtree(workdir, ignore_errors=True)

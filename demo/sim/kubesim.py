#!/usr/bin/env python3
"""A simulated Kubernetes API server for the demo and the end-to-end tests.

It listens on 127.0.0.1 only and answers the requests that a real kubectl
(v1.32) makes for Pelorin's command lines: discovery, the node and pod lists,
the node proxy (stats/summary, logs/messages), events with field selectors,
the metrics API behind `kubectl top`, and pod exec over the WebSocket channel
protocol (v5.channel.k8s.io / v4.channel.k8s.io).

Pods come from a scenario file (JSON, see demo/scenario.json). A container
with a "runtime" runs as real processes: a JVM (demo/workload/Workload.java)
or a plain shell container without JDK tools, each in its own PID and mount
namespace with a private /tmp and a network namespace of its own
(loopback only), capped at the container's CPU limit through a
cgroup v1 cpu directory that the container sees as its /sys/fs/cgroup/cpu.
Exec enters the namespaces of the container kubectl names (the first one by
default) with nsenter and runs the requested command there, outside the cap.
Nothing is ever written into the cluster: the server only answers reads and
exec.

Authorization: every resource request is authorized as the real API server's
RBAC would see it (verb, API group, resource, subresource); a permission
switched off with --deny "VERB RESOURCE" (kubectl's words: "create pods/exec",
"list pods.metrics.k8s.io", "get nodes/proxy") is answered with a 403
Forbidden Status, and SelfSubjectAccessReviews (kubectl auth can-i) answer
accordingly. An exec over WebSocket is a GET that needs both get and create
on pods/exec, as on API servers that check create on WebSocket upgrades.

Scenario strings may carry raw bytes that are not UTF-8 as the escapes
\\udc80..\\udcff (Python's surrogateescape form); they are sent as those bytes.

Usage: kubesim.py --scenario FILE --workdir DIR [--port N] [--record FILE]
                  [--deny "VERB RESOURCE"]...
Prints "READY <port>" on stdout once every pod runtime is up, writes
DIR/kubeconfig (current context "sim"; a second context "elsewhere" points
at a port where nothing listens), and stops everything it started on
SIGTERM/SIGINT or when the --parent-pid process is gone. --record appends
one JSON line per request (method, path, query, upgrade, accept, kind, and
the RBAC attributes it was authorized as).

A pod's behaviour can be changed while the cluster runs (to switch a fault
off between two runs): POST /sim/pods/NAMESPACE/NAME/mode?mode=MODE restarts
the pod's JVM containers in that Workload mode and answers once they are up
again, with {"namespace", "name", "mode", "containers"}; DIR/pods.json is
rewritten with the new processes. The restart count the API reports does not
change (it comes from the scenario).
"""

import argparse
import base64
import ctypes
import datetime
import glob
import hashlib
import json
import os
import posixpath
import queue
import re
import shutil
import signal
import socket
import socketserver
import struct
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
WORKLOAD_SRC = os.path.join(REPO, "demo", "workload", "Workload.java")

# Directories that every pod gets as private tmpfs mounts; a pod's existing
# dump directories must lie below one of them.
PRIVATE_ROOTS = ["/tmp", "/mnt", "/srv"]
CONTAINER_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
JDK_TOOLS = ["jcmd", "jps", "jstack", "jstat", "jmap"]
TOOLS_DIR = "/tmp/.jdk-tools"
# One line per JDK tool started in the container (the wrappers write it).
TOOL_STARTS = TOOLS_DIR + "/.starts"
TOOL_JVM_FLAGS = ("-J-XX:TieredStopAtLevel=1 -J-XX:CICompilerCount=1 -J-XX:+UseSerialGC -J-Xmx32m"
                  " -J-XX:-UsePerfData")
WS_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
EXEC_MAX_SECONDS = 120
# Commands run in a pod get a head start over the rest of the machine: the
# client gives them only a few seconds, and on a small shared machine a JDK
# tool can take that long just to start.
EXEC_NICE = ["nice", "-n", "-5"] if os.geteuid() == 0 else []

START_TIME = datetime.datetime.now(datetime.timezone.utc)

# The CPU cap of a container without a CPU limit, in millicores, and the CFS
# period of every cap.
DEFAULT_CPU_CAP_MILLI = 500
CFS_PERIOD_US = 100000


def b(text):
    """A scenario text as bytes (lone surrogates become raw bytes)."""
    return text.encode("utf-8", "surrogateescape")


def to_json_bytes(obj):
    return b(json.dumps(obj, ensure_ascii=False, indent=None, separators=(",", ":")))


def rfc3339(dt):
    return dt.strftime("%Y-%m-%dT%H:%M:%SZ")


def ago(seconds):
    return rfc3339(START_TIME - datetime.timedelta(seconds=seconds))


def set_pdeathsig():
    """In a child before exec: die with SIGKILL when the server dies."""
    try:
        libc = ctypes.CDLL("libc.so.6", use_errno=True)
        libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except OSError:
        pass
    os.setsid()


# ---------------------------------------------------------------- scenario

class Scenario:
    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        self.nodes = data.get("nodes", [])
        self.pods = data.get("pods", [])
        self.extra_events = data.get("events", [])
        for p in self.pods:
            p.setdefault("namespace", "default")
            p.setdefault("phase", "Running")

    # kubectl reads names out of JSON, where bytes that are not UTF-8 turn
    # into U+FFFD; such names are matched in that form too.

    def node(self, name):
        for n in self.nodes:
            if same_name(n["name"], name):
                return n
        return None

    def pod(self, ns, name):
        for p in self.pods:
            if same_name(p["namespace"], ns) and same_name(p["name"], name):
                return p
        return None

    def runtime_key(self, ns, name):
        p = self.pod(ns, name)
        return (p["namespace"], p["name"]) if p else None

    @staticmethod
    def containers_of(p):
        return p.get("containers") or [{"name": "app"}]

    @staticmethod
    def container_runtimes(p):
        """[(container, runtime settings)] of the containers that run processes:
        a container's own "runtime", and the pod's "runtime" for its first
        container when that has none."""
        out = []
        for i, c in enumerate(Scenario.containers_of(p)):
            settings = c.get("runtime") or (p.get("runtime") if i == 0 else None)
            if settings:
                out.append((c, settings))
        return out

    # -- Kubernetes shapes

    def node_object(self, n):
        cap = dict(n.get("capacity", {}))
        cap.setdefault("pods", "110")
        return {
            "apiVersion": "v1",
            "kind": "Node",
            "metadata": {"name": n["name"], "uid": uid_of("node/" + n["name"]),
                         "creationTimestamp": ago(86400 * 30),
                         "labels": {"kubernetes.io/hostname": n["name"]}},
            "spec": {},
            "status": {
                "capacity": cap,
                "allocatable": dict(n.get("allocatable", cap)),
                "conditions": [{"type": "Ready", "status": "True", "reason": "KubeletReady",
                                "lastHeartbeatTime": rfc3339(START_TIME),
                                "lastTransitionTime": ago(86400)}],
                "nodeInfo": {"kubeletVersion": "v1.32.0", "osImage": "Simulated Linux",
                             "containerRuntimeVersion": "sim://1.0"},
            },
        }

    def pod_object(self, p):
        # A container's "runtime" is the simulation's, not Kubernetes'.
        containers = [{k: v for k, v in c.items() if k != "runtime"}
                      for c in self.containers_of(p)]
        for c in containers:
            c.setdefault("image", "sim/app:1")
        statuses = p.get("containerStatuses")
        if statuses is None:
            statuses = []
            for c in containers:
                st = {"name": c["name"], "image": c["image"], "ready": p["phase"] == "Running" and not p.get("crashLoop"),
                      "restartCount": p.get("restarts", 0), "state": {}, "lastState": {}}
                if p["phase"] == "Running" and not p.get("crashLoop"):
                    st["state"] = {"running": {"startedAt": p.get("startedAt", ago(3600))}}
                elif p.get("crashLoop"):
                    st["state"] = {"waiting": {"reason": "CrashLoopBackOff",
                                               "message": "back-off restarting failed container"}}
                elif p.get("waiting"):
                    st["state"] = {"waiting": dict(p["waiting"])}
                else:
                    st["state"] = {"waiting": {"reason": "ContainerCreating"}}
                if p.get("lastTerminated"):
                    t = dict(p["lastTerminated"])
                    t.setdefault("startedAt", ago(900))
                    t.setdefault("finishedAt", ago(600))
                    st["lastState"] = {"terminated": t}
                statuses.append(st)
            if p["phase"] == "Pending" and not p.get("nodeName"):
                statuses = []
        spec = {"containers": containers, "volumes": p.get("volumes", []),
                "restartPolicy": "Always"}
        if p.get("nodeName"):
            spec["nodeName"] = p["nodeName"]
        status = {"phase": p["phase"], "containerStatuses": statuses}
        if p["phase"] == "Pending" and not p.get("nodeName"):
            status["conditions"] = [{"type": "PodScheduled", "status": "False",
                                     "reason": "Unschedulable",
                                     "message": unschedulable_message(len(self.nodes))}]
        else:
            status["podIP"] = "10.244.0.%d" % (1 + self.pods.index(p) % 250)
            status["startTime"] = ago(7200)
        return {
            "apiVersion": "v1",
            "kind": "Pod",
            "metadata": {"name": p["name"], "namespace": p["namespace"],
                         "uid": uid_of("pod/%s/%s" % (p["namespace"], p["name"])),
                         "creationTimestamp": ago(7200),
                         "labels": p.get("labels", {"app": p["name"]})},
            "spec": spec,
            "status": status,
        }

    def events_of(self, ns):
        out = []
        for p in self.pods:
            if not same_name(p["namespace"], ns):
                continue
            for i, e in enumerate(p.get("events", [])):
                out.append(event_object(ns, "Pod", p["name"], i, e))
        for i, e in enumerate(self.extra_events):
            if same_name(e.get("namespace", "default"), ns):
                obj = e.get("involvedObject", {})
                out.append(event_object(ns, obj.get("kind", "Pod"), obj.get("name", ""), 1000 + i, e))
        return out


MONTHS = ("Jan", "Feb", "Mar", "Apr", "May", "Jun",
          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec")


def log_line(entry):
    """A node log entry: a string as it is, or {"ageSeconds": N, "text": T},
    T stamped in the traditional syslog form ("Dec  6 08:02:41 ") with the
    local time N seconds before the server started."""
    if isinstance(entry, str):
        return entry
    t = time.localtime(START_TIME.timestamp() - entry.get("ageSeconds", 0))
    return "%s %2d %02d:%02d:%02d %s" % (MONTHS[t.tm_mon - 1], t.tm_mday, t.tm_hour,
                                         t.tm_min, t.tm_sec, entry.get("text", ""))


def same_name(have, asked):
    return have == asked or b(have).decode("utf-8", "replace") == b(asked).decode("utf-8", "replace")


def uid_of(text):
    h = hashlib.sha1(b(text)).hexdigest()
    return "%s-%s-%s-%s-%s" % (h[:8], h[8:12], h[12:16], h[16:20], h[20:32])


def unschedulable_message(nodes):
    return "0/%d nodes are available: %d Insufficient memory." % (nodes, nodes)


def event_object(ns, kind, name, i, e):
    return {
        "apiVersion": "v1",
        "kind": "Event",
        "metadata": {"name": "%s.%x" % (name, 0x1800000 + i), "namespace": ns},
        "involvedObject": {"kind": kind, "name": name, "namespace": ns},
        "type": e.get("type", "Normal"),
        "reason": e.get("reason", "Unknown"),
        "message": e.get("message", ""),
        "count": e.get("count", 1),
        "firstTimestamp": ago(e.get("ageSeconds", 600)),
        "lastTimestamp": ago(e.get("ageSeconds", 600) // 2),
        "source": {"component": "kubelet"},
    }


# ------------------------------------------------------------ field selectors

def split_unescaped(text, sep):
    parts, cur, i = [], "", 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            cur += text[i:i + 2]
            i += 2
            continue
        if c == sep:
            parts.append(cur)
            cur = ""
        else:
            cur += c
        i += 1
    parts.append(cur)
    return parts


def unescape_selector(text):
    return re.sub(r"\\(.)", r"\1", text)


def parse_field_selector(sel):
    """"a=b,c!=d" -> [(field, op, value)], with \\ , = escapes honoured."""
    terms = []
    if not sel:
        return terms
    for term in split_unescaped(sel, ","):
        if not term:
            continue
        m = re.match(r"^([^=!]+)(==|!=|=)(.*)$", term, re.S)
        if not m:
            raise ValueError("invalid selector term %r" % term)
        terms.append((m.group(1), m.group(2), unescape_selector(m.group(3))))
    return terms


def field_value(obj, path):
    cur = obj
    for part in path.split("."):
        if not isinstance(cur, dict):
            return ""
        cur = cur.get(part, "")
    return cur if isinstance(cur, str) else str(cur)


def matches_selector(obj, terms):
    for field, op, value in terms:
        have = field_value(obj, field)
        if op == "!=":
            if same_name(have, value):
                return False
        elif not same_name(have, value):
            return False
    return True


# ------------------------------------------------------------ CPU cgroups

def cpu_millis(quantity):
    """A Kubernetes CPU quantity ("2", "1500m", "0.5") in millicores, or None."""
    m = re.match(r"^\s*([0-9]+(?:\.[0-9]*)?)(m?)\s*$", str(quantity or ""))
    if not m:
        return None
    v = float(m.group(1))
    return int(round(v if m.group(2) else v * 1000))


def cpu_limit_millis(container):
    return cpu_millis(container.get("resources", {}).get("limits", {}).get("cpu"))


class CpuCgroups:
    """The cgroup v1 cpu directories the containers run in: kubesim-<pid>
    below the server's own cgroup, a directory per pod below it and one per
    container below that, whose CFS quota is the container's CPU limit (or
    DEFAULT_CPU_CAP_MILLI without one). Commands exec'd into a container are
    started by the server and stay in its own cgroup, so a container that
    spins or collects garbage all the time cannot starve them.

    Without a writable cgroup v1 cpu hierarchy (not root, cgroup v2 only)
    the containers run uncapped and no directory is made. The end-to-end
    harness uses the same class, with its own prefix and a large cpu.shares,
    for the run and the server together."""

    def __init__(self, prefix="kubesim", shares=None):
        self.base = None
        self.dirs = []  # made by this process, parents first
        mount, own = self._find()
        if mount is None or os.geteuid() != 0:
            print("%s: no cgroup v1 cpu hierarchy to write: running uncapped" % prefix,
                  file=sys.stderr, flush=True)
            return
        parent = os.path.join(mount, own.lstrip("/"))
        self._sweep(parent, prefix)
        base = os.path.join(parent, "%s-%d" % (prefix, os.getpid()))
        try:
            os.mkdir(base)
            self.dirs.append(base)
            if shares:
                write_text(os.path.join(base, "cpu.shares"), str(shares))
        except OSError as e:
            print("%s: cannot set up %s (%s): running uncapped" % (prefix, base, e),
                  file=sys.stderr, flush=True)
            self.remove()
            return
        self.base = base

    @staticmethod
    def _find():
        """(mount point of the cpu controller, this process's path in it)."""
        mount = None
        with open("/proc/self/mounts") as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 4 and fields[2] == "cgroup" and "cpu" in fields[3].split(","):
                    mount = fields[1]
                    break
        if mount is None:
            return None, None
        with open("/proc/self/cgroup") as f:
            for line in f:
                parts = line.rstrip("\n").split(":", 2)
                if len(parts) == 3 and "cpu" in parts[1].split(","):
                    return mount, parts[2]
        return mount, "/"

    @staticmethod
    def _sweep(parent, prefix):
        """Removes what processes that were killed outright left behind."""
        for d in glob.glob(os.path.join(parent, prefix + "-*")):
            m = re.match(r"^%s-(\d+)$" % re.escape(prefix), os.path.basename(d))
            if m and not pid_alive(int(m.group(1))):
                remove_tree(d)

    def make(self, pod, container):
        """The directory for one container (None when uncapped)."""
        if self.base is None:
            return None
        pod_dir = os.path.join(self.base, "pod-" + safe_name(pod["namespace"] + "_" + pod["name"]))
        path = os.path.join(pod_dir, safe_name(container["name"]))
        for d in (pod_dir, path):
            if d not in self.dirs:
                os.mkdir(d)
                self.dirs.append(d)
        milli = cpu_limit_millis(container) or DEFAULT_CPU_CAP_MILLI
        try:
            write_text(os.path.join(path, "cpu.cfs_period_us"), str(CFS_PERIOD_US))
            write_text(os.path.join(path, "cpu.cfs_quota_us"),
                       str(max(1000, milli * CFS_PERIOD_US // 1000)))
        except OSError as e:
            print("kubesim: no CPU cap for %s/%s: %s" % (pod["name"], container["name"], e),
                  file=sys.stderr, flush=True)
        return path

    def remove(self):
        """Removes every directory made (and any made below them), once the
        processes in them are gone."""
        deadline = time.time() + 10
        for d in reversed(self.dirs):
            while not remove_tree(d):
                if time.time() > deadline:
                    print("cannot remove cgroup %s" % d, file=sys.stderr, flush=True)
                    break
                time.sleep(0.1)
        self.dirs = []


def remove_tree(path):
    """rmdir of a cgroup directory and those below it, deepest first;
    whether it is gone."""
    for root, _, _ in os.walk(path, topdown=False):
        try:
            os.rmdir(root)
        except OSError:
            pass
    return not os.path.exists(path)


def write_text(path, text):
    with open(path, "w") as f:
        f.write(text)


def join_cgroup(path):
    """In a child before exec: moves the process into the cgroup at path."""
    if path:
        with open(os.path.join(path, "cgroup.procs"), "w") as f:
            f.write(str(os.getpid()))


# ------------------------------------------------------------ pod runtimes

# The options of a container's spec that size its JVM. A real pod's JVM runs
# with them (from its command line, or from JAVA_TOOL_OPTIONS / JAVA_OPTS as
# images pass them on), so the simulated one does too.
JVM_SIZE_OPTION = re.compile(
    r"^(-Xm[sx]\d+[kKmMgG]?|-XX:(Max)?MetaspaceSize=\d+[kKmMgG]?"
    r"|-XX:(Max|Initial|Min)RAMPercentage=[\d.]+|-XX:MaxRAM=\d+[kKmMgG]?"
    r"|-XX:\+HeapDumpOnOutOfMemoryError)$")


def spec_jvm_size_options(container):
    """The JVM size options of a container spec, in the order a JVM reads
    them: JAVA_TOOL_OPTIONS, then the command line (JAVA_OPTS of a start
    script goes with the command line)."""
    env = {e.get("name"): e.get("value", "") for e in container.get("env", [])}
    words = env.get("JAVA_TOOL_OPTIONS", "").split()
    words += env.get("JAVA_OPTS", "").split()
    words += list(container.get("command", [])) + list(container.get("args", []))
    return [w for w in words if JVM_SIZE_OPTION.match(w)]


class PodRuntime:
    """The processes behind one container of a pod: a root process in its
    own PID, mount and network namespace (pid 1 there, loopback only) that
    exec enters with nsenter,
    in the container's CPU cgroup (cgroup_dir, None when uncapped), which it
    sees as its own /sys/fs/cgroup/cpu."""

    def __init__(self, pod, container, settings, workdir, classes_dir, cgroup_dir):
        self.pod = pod
        self.container = container["name"]
        self.jvm_size_options = spec_jvm_size_options(container)
        self.settings = settings
        self.kind = self.settings.get("kind", "jvm")
        self.workdir = workdir
        self.classes_dir = classes_dir
        self.cgroup_dir = cgroup_dir
        self.proc = None
        self.root_pid = None
        self.last_cpu = None

    def start(self):
        # A network namespace of its own with only loopback up: the
        # container's /proc/net/tcp and tcp6 list its own sockets only.
        mounts = "ip link set lo up && " + " && ".join(
            "mount -t tmpfs -o size=64m tmpfs %s" % r for r in PRIVATE_ROOTS if os.path.isdir(r))
        if self.settings.get("cgroupMounted", True) is False:
            # A container that is shown no cgroup file system at all (the
            # process stays capped in its cgroup all the same).
            mounts += " && mount -t tmpfs -o size=1m,mode=755 cgroup /sys/fs/cgroup"
        elif self.cgroup_dir:
            # The container's own cgroup is all it sees of the hierarchy, as
            # under a container runtime: bound in through a private mount
            # point before a tmpfs hides the host's /sys/fs/cgroup.
            mounts += (" && mkdir /tmp/.cgroup-cpu && mount --bind %s /tmp/.cgroup-cpu"
                       " && mount -t tmpfs -o size=1m,mode=755 cgroup /sys/fs/cgroup"
                       " && mkdir /sys/fs/cgroup/cpu /sys/fs/cgroup/cpu,cpuacct"
                       " && mount --move /tmp/.cgroup-cpu /sys/fs/cgroup/cpu && rmdir /tmp/.cgroup-cpu"
                       " && mount --bind /sys/fs/cgroup/cpu /sys/fs/cgroup/cpu,cpuacct"
                       % shell_quote(self.cgroup_dir))
        dirs = self.settings.get("dirs", [])
        for d in dirs:
            if not any(d == r or d.startswith(r + "/") for r in PRIVATE_ROOTS):
                raise SystemExit("pod dir %r must lie below one of %s" % (d, PRIVATE_ROOTS))
        mk = " ".join(shell_quote(d) for d in dirs)
        script = mounts
        if mk:
            script += " && mkdir -p " + mk
        if self.kind == "jvm":
            heap = self.settings.get("heap", "512m" if self.settings.get("mode") == "leak" else "64m")
            # "heap": null starts the JVM without -Xmx: it sizes its heap itself
            # (from -XX:MaxRAM / -XX:MaxRAMPercentage among the jvmOptions).
            # The attach listener starts with the JVM, so that the first jcmd
            # or jstack does not wait for a busy (or spinning) JVM to start it.
            java = ["java"] + (["-Xmx" + heap] if heap else []) + [
                    "-Xss512k", "-XX:+UseSerialGC", "-XX:+StartAttachListener",
                    "-XX:TieredStopAtLevel=1", "-XX:CICompilerCount=1",
                    "-cp", "/tmp/.workload", "Workload", self.settings.get("mode", "idle")]
            # The sizes of the pod spec, then options of the image that the spec
            # does not show (jvmOptions); after the defaults above, so that
            # they win over them.
            at = java.index("-cp")
            java[at:at] = self.jvm_size_options + list(self.settings.get("jvmOptions", []))
            if self.settings.get("mode") == "leak":
                # A small young generation: the growing heap collects every
                # second or two, as a busy service would.
                java[1:1] = ["-Xmn4m"]
            java += self.settings.get("args", [])  # shown by jcmd/jps, ignored by the JVM
            # The classes dir may itself lie below a private root: copy it in
            # through the working directory, which the new mounts do not hide.
            script += " && cp -r . /tmp/.workload"
            # The image's JDK tools start with a light JIT and GC, so that many
            # of them in parallel stay cheap on a small machine.
            script += " && mkdir -p %s" % TOOLS_DIR
            # Each tool start is counted in the container (see jdk_starts).
            for tool in JDK_TOOLS:
                real = os.path.realpath(shutil.which(tool, path=CONTAINER_PATH) or tool)
                script += (" && printf '#!/bin/sh\\necho %s >> %s\\nexec %s %s \"$@\"\\n' > %s/%s"
                           " && chmod 755 %s/%s"
                           % (tool, TOOL_STARTS, real, TOOL_JVM_FLAGS, TOOLS_DIR, tool, TOOLS_DIR, tool))
            script += " && cd / && exec "
            script += " ".join(shell_quote(a) for a in java)
            cwd = self.classes_dir
        else:
            # A container without a JDK: the JDK's directory is hidden, so the
            # tool names on PATH lead nowhere ("not found").
            script += " && mount -t tmpfs -o size=1m tmpfs " + shell_quote(jdk_root())
            script += " && exec sleep 1000000"
            cwd = "/"
        script = b(script)
        # A JVM that spins or collects all the time yields to everything else
        # on the machine; the others run at the server's own priority (see
        # EXEC_NICE).
        busy = self.settings.get("mode") in ("hot", "gcstorm", "leak")
        nice = ["nice", "-n", "10"] if busy else []
        argv = nice + ["unshare", "--pid", "--mount", "--net", "--fork", "--kill-child",
                "--mount-proc", "--propagation", "private", "sh", "-c", script]
        log = open(os.path.join(self.workdir, "pod-%s-%s.log" % (
            safe_name(self.pod["name"]), safe_name(self.container))), "wb")
        cgroup = self.cgroup_dir

        def in_child():
            set_pdeathsig()
            join_cgroup(cgroup)

        self.proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=log,
                                     stderr=subprocess.STDOUT, preexec_fn=in_child)
        log.close()

    def wait_ready(self, deadline):
        want = "java" if self.kind == "jvm" else "sleep"
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise SystemExit("pod %s container %s ended early (see %s)"
                                 % (self.pod["name"], self.container, self.workdir))
            pid = child_with_comm(self.proc.pid, want)
            if pid:
                self.root_pid = pid
                if self.kind != "jvm" or self._attachable():
                    return
            time.sleep(0.2)
        raise SystemExit("pod %s container %s did not come up" % (self.pod["name"], self.container))

    def _attachable(self):
        # The JVM is listed by jps once its perf data file is there; one
        # started without perf data (-XX:-UsePerfData) is up once its attach
        # listener's socket is.
        root = "/proc/%d/root/tmp/" % self.root_pid
        return os.path.exists(root + "hsperfdata_root/1") or os.path.exists(root + ".java_pid1")

    def jdk_starts(self):
        """How many JDK tools were started in the container so far."""
        try:
            with open("/proc/%d/root%s" % (self.root_pid, TOOL_STARTS)) as f:
                return sum(1 for _ in f)
        except (OSError, TypeError):
            return 0

    def exec_argv(self, command):
        path = CONTAINER_PATH if self.kind != "jvm" else TOOLS_DIR + ":" + CONTAINER_PATH
        env = ["env", "-i", "HOME=/root", "PATH=" + path]
        return ["nsenter", "-t", str(self.root_pid), "-p", "-m", "-n", "--wd=/", "--"] + env + command

    def resolve(self, name):
        """Whether argv[0] can be started in the container: the image has the
        usual base tools, and the JDK's only when it is a JVM image."""
        if self.kind != "jvm" and name in JDK_TOOLS + ["java"]:
            return False
        if "/" in name:
            return True
        return shutil.which(name, path=CONTAINER_PATH) is not None

    def usage(self):
        """(millicores, MiB) of the root process, measured live."""
        try:
            with open("/proc/%d/stat" % self.root_pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks = int(fields[11]) + int(fields[12])
            with open("/proc/%d/status" % self.root_pid) as f:
                rss_kb = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
        except (OSError, AttributeError, IndexError, ValueError):
            return None
        now = time.time()
        hz = os.sysconf("SC_CLK_TCK")
        milli = 0
        if self.last_cpu:
            t0, k0 = self.last_cpu
            if now > t0:
                milli = int((ticks - k0) / hz / (now - t0) * 1000)
        else:
            try:
                start_ticks = int(fields[19])
                uptime = float(open("/proc/uptime").read().split()[0])
                age = uptime - start_ticks / hz
                if age > 0:
                    milli = int(ticks / hz / age * 1000)
            except (OSError, ValueError, IndexError):
                pass
        self.last_cpu = (now, ticks)
        return max(milli, 1), max(rss_kb // 1024, 1)

    def stop(self):
        if self.proc is None:
            return
        # Killing pid 1 of the namespace ends every process in it; unshare
        # then reaps it and exits by itself.
        if self.root_pid:
            try:
                os.kill(self.root_pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
            self.proc.wait(timeout=10)


def child_with_comm(pid, comm):
    """The first descendant of pid whose command name is comm."""
    todo = [pid]
    while todo:
        p = todo.pop(0)
        try:
            with open("/proc/%d/task/%d/children" % (p, p)) as f:
                kids = [int(x) for x in f.read().split()]
        except OSError:
            continue
        for k in kids:
            try:
                with open("/proc/%d/comm" % k) as f:
                    if f.read().strip() == comm:
                        return k
            except OSError:
                pass
            todo.append(k)
    return None


def shell_quote(s):
    return "'" + s.replace("'", "'\\''") + "'"


def safe_name(s):
    return re.sub(r"[^A-Za-z0-9._-]", "_", s)[:60] + "-" + hashlib.sha1(b(s)).hexdigest()[:8]


def compile_workload(workdir):
    out = os.path.join(workdir, "classes")
    os.makedirs(out, exist_ok=True)
    if not os.path.exists(os.path.join(out, "Workload.class")):
        subprocess.run(["javac", "-d", out, WORKLOAD_SRC], check=True)
    return out


def jdk_root():
    """The directory that holds the installed JDKs (/usr/lib/jvm here)."""
    tool = shutil.which("jcmd", path=CONTAINER_PATH)
    if not tool:
        raise SystemExit("jcmd not found")
    return os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(tool))))


# ------------------------------------------------------------ HTTP server

class Recorder:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def record(self, entry):
        if not self.path:
            return
        line = json.dumps(entry, ensure_ascii=True) + "\n"
        with self.lock:
            with open(self.path, "a", encoding="ascii") as f:
                f.write(line)


class Cluster:
    def __init__(self, scenario, runtimes, recorder, port, workdir, denied=()):
        self.scenario = scenario
        self.runtimes = runtimes  # (ns, name) -> {container name: PodRuntime}, in pod order
        self.recorder = recorder
        self.port = port
        self.workdir = workdir
        self.denied = set(denied)  # {(verb, group, resource, subresource)}
        # Pod processes are started by one thread that lives as long as the
        # server: their parent-death signal follows the thread that started
        # them, and a request's thread ends with the request.
        self.starts = queue.Queue()
        threading.Thread(target=self._start_pods, daemon=True).start()

    def _start_pods(self):
        while True:
            job, done = self.starts.get()
            try:
                done.append(job())
            except BaseException as e:  # the requester reports it
                done.append(e)

    def switch_mode(self, ns, name, mode):
        """Restarts the JVM containers of pod ns/name in Workload mode `mode`;
        the names of the restarted containers (None for an unknown pod)."""
        rts = self.runtimes.get((ns, name))
        if rts is None:
            return None

        def restart():
            restarted = []
            for container, rt in rts.items():
                if rt.kind != "jvm":
                    continue
                rt.stop()
                rt.settings = dict(rt.settings, mode=mode)
                rt.root_pid = None
                rt.last_cpu = None
                rt.start()
                rt.wait_ready(time.time() + 120)
                restarted.append(container)
            write_pods_record(self.workdir, [rt for r in self.runtimes.values() for rt in r.values()])
            return restarted

        done = []
        self.starts.put((restart, done))
        while not done:
            time.sleep(0.1)
        if isinstance(done[0], BaseException):
            raise RuntimeError("restarting %s/%s failed: %r" % (ns, name, done[0]))
        return done[0]

    def allows(self, verb, group, resource, subresource):
        return (verb, group, resource, subresource) not in self.denied


# ------------------------------------------------------------ authorization

def parse_permission(text):
    """kubectl's "VERB RESOURCE[/SUBRESOURCE][.GROUP]" as (verb, group,
    resource, subresource)."""
    verb, what = text.split()
    res, _, sub = what.partition("/")
    if "." in sub:
        sub, _, group = sub.partition(".")
    else:
        res, _, group = res.partition(".")
    return (verb, group, res, sub)


def request_attributes(method, segs, query, upgrade):
    """The RBAC attributes the API server authorizes a request as: a list of
    {verb, group, resource, subresource, namespace, name}, empty for paths
    that are no resource (discovery, version)."""
    if segs[:2] == ["api", "v1"]:
        group, rest = "", segs[2:]
    elif len(segs) >= 3 and segs[0] == "apis":
        group, rest = segs[1], segs[3:]
    else:
        return []
    if not rest:
        return []
    ns = ""
    if rest[0] == "namespaces" and len(rest) >= 3:
        ns, rest = rest[1], rest[2:]
    resource = rest[0]
    name = rest[1] if len(rest) > 1 else ""
    sub = rest[2] if len(rest) > 2 else ""
    if method == "POST":
        verbs = ["create"]
    elif method == "GET" and not name:
        verbs = ["watch" if query.get("watch", [""])[0] in ("true", "1") else "list"]
    elif method == "GET":
        verbs = ["get"]
        if sub in ("exec", "attach", "portforward") and upgrade.lower() == "websocket":
            verbs.append("create")
    else:
        verbs = [method.lower()]
    return [{"verb": v, "group": group, "resource": resource, "subresource": sub,
             "namespace": ns, "name": name} for v in verbs]


def protobuf_fields(data):
    """The length-delimited and varint fields of one protobuf message, as
    {field number: [value]} (bytes or int)."""
    fields, i = {}, 0

    def varint():
        nonlocal i
        shift = value = 0
        while True:
            byte = data[i]
            i += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if not byte & 0x80:
                return value

    while i < len(data):
        key = varint()
        number, wire = key >> 3, key & 7
        if wire == 0:
            value = varint()
        elif wire == 2:
            n = varint()
            value, i = data[i:i + n], i + n
        else:
            raise ValueError("unexpected protobuf wire type %d" % wire)
        fields.setdefault(number, []).append(value)
    return fields


# ResourceAttributes of authorization.k8s.io/v1, by protobuf field number.
RESOURCE_ATTRIBUTE_FIELDS = {1: "namespace", 2: "verb", 3: "group", 4: "version",
                             5: "resource", 6: "subresource", 7: "name"}


def access_review_attributes(body, content_type):
    """spec.resourceAttributes of a SelfSubjectAccessReview sent as JSON or,
    as kubectl sends it, as Kubernetes protobuf ("k8s\\0" and an Unknown
    envelope whose raw field holds the object)."""
    if not content_type.startswith("application/vnd.kubernetes.protobuf"):
        return json.loads(body or b"{}").get("spec", {}).get("resourceAttributes", {})
    if not body.startswith(b"k8s\x00"):
        raise ValueError("protobuf body without the k8s prefix")
    raw = protobuf_fields(body[4:])[2][0]        # Unknown.raw
    spec = protobuf_fields(raw).get(2, [b""])[0]  # SelfSubjectAccessReview.spec
    attrs = protobuf_fields(spec).get(1, [b""])[0]  # spec.resourceAttributes
    return {RESOURCE_ATTRIBUTE_FIELDS[n]: v[0].decode("utf-8", "surrogateescape")
            for n, v in protobuf_fields(attrs).items() if n in RESOURCE_ATTRIBUTE_FIELDS}


def forbidden_message(a):
    what = a["resource"] + ("/" + a["subresource"] if a["subresource"] else "")
    who = '%s "%s"' % (a["resource"], a["name"]) if a["name"] else a["resource"]
    where = ('in the namespace "%s"' % a["namespace"]) if a["namespace"] else "at the cluster scope"
    return '%s is forbidden: User "sim" cannot %s resource "%s" in API group "%s" %s' % (
        who, a["verb"], what, a["group"], where)


RESOURCES_V1 = [
    {"name": "nodes", "singularName": "node", "namespaced": False, "kind": "Node",
     "verbs": ["get", "list", "watch"], "shortNames": ["no"]},
    {"name": "nodes/proxy", "singularName": "", "namespaced": False, "kind": "NodeProxyOptions",
     "verbs": ["get"]},
    {"name": "pods", "singularName": "pod", "namespaced": True, "kind": "Pod",
     "verbs": ["get", "list", "watch"], "shortNames": ["po"], "categories": ["all"]},
    {"name": "pods/exec", "singularName": "", "namespaced": True, "kind": "PodExecOptions",
     "verbs": ["create", "get"]},
    {"name": "events", "singularName": "event", "namespaced": True, "kind": "Event",
     "verbs": ["get", "list", "watch"], "shortNames": ["ev"]},
    {"name": "namespaces", "singularName": "namespace", "namespaced": False, "kind": "Namespace",
     "verbs": ["get", "list", "watch"], "shortNames": ["ns"]},
]
RESOURCES_METRICS = [
    {"name": "nodes", "singularName": "", "namespaced": False, "kind": "NodeMetrics",
     "verbs": ["get", "list"]},
    {"name": "pods", "singularName": "", "namespaced": True, "kind": "PodMetrics",
     "verbs": ["get", "list"]},
]


def status_object(code, reason, message, details=None):
    obj = {"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure",
           "message": message, "reason": reason, "code": code}
    if details:
        obj["details"] = details
    return obj


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "kubesim/1.0"
    cluster = None  # set on the class before serving

    def log_message(self, fmt, *args):
        pass

    # -- helpers

    def send_bytes(self, code, body, ctype="application/json"):
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-cache, private")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_json(self, obj, code=200):
        self.send_bytes(code, to_json_bytes(obj))

    def send_status(self, code, reason, message):
        self.send_json(status_object(code, reason, message), code)

    def wants_table(self):
        # The human-readable printer asks for server-side tables; -o json does not.
        return "as=Table" in self.headers.get("Accept", "")

    def not_found(self, what="the server could not find the requested resource"):
        self.send_status(404, "NotFound", what)

    def do_POST(self):
        self.do_GET()

    def do_GET(self):
        raw_path, _, raw_query = self.path.partition("?")
        segs = [urllib.parse.unquote_to_bytes(s).decode("utf-8", "surrogateescape")
                for s in raw_path.split("/")[1:]]
        query = urllib.parse.parse_qs(raw_query, keep_blank_values=True, encoding="utf-8",
                                      errors="surrogateescape")
        entry = {"method": self.command, "path": raw_path, "query": raw_query,
                 "upgrade": self.headers.get("Upgrade", ""),
                 "accept": self.headers.get("Accept", "")}
        attrs = request_attributes(self.command, segs, query, entry["upgrade"])
        entry["authorized_as"] = attrs
        try:
            refused = next((a for a in attrs if not self.cluster.allows(
                a["verb"], a["group"], a["resource"], a["subresource"])), None)
            if refused:
                self.send_json(status_object(403, "Forbidden", forbidden_message(refused),
                                             dict({"kind": refused["resource"]},
                                                  **({"name": refused["name"]}
                                                     if refused["name"] else {}))), 403)
                kind = "forbidden"
            else:
                kind = self.route(segs, query, entry)
        except (BrokenPipeError, ConnectionResetError):
            kind = "disconnected"
        except Exception as e:  # a fault of the simulation itself: say so
            kind = "server-error: %r" % e
            try:
                self.send_status(500, "InternalError", "simulated server fault: %r" % e)
            except OSError:
                pass
        entry["kind"] = kind
        self.cluster.recorder.record(entry)

    def route(self, segs, query, entry):
        sc = self.cluster.scenario
        if self.command == "POST" and segs == ["apis", "authorization.k8s.io", "v1",
                                               "selfsubjectaccessreviews"]:
            return self.access_review(entry)
        if segs == ["version"]:
            self.send_json({"major": "1", "minor": "32", "gitVersion": "v1.32.0-sim",
                            "gitCommit": "0" * 40, "gitTreeState": "clean",
                            "buildDate": "2025-01-01T00:00:00Z", "goVersion": "go1.23",
                            "compiler": "gc", "platform": "linux/amd64"})
            return "version"
        if segs == ["api"]:
            self.send_json({"kind": "APIVersions", "versions": ["v1"],
                            "serverAddressByClientCIDRs": [
                                {"clientCIDR": "0.0.0.0/0",
                                 "serverAddress": "127.0.0.1:%d" % self.cluster.port}]})
            return "discovery"
        if segs == ["apis"]:
            self.send_json({"kind": "APIGroupList", "apiVersion": "v1", "groups": [
                {"name": "metrics.k8s.io",
                 "versions": [{"groupVersion": "metrics.k8s.io/v1beta1", "version": "v1beta1"}],
                 "preferredVersion": {"groupVersion": "metrics.k8s.io/v1beta1",
                                      "version": "v1beta1"}}]})
            return "discovery"
        if segs == ["api", "v1"]:
            self.send_json({"kind": "APIResourceList", "groupVersion": "v1",
                            "resources": RESOURCES_V1})
            return "discovery"
        if segs == ["apis", "metrics.k8s.io", "v1beta1"]:
            self.send_json({"kind": "APIResourceList", "apiVersion": "v1",
                            "groupVersion": "metrics.k8s.io/v1beta1",
                            "resources": RESOURCES_METRICS})
            return "discovery"
        # kubectl cleans "." and ".." out of a raw path; a node whose name
        # holds them is found by cleaning its own proxy path the same way.
        for suffix in (["stats", "summary"], ["logs", "messages"]):
            if segs[-3:] == ["proxy"] + suffix:
                asked = "/" + "/".join(segs)
                for n in sc.nodes:
                    want = posixpath.normpath("/api/v1/nodes/%s/proxy/%s" % (n["name"], "/".join(suffix)))
                    if want == asked and want != "/api/v1/nodes/%s/proxy/%s" % (n["name"], "/".join(suffix)):
                        return self.node_proxy(n["name"], suffix)
        if segs[:2] == ["api", "v1"]:
            return self.route_core(segs[2:], query, entry)
        if len(segs) == 5 and segs[:2] == ["sim", "pods"] and segs[4] == "mode":
            return self.switch_mode(segs[2], segs[3], query)
        if segs[:3] == ["apis", "metrics.k8s.io", "v1beta1"]:
            return self.route_metrics(segs[3:], query)
        self.not_found()
        return "unknown"

    def switch_mode(self, ns, name, query):
        mode = (query.get("mode") or [""])[0]
        if self.command != "POST" or not mode:
            self.send_status(400, "BadRequest", "POST with ?mode=MODE")
            return "sim-mode-refused"
        restarted = self.cluster.switch_mode(ns, name, mode)
        if restarted is None:
            self.not_found('pods "%s" not found' % name)
            return "sim-mode-refused"
        self.send_json({"namespace": ns, "name": name, "mode": mode, "containers": restarted})
        return "sim-mode"

    def access_review(self, entry):
        """A SelfSubjectAccessReview, answered from the --deny list."""
        body = self.rfile.read(int(self.headers.get("Content-Length", "0") or 0))
        attrs = access_review_attributes(body, self.headers.get("Content-Type", ""))
        entry["review"] = attrs
        allowed = self.cluster.allows(attrs.get("verb", ""), attrs.get("group", ""),
                                      attrs.get("resource", ""), attrs.get("subresource", ""))
        status = {"allowed": allowed}
        if not allowed:
            status["reason"] = "switched off in the simulation"
        # Answered in JSON, which kubectl accepts beside protobuf.
        self.send_json({"kind": "SelfSubjectAccessReview",
                        "apiVersion": "authorization.k8s.io/v1",
                        "metadata": {"creationTimestamp": None},
                        "spec": {"resourceAttributes": attrs}, "status": status}, 201)
        return "access-review"

    def route_core(self, rest, query, entry):
        sc = self.cluster.scenario
        if rest == ["nodes"]:
            items = [sc.node_object(n) for n in sc.nodes]
            if self.wants_table():
                self.send_json(node_table(items))
            else:
                self.send_json({"kind": "NodeList", "apiVersion": "v1",
                                "metadata": {"resourceVersion": "1"}, "items": items})
            return "list-nodes"
        if len(rest) == 2 and rest[0] == "nodes":
            n = sc.node(rest[1])
            if n is None:
                self.not_found('nodes "%s" not found' % rest[1])
                return "get-node"
            self.send_json(sc.node_object(n))
            return "get-node"
        if len(rest) >= 4 and rest[0] == "nodes" and rest[2] == "proxy":
            return self.node_proxy(rest[1], rest[3:])
        # A node name that holds "/" reaches here in pieces; the proxy paths
        # end in known suffixes, so what lies between is the name.
        for suffix in (["proxy", "stats", "summary"], ["proxy", "logs", "messages"]):
            if len(rest) > 4 and rest[0] == "nodes" and rest[-3:] == suffix:
                return self.node_proxy("/".join(rest[1:-3]), suffix[1:])
        if rest == ["pods"]:
            pods = self.pod_list(None, query)
            self.send_json(pod_table(pods["items"]) if self.wants_table() else pods)
            return "list-pods"
        if len(rest) == 3 and rest[0] == "namespaces" and rest[2] == "pods":
            self.send_json(self.pod_list(rest[1], query))
            return "list-pods-ns"
        if len(rest) == 4 and rest[0] == "namespaces" and rest[2] == "pods":
            p = sc.pod(rest[1], rest[3])
            if p is None:
                self.not_found('pods "%s" not found' % rest[3])
            else:
                self.send_json(sc.pod_object(p))
            return "get-pod"
        if len(rest) == 5 and rest[0] == "namespaces" and rest[2] == "pods" and rest[4] == "exec":
            return self.pod_exec(rest[1], rest[3], query, entry)
        if len(rest) == 3 and rest[0] == "namespaces" and rest[2] == "events":
            return self.events(rest[1], query)
        if rest == ["events"]:
            return self.events(None, query)
        self.not_found()
        return "unknown"

    def pod_list(self, ns, query):
        sc = self.cluster.scenario
        items = [sc.pod_object(p) for p in sc.pods if ns is None or p["namespace"] == ns]
        sel = query.get("fieldSelector", [""])[0]
        terms = parse_field_selector(sel)
        items = [i for i in items if matches_selector(i, terms)]
        return {"kind": "PodList", "apiVersion": "v1", "metadata": {"resourceVersion": "1"},
                "items": items}

    def events(self, ns, query):
        sc = self.cluster.scenario
        sel = query.get("fieldSelector", [""])[0]
        try:
            terms = parse_field_selector(sel)
        except ValueError as e:
            self.send_status(400, "BadRequest", str(e))
            return "events"
        namespaces = [ns] if ns is not None else sorted({p["namespace"] for p in sc.pods})
        items = []
        for n in namespaces:
            items.extend(e for e in sc.events_of(n) if matches_selector(e, terms))
        self.send_json({"kind": "EventList", "apiVersion": "v1",
                        "metadata": {"resourceVersion": "1"}, "items": items})
        return "events"

    def node_proxy(self, name, rest):
        n = self.cluster.scenario.node(name)
        if n is None:
            self.not_found('nodes "%s" not found' % name)
            return "node-proxy"
        if rest == ["stats", "summary"]:
            fs = n.get("fs", {})
            self.send_json({"node": {"nodeName": name, "startTime": ago(86400 * 7),
                                     "fs": {"time": rfc3339(START_TIME),
                                            "capacityBytes": fs.get("capacityBytes", 0),
                                            "usedBytes": fs.get("usedBytes", 0),
                                            "availableBytes": max(0, fs.get("capacityBytes", 0)
                                                                  - fs.get("usedBytes", 0))}},
                            "pods": []})
            return "node-stats-summary"
        if rest == ["logs", "messages"]:
            text = "".join(log_line(entry) + "\n" for entry in n.get("log", []))
            self.send_bytes(200, b(text), "text/plain; charset=utf-8")
            return "node-log-messages"
        self.not_found()
        return "node-proxy"

    def route_metrics(self, rest, query):
        sc = self.cluster.scenario
        now = rfc3339(datetime.datetime.now(datetime.timezone.utc))
        if rest == ["nodes"]:
            items = []
            for n in sc.nodes:
                u = n.get("usage")
                if not u:
                    continue
                items.append({"metadata": {"name": n["name"], "creationTimestamp": now},
                              "timestamp": now, "window": "10s",
                              "usage": {"cpu": jitter_cpu(u["cpu"]), "memory": u["memory"]}})
            self.send_json({"kind": "NodeMetricsList", "apiVersion": "metrics.k8s.io/v1beta1",
                            "metadata": {}, "items": items})
            return "metrics-nodes"
        if rest == ["pods"] or (len(rest) in (3, 4) and rest[0] == "namespaces" and rest[2] == "pods"):
            ns = rest[1] if len(rest) >= 3 else None
            one = rest[3] if len(rest) == 4 else None
            items = []
            for p in sc.pods:
                if ns is not None and p["namespace"] != ns:
                    continue
                if one is not None and not same_name(p["name"], one):
                    continue
                usage = self.pod_usage(p)
                if usage is None:
                    continue
                items.append({"metadata": {"name": p["name"], "namespace": p["namespace"],
                                           "creationTimestamp": now},
                              "timestamp": now, "window": "10s",
                              "containers": [{"name": c, "usage": u} for c, u in usage]})
            if one is None:
                self.send_json({"kind": "PodMetricsList", "apiVersion": "metrics.k8s.io/v1beta1",
                                "metadata": {}, "items": items})
            elif items:
                self.send_json(dict(items[0], kind="PodMetrics",
                                    apiVersion="metrics.k8s.io/v1beta1"))
            else:
                self.not_found('podmetrics.metrics.k8s.io "%s" not found' % one)
            return "metrics-pods"
        self.not_found()
        return "unknown"

    def pod_usage(self, p):
        """[(container name, usage)] of a running pod, or None."""
        if p["phase"] != "Running" or p.get("crashLoop"):
            return None
        u = p.get("usage")
        if u:
            return [(Scenario.containers_of(p)[0]["name"],
                     {"cpu": jitter_cpu(u["cpu"]), "memory": u["memory"]})]
        # Without figures in the scenario, the containers' processes are measured live.
        out = []
        for cname, rt in self.cluster.runtimes.get((p["namespace"], p["name"]), {}).items():
            live = rt.usage()
            if live:
                out.append((cname, {"cpu": "%dm" % live[0], "memory": "%dMi" % live[1]}))
        return out or None

    # -- exec

    def pod_exec(self, ns, name, query, entry):
        sc = self.cluster.scenario
        command = query.get("command", [])
        entry["command"] = command
        p = sc.pod(ns, name)
        if p is None:
            self.not_found('pods "%s" not found' % name)
            return "exec"
        if not p.get("nodeName"):
            self.send_status(400, "BadRequest", "pod %s does not have a host assigned" % name)
            return "exec"
        # kubectl names the container it means (its default is the first);
        # the API server itself wants a name only when there is a choice.
        names = [c["name"] for c in Scenario.containers_of(p)]
        cname = query.get("container", [""])[0]
        entry["container"] = cname
        if not cname:
            if len(names) > 1:
                self.send_status(400, "BadRequest",
                                 "a container name must be specified for pod %s, choose one of: [%s]"
                                 % (name, " ".join(names)))
                return "exec"
            cname = names[0]
        if not any(same_name(n, cname) for n in names):
            self.send_status(400, "BadRequest",
                             "container %s is not valid for pod %s" % (cname, name))
            return "exec"
        rts = self.cluster.runtimes.get((p["namespace"], p["name"]), {})
        rt = next((r for n, r in rts.items() if same_name(n, cname)), None)
        if rt is None:
            self.send_status(400, "BadRequest",
                             "unable to upgrade connection: container not found (\"%s\")" % cname)
            return "exec"
        if self.headers.get("Upgrade", "").lower() != "websocket":
            self.send_status(400, "BadRequest", "Upgrade request required")
            return "exec"
        offered = [s.strip() for s in self.headers.get("Sec-WebSocket-Protocol", "").split(",")]
        proto = next((s for s in ["v5.channel.k8s.io", "v4.channel.k8s.io"] if s in offered), None)
        if proto is None:
            self.send_status(400, "BadRequest", "no supported channel protocol offered: %s" % offered)
            return "exec"
        entry["protocol"] = proto
        key = self.headers.get("Sec-WebSocket-Key", "")
        accept = base64.b64encode(hashlib.sha1((key + WS_GUID).encode()).digest()).decode()
        self.send_response(101, "Switching Protocols")
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", accept)
        self.send_header("Sec-WebSocket-Protocol", proto)
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        ws = WebSocket(self.connection, self.rfile)
        starts = rt.jdk_starts()
        entry["started"] = round(time.time(), 3)
        code, cpu = run_exec(ws, rt, command, query)
        entry["exit"] = code
        # When it started, and what it cost inside the pod: CPU seconds of
        # every process it started, and the JDK tools among them.
        entry["cpu_s"] = round(cpu, 3)
        entry["jdk_starts"] = rt.jdk_starts() - starts
        return "exec"


def table(columns, rows):
    return {"kind": "Table", "apiVersion": "meta.k8s.io/v1", "metadata": {"resourceVersion": "1"},
            "columnDefinitions": [{"name": c, "type": "string", "format": "", "description": c,
                                   "priority": 1 if c in ("IP", "Node", "Version") else 0}
                                  for c in columns],
            "rows": [{"cells": cells, "object": {"kind": "PartialObjectMetadata",
                                                 "apiVersion": "meta.k8s.io/v1",
                                                 "metadata": meta}}
                     for cells, meta in rows]}


def node_table(items):
    return table(["Name", "Status", "Roles", "Age", "Version"],
                 [([n["metadata"]["name"], "Ready", "<none>", "30d", "v1.32.0"], n["metadata"])
                  for n in items])


def pod_table(items):
    rows = []
    for p in items:
        sts = p["status"].get("containerStatuses", [])
        ready = sum(1 for c in sts if c.get("ready"))
        state = p["status"]["phase"]
        for c in sts:
            waiting = c.get("state", {}).get("waiting")
            if waiting:
                state = waiting.get("reason", state)
        restarts = max([c.get("restartCount", 0) for c in sts] or [0])
        rows.append(([p["metadata"]["name"], "%d/%d" % (ready, len(p["spec"]["containers"])),
                      state, restarts, "120m", p["status"].get("podIP", "<none>"),
                      p["spec"].get("nodeName", "<none>")], p["metadata"]))
    return table(["Name", "Ready", "Status", "Restarts", "Age", "IP", "Node"], rows)


def jitter_cpu(cpu):
    """Small movement in static CPU figures so that series are not flat."""
    m = re.match(r"^(\d+)m$", cpu)
    if not m:
        return cpu
    v = int(m.group(1))
    step = int(time.time()) % 5
    return "%dm" % max(1, v + (step - 2) * max(1, v // 50))


# ------------------------------------------------------------ WebSocket exec

class WebSocket:
    """Server side of RFC 6455: unmasked binary frames out, masked frames in."""

    def __init__(self, sock, rfile):
        self.sock = sock
        self.rfile = rfile
        self.lock = threading.Lock()
        self.closed = threading.Event()

    def send(self, opcode, payload):
        header = bytes([0x80 | opcode])
        n = len(payload)
        if n < 126:
            header += bytes([n])
        elif n < 65536:
            header += bytes([126]) + struct.pack(">H", n)
        else:
            header += bytes([127]) + struct.pack(">Q", n)
        with self.lock:
            if self.closed.is_set():
                return False
            try:
                self.sock.sendall(header + payload)
                return True
            except OSError:
                self.closed.set()
                return False

    def send_channel(self, channel, data):
        # Keep frames modest so that a slow reader never stalls one huge write.
        for i in range(0, max(len(data), 1), 32768):
            if not self.send(0x2, bytes([channel]) + data[i:i + 32768]):
                return False
        return True

    def read_frame(self):
        head = self._read(2)
        if head is None:
            return None
        opcode = head[0] & 0x0F
        masked = head[1] & 0x80
        n = head[1] & 0x7F
        if n == 126:
            n = struct.unpack(">H", self._read(2) or b"\0\0")[0]
        elif n == 127:
            n = struct.unpack(">Q", self._read(8) or b"\0" * 8)[0]
        mask = self._read(4) if masked else b"\0\0\0\0"
        data = self._read(n) if n else b""
        if mask is None or data is None:
            return None
        data = bytes(c ^ mask[i % 4] for i, c in enumerate(data))
        return opcode, data

    def _read(self, n):
        buf = b""
        while len(buf) < n:
            try:
                chunk = self.rfile.read(n - len(buf))
            except OSError:
                return None
            if not chunk:
                return None
            buf += chunk
        return buf

    def close(self):
        self.send(0x8, struct.pack(">H", 1000))
        with self.lock:
            self.closed.set()


def run_exec(ws, rt, command, query):
    """Runs command in the pod and streams it; returns the exit code and
    the CPU seconds (user and system) of the command and the processes it
    waited for."""
    want_out = query.get("stdout", ["false"])[0] in ("true", "1")
    want_err = query.get("stderr", ["false"])[0] in ("true", "1")
    if not command:
        ws.send_channel(3, to_json_bytes(status_object(
            400, "BadRequest", "you must specify at least 1 command")))
        ws.close()
        return -1, 0.0
    if not rt.resolve(command[0]):
        msg = ("failed to exec in container: failed to start exec: OCI runtime exec failed: "
               "exec failed: unable to start container process: exec: \"%s\": executable file "
               "not found in $PATH: unknown" % command[0])
        ws.send_channel(3, to_json_bytes(status_object(500, "InternalError",
                                                      "Internal error occurred: error executing "
                                                      "command in container: " + msg)))
        ws.close()
        return 126, 0.0
    proc = subprocess.Popen(EXEC_NICE + rt.exec_argv(command), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            preexec_fn=set_pdeathsig)
    outq = queue.Queue()

    def pump(stream, channel, wanted):
        while True:
            data = stream.read1(65536) if hasattr(stream, "read1") else stream.read(65536)
            if not data:
                break
            if wanted:
                outq.put((channel, data))
        outq.put((channel, None))

    threads = [threading.Thread(target=pump, args=(proc.stdout, 1, want_out), daemon=True),
               threading.Thread(target=pump, args=(proc.stderr, 2, want_err), daemon=True)]
    for t in threads:
        t.start()

    def watch_client():
        # Reads client frames (close, ping); a closed socket ends the command.
        while True:
            fr = ws.read_frame()
            if fr is None or fr[0] == 0x8:
                ws.closed.set()
                break
            if fr[0] == 0x9:
                ws.send(0xA, fr[1])

    threading.Thread(target=watch_client, daemon=True).start()
    open_streams = 2
    deadline = time.time() + EXEC_MAX_SECONDS
    while open_streams:
        try:
            channel, data = outq.get(timeout=0.5)
        except queue.Empty:
            if ws.closed.is_set() or time.time() > deadline:
                break
            continue
        if data is None:
            open_streams -= 1
            continue
        if not ws.send_channel(channel, data):
            break
    if open_streams:
        kill_group(proc)
    _, wstatus, usage = os.wait4(proc.pid, 0)
    proc.returncode = code = os.waitstatus_to_exitcode(wstatus)
    if code < 0:
        code = 128 - code
    if code == 0:
        status = {"metadata": {}, "status": "Success"}
    else:
        status = {"metadata": {}, "status": "Failure",
                  "message": "command terminated with non-zero exit code: error executing "
                             "command %s, exit code %d" % (json.dumps(command), code),
                  "reason": "NonZeroExitCode",
                  "details": {"causes": [{"reason": "ExitCode", "message": str(code)}]}}
    ws.send_channel(3, to_json_bytes(status))
    ws.close()
    return code, usage.ru_utime + usage.ru_stime


def kill_group(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


# ------------------------------------------------------------ main

def write_pods_record(workdir, every):
    """A record of every process behind the pods (workdir/pods.json), so that
    a test can look into them and prove afterwards that none is left."""
    tmp = os.path.join(workdir, "pods.json.tmp")
    with open(tmp, "w") as f:
        json.dump([{"namespace": rt.pod["namespace"], "name": rt.pod["name"],
                    "container": rt.container, "cgroup": rt.cgroup_dir,
                    "root_pid": rt.root_pid, "root_start": proc_start(rt.root_pid),
                    "unshare_pid": rt.proc.pid, "unshare_start": proc_start(rt.proc.pid)}
                   for rt in every], f, ensure_ascii=True)
    os.replace(tmp, os.path.join(workdir, "pods.json"))


def kubeconfig_text(port, current="sim"):
    """A kubeconfig with the context "sim" for this server and "elsewhere"
    for a port where nothing listens; `current` is the current context."""
    return ("apiVersion: v1\nkind: Config\nclusters:\n- name: sim\n  cluster:\n"
            "    server: http://127.0.0.1:%d\n- name: elsewhere\n  cluster:\n"
            "    server: http://127.0.0.1:1\ncontexts:\n- name: sim\n  context:\n"
            "    cluster: sim\n    user: sim\n    namespace: default\n"
            "- name: elsewhere\n  context:\n    cluster: elsewhere\n    user: sim\n"
            "current-context: %s\nusers:\n- name: sim\n  user: {}\n" % (port, current))


def write_kubeconfig(path, port):
    text = kubeconfig_text(port)
    with open(path, "w") as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scenario", required=True)
    ap.add_argument("--workdir", required=True)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--record", default="")
    ap.add_argument("--parent-pid", type=int, default=0)
    ap.add_argument("--deny", action="append", default=[],
                    help='a permission to refuse, in kubectl\'s words: "create pods/exec"')
    args = ap.parse_args()

    os.makedirs(args.workdir, exist_ok=True)
    scenario = Scenario(args.scenario)
    recorder = Recorder(args.record)
    runtimes = {}
    cgroups = None
    stopping = threading.Event()

    def stop_all(*_):
        stopping.set()

    signal.signal(signal.SIGTERM, stop_all)
    signal.signal(signal.SIGINT, stop_all)

    try:
        needs_jvm = any(settings.get("kind", "jvm") == "jvm" for p in scenario.pods
                        for _, settings in Scenario.container_runtimes(p))
        classes = compile_workload(args.workdir) if needs_jvm else None
        cgroups = CpuCgroups()
        every = []
        for p in scenario.pods:
            for c, settings in Scenario.container_runtimes(p):
                rt = PodRuntime(p, c, settings, args.workdir, classes, cgroups.make(p, c))
                runtimes.setdefault((p["namespace"], p["name"]), {})[c["name"]] = rt
                every.append(rt)
                rt.start()
        deadline = time.time() + 120
        for rt in every:
            rt.wait_ready(deadline)
        time.sleep(0.5)
        for rt in every:
            if not pid_alive(rt.root_pid):
                raise SystemExit("pod %s container %s ended early (see %s)"
                                 % (rt.pod["name"], rt.container, args.workdir))

        write_pods_record(args.workdir, every)
        server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
        server.daemon_threads = True
        port = server.server_address[1]
        Handler.cluster = Cluster(scenario, runtimes, recorder, port, args.workdir,
                                  [parse_permission(p) for p in args.deny])
        write_kubeconfig(os.path.join(args.workdir, "kubeconfig"), port)
        threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.2},
                         daemon=True).start()
        print("READY %d" % port, flush=True)
        while not stopping.is_set():
            if args.parent_pid and not pid_alive(args.parent_pid):
                break
            stopping.wait(0.5)
        server.shutdown()
        server.server_close()
    finally:
        for rts in runtimes.values():
            for rt in rts.values():
                rt.stop()
        if cgroups is not None:
            cgroups.remove()


def proc_start(pid):
    """Start time of a process in clock ticks since boot (tells reused pids apart)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[19])
    except (OSError, IndexError, ValueError):
        return None


def pid_alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


if __name__ == "__main__":
    main()

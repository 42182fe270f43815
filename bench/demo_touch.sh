#!/usr/bin/env bash
# How hard a run touches the bundled demo's pods: one pelorin binary against a
# fresh simulated cluster of demo/scenario.json (the default sampling of the
# demo configuration, 3 s x 5), then, per pod, from the simulated API server's
# request log (demo/sim/kubesim.py records, per exec, the CPU seconds of every
# process the command started inside the pod and the JDK tools among them):
# kubectl exec count, JDK tool starts, in-pod CPU, when the execs that took
# the T7 and T15 dumps started after the one of T0; and from metrics.json:
# the offsets of T7 and T15 after each pod's own T0 that the binary measured
# (when it reports them) and the CPU throttling figures.
#
# Usage (as root; run it under the e2e lock, it starts real JVMs):
#   flock /tmp/pelorin-e2e.lock bench/demo_touch.sh BINARY [LABEL]
# Prints one table; keeps nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
binary=$(readlink -f "$1")
label=${2:-$binary}

work=$(mktemp -d "${TMPDIR:-/tmp}/pelorin-touch.XXXXXX")
# shellcheck source=scripts/sim-lib.sh
. scripts/sim-lib.sh
cleanup() {
  sim_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

sim_start "$work" --record "$work/requests.jsonl"

export KUBECONFIG="$work/sim/kubeconfig" KUBECACHEDIR="$work/kube-cache"
mkdir -p "$work/run"
cp demo/demo-config.yaml "$work/run/config.yaml"
start=$(date +%s.%N)
(cd "$work/run" && "$binary" -c config.yaml -d "$work/run") >"$work/pelorin.out" 2>&1
end=$(date +%s.%N)

python3 - "$work" "$label" "$start" "$end" <<'EOF'
import glob, json, sys
work, label, start, end = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
metrics = json.load(open(glob.glob(work + "/run/pelorin_report_*/metrics.json")[0]))
pods = {p["name"]: p for n in metrics["nodes"].values() for p in (n["pods"] or {}).values()}
java = sorted(n for n, p in pods.items() if p["is_java"])
per = {n: {"execs": 0, "sampling": 0, "jdk": 0, "cpu": 0.0, "dumps": []} for n in pods}
for line in open(work + "/requests.jsonl"):
    r = json.loads(line)
    if r.get("kind") != "exec":
        continue
    name = r["path"].split("/pods/")[1].split("/")[0]
    if name not in per:
        continue
    c = per[name]
    c["execs"] += 1
    if (r.get("command") or [""])[:3] != ["sh", "-c", 'test -e "$1"']:
        c["sampling"] += 1
    c["jdk"] += r.get("jdk_starts", 0)
    c["cpu"] += r.get("cpu_s", 0)
    words = r.get("command") or []
    # The execs that took a thread dump: jstack alone, or a visit's jcmd.
    if any(w.startswith("jstack -l ") or ("@@pelorin:" in w and "Thread.print" in w) for w in words):
        c["dumps"].append(r.get("started", 0))
print("== %s: run %.1f s, %d Java pods" % (label, end - start, len(java)))
def dump_offsets(n):
    """When the T7 and T15 dump execs started after the pod's T0 one."""
    d = sorted(per[n]["dumps"])
    return (d[1] - d[0], d[2] - d[0]) if len(d) == 3 else (None, None)
print("%-26s %5s %8s %4s %7s %7s %7s %8s %8s %6s %8s" % (
    "pod", "execs", "sampling", "jdk", "cpu s", "T7 ex", "T15 ex", "T7 +s", "T15 +s", "thr %", "window"))
fmt = lambda v: "-" if v is None else ("%.1f" % v)
for n in java:
    c, p = per[n], pods[n]
    off = (p["jvm_diag"] or {}).get("point_offsets_s") or {}
    e7, e15 = dump_offsets(n)
    print("%-26s %5d %8d %4d %7.2f %7s %7s %8s %8s %6s %8s" % (
        n, c["execs"], c["sampling"], c["jdk"], c["cpu"], fmt(e7), fmt(e15), fmt(off.get("T7")),
        fmt(off.get("T15")), fmt(p.get("cpu_throttled_pct")), fmt(p.get("cpu_throttle_window_s"))))
tot = lambda k: sum(per[n][k] for n in java) / max(len(java), 1)
print("per Java pod: %.1f execs (%.1f sampling), %.1f JDK tool starts, %.2f s in-pod CPU" % (
    tot("execs"), tot("sampling"), tot("jdk"), tot("cpu")))
ex = [dump_offsets(n) for n in java]
if java and all(v is not None for e in ex for v in e):
    print("dump execs after each pod's T0 one: T7 %.1f..%.1f s, T15 %.1f..%.1f s (nominal 7 and 15)" % (
        min(e[0] for e in ex), max(e[0] for e in ex), min(e[1] for e in ex), max(e[1] for e in ex)))
limited = [n for n in java if pods[n]["cpu_lim"]]
print("quota-limited Java pods with cpu_throttled_pct: %d of %d" % (
    sum(1 for n in limited if pods[n].get("cpu_throttled_pct") is not None), len(limited)))
EOF

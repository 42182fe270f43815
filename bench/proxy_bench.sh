#!/bin/sh
# The kubectl side of a whole run, one kubectl process per call against one
# `kubectl proxy` per run: the pelorin binary with the real kubectl against
# the stand-in API server of bench/apiserver_bench.cc (answers at once, one
# thread per connection), sample_interval 1 and sample_count 1, every pod a
# target.
#
# Per run it prints: wall time; the client's CPU (user + sys of pelorin and
# every process below it, kubectl and the shells included: /usr/bin/time
# over the run); the kubectl processes started (a counting kubectl first on
# PATH, bench/kubectl_count.c, logs each start and execs the real one); the
# peak total RSS of all kubectl processes below the run at once (summed from
# /proc every ~50 ms by bench/kubectl_rss.c); and what the stand-in served.
# When the binary knows --kubectl-per-call, it runs both paths (per-call with
# the flag, then the proxy without it) and prints proxy / per-call ratios;
# otherwise it runs today's path alone and says so.
#
# Usage: bench/proxy_bench.sh BUILD_DIR [--set small|large]
#   small: 50 nodes, 1,000 pods (20 Java) in 40 namespaces (the default)
#   large: 500 nodes, 10,000 pods (200 Java) in 40 namespaces, the scale
#          benchmark's set. Its per-call run (tens of CPU-minutes) runs only
#          with PROXY_BENCH_PERCALL_LARGE=1; otherwise the small set's
#          per-call run is measured too and the large one is estimated from
#          it (every count of the large set is ten times the small one's).
# Environment: PROXY_BENCH_DIR (default /tmp/pelorin-proxy-bench),
#   PROXY_BENCH_KUBECTL (the real kubectl; default: the one on PATH),
#   PROXY_BENCH_DELAY_MS (every exec lasts that long on the server side).
set -eu

build=$(cd "${1:?usage: proxy_bench.sh BUILD_DIR [--set small|large]}" && pwd)
shift
set_name=small
if [ "${1:-}" = --set ]; then set_name=${2:?--set small|large}; fi
case $set_name in
  small) nodes=50 pods=1000 ;;
  large) nodes=500 pods=10000 ;;
  *) echo "unknown set: $set_name" >&2; exit 2 ;;
esac
src=$(cd "$(dirname "$0")/.." && pwd)
dir=${PROXY_BENCH_DIR:-/tmp/pelorin-proxy-bench}
real=${PROXY_BENCH_KUBECTL:-$(command -v kubectl)}
pelorin=$build/pelorin
server=$build/apiserver_bench
[ -x "$pelorin" ] && [ -x "$server" ] || { echo "build pelorin and apiserver_bench first" >&2; exit 2; }
mkdir -p "$dir/bin"
cc -O2 -DREAL_KUBECTL="\"$real\"" -o "$dir/bin/kubectl" "$src/bench/kubectl_count.c"
cc -O2 -o "$dir/kubectl_rss" "$src/bench/kubectl_rss.c"

server_pid=
stop_server() {
  [ -n "$server_pid" ] || return 0
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=
}
trap 'stop_server' EXIT
trap 'stop_server; exit 130' INT TERM

# start_server NODES PODS STATS: a fresh stand-in (call numbers start anew),
# and a kubeconfig for it in $dir/kubeconfig.
start_server() {
  rm -f "$dir/ready"
  "$server" --fixtures "$src/tests/fixtures/jvm" --nodes "$1" --pods "$2" \
    --delay-ms "${PROXY_BENCH_DELAY_MS:-0}" --stats "$3" > "$dir/ready" 2> "$dir/server.err" &
  server_pid=$!
  i=0
  until grep -q '^READY' "$dir/ready" 2>/dev/null; do
    i=$((i + 1))
    [ $i -lt 600 ] || { echo "stand-in did not start" >&2; cat "$dir/server.err" >&2; exit 1; }
    kill -0 "$server_pid" 2>/dev/null || { cat "$dir/server.err" >&2; exit 1; }
    sleep 0.1
  done
  port=$(awk '{print $2; exit}' "$dir/ready")
  cat > "$dir/kubeconfig" <<EOF
apiVersion: v1
kind: Config
clusters:
- name: bench
  cluster:
    server: http://127.0.0.1:$port
contexts:
- name: bench
  context:
    cluster: bench
    user: bench
current-context: bench
users:
- name: bench
  user: {}
EOF
}

# run_once LABEL NODES PODS [FLAG]: one pelorin run; figures into $dir/LABEL.fig
# as "wall cpu user sys starts peak_kib most status".
run_once() {
  label=$1
  work=$dir/$label
  rm -rf "$work"
  mkdir -p "$work/home"
  printf 'target_namespace: ""\ntarget_pods: []\nprom_url: ""\nsample_interval: 1\nsample_count: 1\n' \
    > "$work/config.yaml"
  start_server "$2" "$3" "$work/server.txt"
  : > "$work/starts.txt"
  load0=$(cut -d' ' -f1 /proc/loadavg)
  (
    cd "$work"
    # A fresh HOME: kubectl's discovery cache starts empty for every run.
    PATH="$dir/bin:$PATH" HOME="$work/home" KUBECONFIG="$dir/kubeconfig" \
      PROXY_BENCH_STARTS="$work/starts.txt" \
      exec /usr/bin/time -f "%e %U %S" -o "$work/time.txt" \
      "$pelorin" -d "$work/out" -c "$work/config.yaml" ${4:-} > "$work/console.txt" 2>&1
  ) &
  runner=$!
  "$dir/kubectl_rss" "$runner" "$work/rss.txt" &
  poller=$!
  status=0
  wait "$runner" || status=$?
  wait "$poller" || true
  stop_server
  load1=$(cut -d' ' -f1 /proc/loadavg)
  starts=$(wc -l < "$work/starts.txt")
  # The last line: time puts "Command exited with non-zero status N" before it.
  tail -n 1 "$work/time.txt" > "$work/times.txt"
  read -r wall user sys < "$work/times.txt"
  read -r peak most samples < "$work/rss.txt"
  echo "$wall $user $sys $starts $peak $most $status" > "$dir/$label.fig"
  awk -v label="$label" -v wall="$wall" -v user="$user" -v sys="$sys" -v starts="$starts" \
      -v peak="$peak" -v most="$most" -v samples="$samples" -v status="$status" \
      -v load0="$load0" -v load1="$load1" '
    BEGIN {
      printf "%s: exit status %d, load average %s -> %s\n", label, status, load0, load1
      printf "  wall %.2f s; client CPU %.2f s (user %.2f + sys %.2f; pelorin and every process below it)\n",
        wall, user + sys, user, sys
      printf "  kubectl processes started %d; peak RSS of all kubectl at once %.1f MiB (most alive at once %d, %d samples)\n",
        starts, peak / 1024, most, samples
    }'
  printf '  kubectl starts by subcommand:'
  sort "$work/starts.txt" | uniq -c | sort -rn | awk '{n = $1; $1 = ""; printf " %s%s", n, $0} END {print ""}'
  printf '  stand-in served:'
  awk -F '\t' '$2 != 0 {printf " %s %s;", $1, $2} END {print ""}' "$work/server.txt"
  [ "$status" = 0 ] || { echo "  pelorin failed; its console:"; tail -5 "$work/console.txt"; }
}

# ratio LABEL_AFTER LABEL_BEFORE: after / before of every figure.
ratio() {
  awk '
    NR == 1 { aw = $1; ac = $2 + $3; as = $4; ap = $5 }
    NR == 2 { bw = $1; bc = $2 + $3; bs = $4; bp = $5 }
    function r(a, b) { return b > 0 ? sprintf("%.3f", a / b) : "-" }
    END {
      printf "after / before: wall %s x, client CPU %s x (%.1f %%), kubectl started %s x (%d vs %d), peak kubectl RSS %s x\n",
        r(aw, bw), r(ac, bc), (bc > 0 ? 100 * ac / bc : 0), r(as, bs), as, bs, r(ap, bp)
    }' "$dir/$1.fig" "$dir/$2.fig"
}

echo "set $set_name: $nodes nodes, $pods pods ($((pods / 50)) Java), real kubectl $real ($("$real" version --client 2>/dev/null | head -1))"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) (shared with other sessions)"

if ! grep -aq -- '--kubectl-per-call' "$pelorin"; then
  echo "this pelorin binary has no --kubectl-per-call: today's path (one kubectl per call) alone"
  if [ "$set_name" = large ] && [ "${PROXY_BENCH_PERCALL_LARGE:-0}" != 1 ]; then
    echo "(the large per-call run takes tens of CPU-minutes: set PROXY_BENCH_PERCALL_LARGE=1; running the small set)"
    nodes=50 pods=1000 set_name=small
  fi
  run_once "today-$set_name" "$nodes" "$pods"
  exit 0
fi

run_once "proxy-$set_name" "$nodes" "$pods"
if [ "$set_name" = small ] || [ "${PROXY_BENCH_PERCALL_LARGE:-0}" = 1 ]; then
  run_once "percall-$set_name" "$nodes" "$pods" --kubectl-per-call
  ratio "proxy-$set_name" "percall-$set_name"
  exit 0
fi
# The large per-call run estimated from the small one: every count of the
# large set (nodes, pods, Java pods) is ten times the small set's, and so are
# the calls per node and per pod; the listings, top and access checks stay
# one each.
echo "large per-call run not measured (PROXY_BENCH_PERCALL_LARGE=1 runs it): estimated from the small set"
run_once percall-small 50 1000 --kubectl-per-call
awk '
  { if ($0 ~ /^(exec|get --raw)$/) scales++; else fixed++ }
  END { print scales + 0, fixed + 0 }' "$dir/percall-small/starts.txt" > "$dir/calls.txt"
read -r scales fixed < "$dir/calls.txt"
read -r wall user sys starts peak most status < "$dir/percall-small.fig"
est_calls=$((10 * scales + fixed))
awk -v u="$user" -v s="$sys" -v n="$starts" -v e="$est_calls" -v k="$scales" -v f="$fixed" -v p="$peak" '
  BEGIN {
    per = (u + s) / n
    printf "percall-large ESTIMATE: %d kubectl calls (10 x %d per-node and per-pod calls + %d others of the small run);", e, k, f
    printf " client CPU %.0f s at %.3f s per call (the small run%ss client CPU / its calls);", e * per, per, "\047"
    printf " peak kubectl RSS taken as the small run%ss, %.1f MiB (the pools bound it, not the set)\n", "\047", p / 1024
  }'
echo "$wall $user $sys $est_calls $peak $most 0" | awk -v e="$est_calls" -v n="$starts" \
  '{ f = e / n; print $1 * f, $2 * f, $3 * f, e, $5, $6, 0 }' > "$dir/percall-large.fig"
ratio "proxy-large" "percall-large" | sed 's/^after \/ before:/after \/ before (before ESTIMATED):/'

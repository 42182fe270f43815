#!/usr/bin/env bash
# The bundled demo: installs what is needed, builds pelorin, starts the
# simulated cluster of demo/scenario.json (real JVMs in their own namespaces
# behind a local API server on 127.0.0.1), runs pelorin against it through the
# real kubectl, prints where the report is, and stops everything it started.
#
# Usage: scripts/demo.sh            (report under demo/run/)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

if [ "$(id -u)" != 0 ]; then
  echo "demo: the simulated pods use PID and mount namespaces; run as root" >&2
  exit 1
fi

scripts/setup-deps.sh

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build -j "$(nproc)" pelorin

run="$repo/demo/run"
mkdir -p "$run"
work=$(mktemp -d "${TMPDIR:-/tmp}/pelorin-demo.XXXXXX")
# shellcheck source=scripts/sim-lib.sh
. scripts/sim-lib.sh
cleanup() {
  sim_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== starting the simulated cluster (demo/scenario.json)"
sim_start "$work" || { echo "demo: no cluster, no run" >&2; exit 1; }
echo "   cluster at http://127.0.0.1:$(awk '/^READY/ {print $2}' "$work/sim.out")"

export KUBECONFIG="$work/sim/kubeconfig"
export KUBECACHEDIR="$work/kube-cache"
kubectl get nodes
kubectl get pods -A -o wide 2>/dev/null || true

echo "== running pelorin"
cp demo/demo-config.yaml "$run/config.yaml"
(cd "$run" && "$repo/build/pelorin" -c config.yaml -d "$run") | tee "$work/pelorin.out"

report=$(sed -n 's/.*📁 报告目录: //p' "$work/pelorin.out" | tail -n 1)
echo
if [ -n "$report" ] && [ -f "$report/index.html" ]; then
  echo "Report: $report/index.html"
else
  echo "demo: no report was written (see the log under $run/logs)" >&2
  exit 1
fi

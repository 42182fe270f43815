#!/bin/sh
# Whole-run scale benchmark: the pelorin binary against 500 nodes and 10,000
# pods (200 Java) served by an instant stand-in kubectl (bench/scale_kubectl.c),
# with sample_interval 1 and sample_count 1. Prints wall time, pelorin's own
# CPU time, peak memory, threads and child processes, and the most kubectl
# calls of each kind at once against the pool sizes.
# Usage: bench/scale_bench.sh BUILD_DIR [DELAY_MS]
#   DELAY_MS: every exec call of the stand-in lasts that long (default 0), so
#   that the pools fill up and their bounds show.
# Keeps the generated cluster in $SCALE_BENCH_DIR (default /tmp/pelorin-scale-bench)
# between runs; delete it to generate afresh.
set -eu
build=$(cd "${1:-build}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
dir=${SCALE_BENCH_DIR:-/tmp/pelorin-scale-bench}
mkdir -p "$dir/bin"
cc -O2 -o "$dir/bin/kubectl" "$src/bench/scale_kubectl.c"
[ -f "$dir/pods.json" ] || "$build/scale_bench" gen "$dir" "$src"
SCALE_KUBECTL_DELAY_MS=${2:-0} "$build/scale_bench" run "$build/pelorin" "$dir"

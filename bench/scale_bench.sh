#!/bin/sh
# Whole-run scale benchmark: the pelorin binary against 500 nodes and 10,000
# pods (200 Java) served by an instant stand-in kubectl (bench/scale_kubectl.c),
# with sample_interval 1 and sample_count 1. Prints wall time, pelorin's own
# CPU time, peak memory, threads and child processes, and the most kubectl
# calls of each kind at once against the pool sizes.
#
# Then the commands-alone floor: every kubectl call of that run (the stand-in
# records each one) is run again by the plainest driver, `xargs -P POOL sh -c`
# per kind of call with pelorin's pool size for that kind (listings,
# summaries, top and path checks one at a time; node logs + events 10, first
# visits 10; JVM captures 10 beside in-pod samples 20), their output read by
# one `cat` into /dev/null. Prints its wall and CPU time (every process of it:
# the shells, the stand-in, xargs and cat) and pelorin's wall and own CPU as
# ratios to it.
# Usage: bench/scale_bench.sh BUILD_DIR [DELAY_MS]
#   DELAY_MS: every exec call of the stand-in lasts that long (default 0), so
#   that the pools fill up and their bounds show.
#   SCALE_BENCH_FLOOR=0 skips the floor.
#   SCALE_KUBECTL_CAPTURES=DIR serves the large captures of ../shared/perf/gen.py
#   (DIR/jstack.txt for every dump, DIR/histo0.txt then histo1.txt) to every
#   Java pod, as JVMs with 5,000 threads and 50,000 classes would answer.
# Keeps the generated cluster in $SCALE_BENCH_DIR (default /tmp/pelorin-scale-bench)
# between runs; delete it to generate afresh.
set -eu
# The pool of each kind of call (enum Kind of scale_kubectl.c).
pool() {
  case $1 in 3) echo 10 ;; 7) echo 20 ;; 5 | 6) echo 10 ;; *) echo 1 ;; esac
}
# KIND...: the recorded calls of those kinds, side by side, each kind with its pool.
replay() {
  for k in "$@"; do
    sed -n "s/^$k	//p" "$calls" |
      xargs -d '\n' -P "$(pool "$k")" -I CMD sh -c CMD 2>/dev/null | cat >/dev/null &
  done
  wait
}
if [ "${1:-}" = --floor ]; then  # --floor CALLS: every kind in the order first called
  calls=$2
  for k in $(cut -f1 "$calls" | awk '!seen[$0]++'); do
    case $k in
      7) ;;               # in-pod samples run beside the JVM captures
      6) replay 6 7 ;;
      *) replay "$k" ;;
    esac
  done
  exit 0
fi

build=$(cd "${1:-build}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
dir=${SCALE_BENCH_DIR:-/tmp/pelorin-scale-bench}
mkdir -p "$dir/bin"
cc -O2 -o "$dir/bin/kubectl" "$src/bench/scale_kubectl.c"
[ -f "$dir/pods.json" ] || "$build/scale_bench" gen "$dir" "$src"
calls="$dir/calls.txt"
: > "$calls"
status=0
SCALE_KUBECTL_RECORD="$calls" SCALE_KUBECTL_DELAY_MS=${2:-0} \
  "$build/scale_bench" run "$build/pelorin" "$dir" | tee "$dir/run.txt" || status=$?
[ "${SCALE_BENCH_FLOOR:-1}" = 0 ] && exit $status

# The stand-in counts the captures of each pod anew, as in the run.
find "$dir/state" -type f ! -name active -delete
SCALE_KUBECTL_DATA="$dir" SCALE_KUBECTL_DELAY_MS=${2:-0} PATH="$dir/bin:$PATH" \
  /usr/bin/time -f "%e %U %S" -o "$dir/floor.txt" sh "$0" --floor "$calls"
wall=$(sed -n 's/^wall \([0-9.]*\) s.*/\1/p' "$dir/run.txt")
own=$(sed -n 's/^pelorin own CPU \([0-9.]*\) s.*/\1/p' "$dir/run.txt")
children=$(sed -n 's/.*its children \([0-9.]*\) s$/\1/p' "$dir/run.txt")
awk -v wall="$wall" -v own="$own" -v children="$children" -v n="$(wc -l < "$calls")" '
  { fw = $1; fu = $2; fs = $3 }
  END {
    fc = fu + fs
    printf "floor: %d calls replayed by xargs -P, wall %.2f s, CPU %.2f s (user %.2f + sys %.2f)\n", n, fw, fc, fu, fs
    printf "pelorin / floor: wall %.2f x (minus the 1 s pause %.2f x); own CPU %.2f s = %.1f %% of the floor CPU; its children %.2f x the floor CPU\n",
      wall / fw, (wall - 1) / fw, own, 100 * own / fc, children / fc
  }' "$dir/floor.txt"
exit $status

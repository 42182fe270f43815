#!/usr/bin/env bash
# The end-to-end demo scenario on a machine with no idle core: one busy loop
# per core runs for the whole time, and the scenario (tests/e2e/
# test_demo_scenario.py, with its one rerun when a command ran into its time
# limit) is run RUNS times. Prints each run's result and how many passed.
# Not part of CI: it takes RUNS times a few minutes and needs root.
#
# Usage: scripts/stress-e2e.sh [RUNS]   (default 5; PELORIN_BINARY names the
# binary, default build/pelorin)
set -uo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
export PELORIN_BINARY=${PELORIN_BINARY:-$PWD/build/pelorin}
[ -x "$PELORIN_BINARY" ] || { echo "no binary at $PELORIN_BINARY (build first)" >&2; exit 2; }
logdir=$(mktemp -d /tmp/pelorin-stress.XXXXXX)

busy=()
stop_busy() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null; done
  busy=()
}
trap stop_busy EXIT
trap 'exit 130' INT TERM
for _ in $(seq "$(nproc)"); do
  sh -c 'while :; do :; done' &
  busy+=("$!")
done
echo "busy loops: ${busy[*]} (one per core); logs in $logdir"

passed=0
reruns=0
for i in $(seq "$runs"); do
  start=$(date +%s)
  if python3 tests/e2e/test_demo_scenario.py >"$logdir/run-$i.log" 2>&1; then
    result=passed
    passed=$((passed + 1))
  else
    result=FAILED
  fi
  if grep -q "running the scenario once more" "$logdir/run-$i.log"; then
    reruns=$((reruns + 1))
    result="$result (after a rerun)"
  fi
  echo "run $i: $result in $(( $(date +%s) - start )) s, load $(cut -d' ' -f1-3 /proc/loadavg)"
done
stop_busy
echo "stressed e2e runs passed: $passed of $runs ($reruns needed their rerun)"
[ "$passed" -eq "$runs" ]

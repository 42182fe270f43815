# Starting and stopping the simulated cluster, for the scripts that run
# pelorin against it (sourced with bash; the caller sets `work`).
#   sim_start WORKDIR [KUBESIM ARGS...]  starts demo/sim/kubesim.py with
#       demo/scenario.json under WORKDIR/sim and waits until it is READY;
#       returns 1 (with its errors on standard error) when it does not start
#   sim_stop                             stops it: TERM, then KILL after 10 s
sim_pid=""

sim_start() {
  local dir=$1
  shift
  python3 demo/sim/kubesim.py --scenario demo/scenario.json --workdir "$dir/sim" \
    --parent-pid $$ "$@" >"$dir/sim.out" 2>"$dir/sim.err" &
  sim_pid=$!
  for _ in $(seq 1 900); do
    grep -q '^READY ' "$dir/sim.out" 2>/dev/null && return 0
    if ! kill -0 "$sim_pid" 2>/dev/null; then
      echo "the simulated cluster did not start:" >&2
      cat "$dir/sim.err" >&2
      return 1
    fi
    sleep 0.2
  done
  echo "the simulated cluster did not come up in time" >&2
  return 1
}

sim_stop() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 "$sim_pid" 2>/dev/null || break
      sleep 0.2
    done
    kill -KILL "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}

#!/bin/sh
# The stand-in kubectl of the tests (tests/support/kit.h: FakeKubectl).
# Static answers come from the fixture directory $FAKE_KUBECTL_FIXTURES,
# per-test answers from the working directory $FAKE_KUBE_DIR:
#   get nodes -o json                    -> FIXTURES/nodes.json
#   get pods -A -o json                  -> FIXTURES/pods.json
#   get --raw /api/v1/nodes/N/proxy/stats/summary
#                                        -> FIXTURES/summary-N.json (exit 1 when missing)
#   get --raw /api/v1/nodes/N/proxy/logs/messages
#                                        -> DIR/nodes/N; with DIR/nodes/N.hang present:
#                                           print it, start a child (its pid in
#                                           DIR/nodes/N.child) and never end
#   get events -n NS --field-selector type=Warning -o json
#                                        -> DIR/events/ns-NS.json (NS URL-escaped)
#   get events -A --field-selector type=Warning -o json -> DIR/events/all.json
#                                        (an empty list when the file is missing)
#   exec POD -n NS [-c C] -- sh -c SCRIPT sh P -> exit 0 when P is a line of
#        FIXTURES/existing-paths (existing-paths-C for -c C, when that file
#        exists); otherwise exit 1, or, when FAKE_KUBECTL_REAL_SH=1, the
#        container's sh is played by the real one.
#   auth can-i VERB RESOURCE [--subresource S] (-n NS | -A)
#        -> "no" (exit 1) when "VERB RESOURCE[/S]" is a line of DIR/denied,
#           else "yes"
#   config current-context               -> "fake-context"
#   DIR/delay                            seconds that every call sleeps first
# Every call is appended to DIR/calls.log (arguments separated by NUL bytes,
# each call ended by a line holding "--end--"), and DIR/peak keeps the largest
# number of get calls that ran at once. Any other shape of call fails.
# Every call may start with the run's target, --kubeconfig F and --context C.
fix=${FAKE_KUBECTL_FIXTURES:-/nonexistent}
d=${FAKE_KUBE_DIR:?}

count() {  # count +1 | count -1, under a lock
  exec 9>>"$d/lock"
  flock 9
  n=$(( $(cat "$d/active") $1 ))
  echo "$n" >"$d/active"
  if [ "$n" -gt "$(cat "$d/peak")" ]; then echo "$n" >"$d/peak"; fi
  flock -u 9
  exec 9>&-
}

# The shell's printf may write one argument at a time: hold a lock on the log
# while appending, or two calls running at once interleave their records.
exec 8>>"$d/calls.log"
flock 8
{ printf '%s\0' "$@"; printf '\n--end--\n'; } >&8
exec 8>&-
# The run's target (--kubeconfig F, --context C) comes first: recorded above,
# then set aside; a context named "unreachable" reaches no server.
while [ "$1" = --kubeconfig ] || [ "$1" = --context ]; do
  if [ "$1" = --context ] && [ "$2" = unreachable ]; then
    echo "Unable to connect to the server: dial tcp 127.0.0.1:1: connect: connection refused" >&2
    exit 1
  fi
  shift 2
done
# In-pod path checks run under a short time limit: keep them free of the lock.
if [ "$1" != exec ]; then
  count +1
  trap 'count -1' EXIT
fi
[ -f "$d/delay" ] && sleep "$(cat "$d/delay")"

case "$1 $2" in
  "get nodes") cat "$fix/nodes.json" 2>/dev/null; exit 0 ;;
  "get pods") cat "$fix/pods.json" 2>/dev/null; exit 0 ;;
esac

if [ "$#" -eq 3 ] && [ "$1" = get ] && [ "$2" = --raw ]; then
  node=${3#/api/v1/nodes/}
  case "$node" in
    */proxy/stats/summary)
      node=${node%/proxy/stats/summary}
      [ -f "$fix/summary-$node.json" ] || { echo "Error from server (NotFound)" >&2; exit 1; }
      cat "$fix/summary-$node.json"; exit 0 ;;
    */proxy/logs/messages)
      node=${node%/proxy/logs/messages}
      f="$d/nodes/$node"
      [ -f "$f" ] || { echo "Error from server (NotFound): nodes \"$node\" not found" >&2; exit 1; }
      cat "$f"
      if [ -e "$f.hang" ]; then
        sleep 1000 &
        echo $! >"$f.child"
        wait
      fi
      exit 0 ;;
  esac
fi

empty_list='{"apiVersion":"v1","kind":"List","items":[]}'
if [ "$1 $2" = "get events" ] && [ "$#" -ge 7 ]; then
  case "$3" in
    -A) f="$d/events/all.json"; shift 3 ;;
    -n) f="$d/events/ns-$(printf '%s' "$4" | od -An -tx1 | tr -d ' \n' | sed 's/../%&/g').json"; shift 4 ;;
    *) echo "unexpected scope: $3" >&2; exit 2 ;;
  esac
  if [ "$*" != "--field-selector type=Warning -o json" ]; then
    echo "unexpected event listing: $*" >&2; exit 2
  fi
  if [ -f "$f" ]; then cat "$f"; else echo "$empty_list"; fi
  exit 0
fi

if [ "$1" = exec ] && [ "$3" = "-n" ]; then
  paths="$fix/existing-paths"
  shift 4
  if [ "$1" = "-c" ]; then
    [ -f "$fix/existing-paths-$2" ] && paths="$fix/existing-paths-$2"
    shift 2
  fi
  if [ "$1" = "--" ] && [ "$2" = sh ] && [ "$3" = "-c" ]; then
    if [ -f "$paths" ] && grep -Fxq -- "$6" "$paths"; then
      exit 0
    fi
    [ "$FAKE_KUBECTL_REAL_SH" = 1 ] && exec sh -c "$4" "$5" "$6"
    exit 1
  fi
fi
if [ "$1 $2" = "auth can-i" ] && [ "$#" -ge 5 ] && [ "$#" -le 8 ]; then
  asked="$3 $4"
  [ "$5" = --subresource ] && asked="$asked/$6"
  if [ -f "$d/denied" ] && grep -Fxq -- "$asked" "$d/denied"; then
    echo no; exit 1
  fi
  echo yes; exit 0
fi

if [ "$#" -eq 2 ] && [ "$1 $2" = "config current-context" ]; then
  echo fake-context; exit 0
fi

echo "fake kubectl: unexpected call: $*" >&2
exit 2

#!/bin/sh
# Stand-in kubectl for tests. Answers from the fixture directory
# $FAKE_KUBECTL_FIXTURES and appends each call to $FAKE_KUBECTL_LOG (arguments
# separated by NUL bytes, each call ended by a line holding "--end--").
#   get nodes -o json                    -> nodes.json
#   get --raw /api/v1/nodes/N/proxy/...  -> summary-N.json (exit 1 when missing)
#   get pods -A -o json                  -> pods.json
#   exec POD -n NS [-c C] -- sh -c SCRIPT sh P -> exit 0 when P is a line of
#        existing-paths (existing-paths-C for -c C, when that file exists);
#        otherwise exit 1, or, when FAKE_KUBECTL_REAL_SH=1, the container's
#        sh is played by the real one on this machine.
fix=$FAKE_KUBECTL_FIXTURES
if [ -n "$FAKE_KUBECTL_LOG" ]; then
  printf '%s\0' "$@" >>"$FAKE_KUBECTL_LOG"
  printf '\n--end--\n' >>"$FAKE_KUBECTL_LOG"
fi
case "$1 $2" in
  "get nodes") cat "$fix/nodes.json"; exit 0 ;;
  "get pods") cat "$fix/pods.json"; exit 0 ;;
  "get --raw")
    node=${3#/api/v1/nodes/}
    node=${node%/proxy/stats/summary}
    [ -f "$fix/summary-$node.json" ] || { echo "Error from server (NotFound)" >&2; exit 1; }
    cat "$fix/summary-$node.json"; exit 0 ;;
esac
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
echo "fake kubectl: unexpected call: $*" >&2
exit 2

#!/bin/sh
# Stand-in for kubectl in the evidence tests. It answers only the two
# command shapes of the evidence stage, from fixtures in $FAKE_KUBE_DIR:
#   nodes/NODE          output of "get --raw /api/v1/nodes/NODE/proxy/logs/messages"
#   nodes/NODE.hang     present: print the output, start a child, never end
#                       (the child's pid goes to nodes/NODE.child)
#   events/NS/POD       output of the Warning events query of NS/POD
#   delay               seconds that every call sleeps first
# Every call appends its arguments to calls.log and keeps the largest number
# of calls that ran at once in peak. Any other shape of call fails.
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

printf '%s\n' "$*" >>"$d/calls.log"
count +1
trap 'count -1' EXIT
[ -f "$d/delay" ] && sleep "$(cat "$d/delay")"

if [ "$#" -eq 3 ] && [ "$1" = get ] && [ "$2" = --raw ]; then
  node=${3#/api/v1/nodes/}
  node=${node%/proxy/logs/messages}
  f="$d/nodes/$node"
  [ -f "$f" ] || { echo "Error from server (NotFound): nodes \"$node\" not found" >&2; exit 1; }
  cat "$f"
  if [ -e "$f.hang" ]; then
    sleep 1000 &
    echo $! >"$f.child"
    wait
  fi
  exit 0
fi

if [ "$#" -eq 9 ] && [ "$1 $2 $3" = "get events -n" ] && [ "$5" = --field-selector ] &&
   [ "$7 $8 $9" = "-o custom-columns=MSG:.message --no-headers" ]; then
  ns=$4
  case "$6" in
    involvedObject.name=*,type=Warning) pod=${6#involvedObject.name=}; pod=${pod%,type=Warning} ;;
    *) echo "unexpected selector: $6" >&2; exit 2 ;;
  esac
  f="$d/events/$ns/$pod"
  [ -f "$f" ] && cat "$f"
  exit 0
fi

echo "fake kubectl: unexpected call: $*" >&2
exit 2

#!/bin/sh
# Discovery benchmark: generates 500 nodes and 10,000 pods, then measures the
# pod-list decode (key-filtered and whole-document) and a whole discovery run
# against a stand-in kubectl, each under /usr/bin/time -v for the peak RSS.
# Usage: bench/discovery_bench.sh BUILD_DIR
set -eu
build=${1:-build}
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/pelorin-discovery-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -p "$work/bin"
ln -s "$src/tests/support/fake_kubectl.sh" "$work/bin/kubectl"

"$build/discovery_bench" gen "$work"
size=$(stat -c %s "$work/pods.json")
peak() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }

for mode in "" --full; do
  /usr/bin/time -v -o "$work/time.txt" "$build/discovery_bench" decode "$work/pods.json" $mode
  kb=$(peak "$work/time.txt")
  echo "  peak RSS ${kb} KiB = $(awk "BEGIN{printf \"%.2f\", $kb*1024/$size}") x listing"
done

PATH="$work/bin:$PATH" FAKE_KUBECTL_FIXTURES="$work" \
  /usr/bin/time -v -o "$work/time.txt" "$build/discovery_bench" discover
kb=$(peak "$work/time.txt")
echo "  peak RSS ${kb} KiB = $(awk "BEGIN{printf \"%.2f\", $kb*1024/$size}") x listing"

#!/usr/bin/env bash
# Builds every libFuzzer target fuzz/*_fuzz.cc and runs each for SECONDS.
#
# Usage: fuzz/run.sh [SECONDS]   (default 60)
# The system's sources (everything but src/app/main.cc) are built once with
# clang into fuzz/build/libpelorin_core.a, instrumented for libFuzzer, ASan
# and UBSan; each target links against it. Seeds come from fuzz/seeds/<name>/
# when present; the growing corpus stays in fuzz/build/corpus/<name>/ and
# crash inputs land in fuzz/build/ (turn each into a regression test).
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
out=fuzz/build
sanitize=address,undefined

CC=clang CXX=clang++ cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPELORIN_TESTS=OFF -DPELORIN_SANITIZE="fuzzer-no-link,$sanitize" \
  -DCMAKE_CXX_FLAGS="-fno-sanitize-recover=all -fsanitize-ignorelist=$PWD/fuzz/ubsan_ignore.txt" >/dev/null
if ! ninja -C "$out" -j2 pelorin_core >"$out/build.log" 2>&1; then
  grep -E 'error|FAILED' "$out/build.log" | head -n 20
  echo "!! clang build of the sources failed; see $out/build.log"
  exit 1
fi

re2=$(sed -n 's/^RE2_STATIC:FILEPATH=//p' "$out/CMakeCache.txt")
status=0
for src in fuzz/*_fuzz.cc; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .cc)
  clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,$sanitize -fno-sanitize-recover=all \
    -fsanitize-ignorelist=fuzz/ubsan_ignore.txt \
    -DFMT_HEADER_ONLY=1 -DRAPIDJSON_HAS_STDSTRING=1 -Isrc \
    "$src" "$out/libpelorin_core.a" "$re2" -lcurl -lpthread -o "$out/$name"
  corpus="$out/corpus/$name"
  mkdir -p "$corpus"
  dirs=("$corpus")
  [ -d "fuzz/seeds/$name" ] && dirs+=("fuzz/seeds/$name")
  echo "== $name: ${secs}s"
  if ! "$out/$name" -max_total_time="$secs" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$out/$name-" "${dirs[@]}" 2>"$out/$name.log"; then
    status=1
    tail -n 40 "$out/$name.log"
    echo "!! $name found a failure; input saved as $out/$name-*"
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)|cov: ' "$out/$name.log" | tail -n 4
done
exit $status

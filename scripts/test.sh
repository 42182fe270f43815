#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the unit tests, the
# page tests in headless Chromium, the simulator's self-test and the
# end-to-end and fault tests against the simulated cluster; then the unit,
# end-to-end and fault tests again under ASan+UBSan, the unit tests and the
# end-to-end demo scenario under TSan (each stops at the first sanitizer
# report), and a short run of every fuzzer. The builds and test sets are the
# presets of CMakePresets.json.
set -euo pipefail
cd "$(dirname "$0")/.."
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
started=$(date +%s)
elapsed() { echo "   ($(( $(date +%s) - started )) s so far)"; }

scripts/setup-deps.sh

echo "== release build and all tests"
cmake --workflow --preset release
elapsed

echo "== unit, end-to-end and fault tests under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake --workflow --preset asan
elapsed

echo "== unit tests and the end-to-end demo scenario under ThreadSanitizer"
cmake --workflow --preset tsan
elapsed

if [ -x fuzz/run.sh ]; then
  echo "== short fuzzing run"
  fuzz/run.sh 20
fi
echo "== all tests passed in $(( $(date +%s) - started )) s"

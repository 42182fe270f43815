#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the unit tests, the
# page tests in headless Chromium and the end-to-end tests against the
# simulated cluster; then the unit tests again under ASan+UBSan and TSan, and
# a short run of every fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/setup-deps.sh

echo "== release build and all tests"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== unit tests under AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELORIN_SANITIZE=address,undefined -DPELORIN_BENCH=OFF >/dev/null
ninja -C build-asan
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ASAN_OPTIONS=detect_leaks=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit

echo "== unit tests under ThreadSanitizer"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPELORIN_SANITIZE=thread -DPELORIN_BENCH=OFF >/dev/null
ninja -C build-tsan
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L unit

if [ -x fuzz/run.sh ]; then
  echo "== short fuzzing run"
  fuzz/run.sh 20
fi
echo "== all tests passed"

#!/bin/sh
# Checks that every C and C++ source tracked in the repository follows
# .clang-format; with --fix, rewrites them so that they do.
set -eu
cd "$(dirname "$0")/.."
cf=$(command -v clang-format || command -v clang-format-14 || true)
if [ -z "$cf" ]; then
  echo "check-format: clang-format not found (scripts/setup-deps.sh installs it)" >&2
  exit 1
fi
files=$(git ls-files '*.cc' '*.h' '*.c' 2>/dev/null || find src tests bench fuzz -name '*.cc' -o -name '*.h' -o -name '*.c')
if [ "${1:-}" = --fix ]; then
  # shellcheck disable=SC2086
  exec "$cf" -i $files
fi
# shellcheck disable=SC2086
"$cf" --dry-run --Werror $files

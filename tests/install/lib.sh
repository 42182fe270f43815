# Shared helpers of the installation tests (sourced).

failures=0

# fail MESSAGE...: records a failed check and goes on.
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expectEq WHAT EXPECTED ACTUAL: fails with both values shown when they differ.
expectEq() {
  if [ "$2" != "$3" ]; then
    fail "$1"$'\n  expected: '"$(printf '%q' "$2")"$'\n  actual:   '"$(printf '%q' "$3")"
  fi
}

# requireTools TOOL...: when one is not on PATH, skips the test (status 77),
# or, with the environment variable CI set to a non-empty value, fails it:
# a CI machine must have every tool (as tests/support/need.py decides).
requireTools() {
  for t in "$@"; do
    if ! command -v "$t" >/dev/null 2>&1; then
      if [ -n "${CI:-}" ]; then
        echo "FAIL: missing: $t (CI is set: a missing tool fails the test)" >&2
        exit 1
      fi
      echo "SKIP: missing: $t" >&2
      exit 77
    fi
  done
}

# programVersion BINARY: the vX.Y.Z the binary reports in its first -v line.
programVersion() {
  "$1" -v | sed -n '1s/^.* version v\([0-9][0-9.]*\)$/\1/p'
}

# finish: the test's exit status.
finish() {
  if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

"""What a script-driven test does when the machine lacks something it needs
(a tool on PATH, root, a cgroup hierarchy): on a developer's machine it ends
with status 77, which ctest reports as skipped (the test's SKIP_RETURN_CODE);
when the environment variable CI is set to anything but the empty text, a
missing need is a failure (status 1), since a CI machine must have them all.
The C++ tests decide the same in tests/support/kit.h (PELORIN_NEED), the
page tests in tests/page/need.js.
"""

import os
import shutil
import sys

SKIP_STATUS = 77


def in_ci():
    """Whether the environment variable CI is set to a non-empty value."""
    return bool(os.environ.get("CI"))


def missing_tools(*tools):
    """The names of `tools` that are not executables on PATH, in order."""
    return [t for t in tools if shutil.which(t) is None]


def need(missing, test):
    """Returns when `missing` (names of what is missing) is empty; otherwise
    prints which are missing for `test` and ends the process: skipped, or
    failed under CI."""
    if not missing:
        return
    what = ", ".join(missing)
    if in_ci():
        print("FAIL: %s: missing: %s (CI is set: a missing tool fails the test)" % (test, what),
              file=sys.stderr, flush=True)
        sys.exit(1)
    print("SKIP: %s: missing: %s" % (test, what), file=sys.stderr, flush=True)
    sys.exit(SKIP_STATUS)


def need_tools(test, *tools):
    """need() for executables on PATH."""
    need(missing_tools(*tools), test)


def not_root():
    """["root"] when this process does not run as root, else []."""
    return [] if os.geteuid() == 0 else ["root"]

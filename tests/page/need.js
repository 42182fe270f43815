// What the page tests need, and what a missing need means: on a developer's
// machine the test ends with status 77, which ctest reports as skipped (the
// SKIP_RETURN_CODE of tests/page/tests.cmake); when the environment variable
// CI is set to a non-empty value it fails, since a CI machine must have
// everything. The C++ tests decide the same in tests/support/kit.h
// (PELORIN_NEED), the Python tests in tests/support/need.py.
'use strict';
const fs = require('node:fs');

const SKIP_STATUS = 77;

/// The system's Chromium, which the tests drive.
const CHROMIUM = '/usr/bin/chromium';

/// Names of what the page tests need and this machine lacks: Chromium and
/// playwright-core (installed into tests/page/node_modules by
/// scripts/setup-deps.sh).
function pageTestMissing() {
  const missing = [];
  try {
    fs.accessSync(CHROMIUM, fs.constants.X_OK);
  } catch {
    missing.push(CHROMIUM);
  }
  try {
    require.resolve('playwright-core');
  } catch {
    missing.push('playwright-core (scripts/setup-deps.sh)');
  }
  return missing;
}

/// Returns when `missing` is empty; otherwise says what `test` lacks and ends
/// the process: skipped, or failed under CI.
function need(missing, test) {
  if (missing.length === 0) return;
  const what = missing.join(', ');
  if (process.env.CI) {
    console.error(`FAIL: ${test}: missing: ${what} (CI is set: a missing tool fails the test)`);
    process.exit(1);
  }
  console.error(`SKIP: ${test}: missing: ${what}`);
  process.exit(SKIP_STATUS);
}

module.exports = { SKIP_STATUS, CHROMIUM, pageTestMissing, need };

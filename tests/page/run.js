// Runs one page test file (node run.js FILE) under the node test runner once
// need.js has found everything it needs; its exit status is the runner's.
'use strict';
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { need, pageTestMissing } = require('./need');

const file = process.argv[2];
need(pageTestMissing(), path.basename(file));
const run = spawnSync(process.execPath, ['--test', '--test-reporter=spec', file], { stdio: 'inherit' });
process.exit(run.status === null ? 1 : run.status);

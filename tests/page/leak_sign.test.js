// The leak table's instance column: the sign of a count is written once,
// whether the count grew or shrank.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const H = require('./harness');

let browser;
before(async () => { browser = await H.launchBrowser(); });
after(async () => { if (browser) await browser.close(); });

describe('leak table signs', () => {
  it('prints "+" only before counts that are not negative', async () => {
    const base = fs.readFileSync(path.join(__dirname, 'fixtures', 'cluster.data.js'), 'utf8');
    // The two leak rows of order-svc-7d9f: one count shrank, one stayed.
    const text = base.replace('"inc_count": 120345', '"inc_count": -1200')
      .replace('"inc_count": 80000', '"inc_count": 0');
    assert.notEqual(text, base);
    const report = await H.openReport(browser, { text });
    try {
      await H.openDetail(report.page, 'order-svc-7d9f');
      const s = H.detailSection(report.page, '🔎 发现与证据');
      const rows = await s.locator('.leak-table:not(.cpu-thread-table) tbody tr').evaluateAll((trs) =>
        trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
      assert.deepEqual(rows, [['[B', '-1200', '+52428800'], ['java.util.HashMap$Node', '+0', '+2560000']]);
      assert.deepEqual(report.errors, []);
    } finally {
      await report.close();
    }
  });
});

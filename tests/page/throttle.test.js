// CPU throttling on the page: the figures in the detail view's CPU card, and
// a mark in the overview's CPU cell of a pod the diagnosis found throttled.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const H = require('./harness');
const R = require('./fixtures/records');

const CPU_CARD = 'CPU 使用率 (m)';
const THROTTLED = R.finding('cpu_throttled', 'warning', 'CPU节流', { throttled_pct: 95.25 });

let browser;
before(async () => { browser = await H.launchBrowser(); });
after(async () => { if (browser) await browser.close(); });

/// cluster.data.js with `edit` applied to the named pods (pod name → fields).
function dataWith(edits) {
  const base = fs.readFileSync(path.join(__dirname, 'fixtures', 'cluster.data.js'), 'utf8');
  const prefix = 'const reportData = ';
  assert.ok(base.startsWith(prefix));
  const data = JSON.parse(base.slice(prefix.length).replace(/;\s*$/, ''));
  const seen = new Set();
  for (const node of Object.values(data.nodes)) {
    for (const [name, pod] of Object.entries(node.pods || {})) {
      if (edits[name]) {
        Object.assign(pod, edits[name]);
        seen.add(name);
      }
    }
  }
  assert.deepEqual([...seen].sort(), Object.keys(edits).sort());
  return { text: prefix + JSON.stringify(data, null, 2) + ';\n' };
}

/// The CPU cell of a pod's overview row: its throttling mark (text and
/// tooltip) or null.
async function cpuMark(page, podName) {
  const row = await H.podRow(page, podName);
  return row.locator('td').nth(3).evaluate((td) => {
    const m = td.querySelector('.throttle-mark');
    return m ? { text: m.textContent, title: m.getAttribute('title') } : null;
  });
}

/// The sub lines of the detail view's CPU card.
async function cpuCardSubs(page, podName) {
  const body = await H.openDetail(page, podName);
  const subs = await H.metricBox(body, CPU_CARD).locator('.metric-sub').allTextContents();
  await page.keyboard.press('Escape');
  await page.locator('#modal.open').waitFor({ state: 'detached' });
  return subs;
}

describe('CPU throttling', () => {
  it('shows the figures in the CPU card and marks only pods with the finding', async () => {
    const report = await H.openReport(browser, dataWith({
      // Throttled, with the finding after another one.
      'order-svc-7d9f': { cpu_throttled_pct: 95.25, cpu_throttled_ms_per_s: 405,
        diag_msg: '内存逼近上限 | CPU节流 | 发现死锁', findings: [R.finding('memory_near_oom', 'danger', '内存逼近上限'),
          THROTTLED, R.finding('deadlock', 'danger', '发现死锁')] },
      // Measured but below the threshold: figures, no finding, no mark.
      'pay-api-0': { cpu_throttled_pct: 12.5, cpu_throttled_ms_per_s: 3.04 },
      // Unknown throttling (no keys): neither.
    }));
    try {
      const cases = [
        ['order-svc-7d9f', { text: '节流 95.3%', title: '节流: 95.3% 周期 | 405.0 ms/s' },
          '节流: 95.3% 周期 | 405.0 ms/s'],
        ['pay-api-0', null, '节流: 12.5% 周期 | 3.0 ms/s'],
        ['batch-job-x1', null, null],
      ];
      for (const [pod, mark, line] of cases) {
        assert.deepEqual(await cpuMark(report.page, pod), mark, pod);
      }
      for (const [pod, , line] of cases) {
        const subs = await cpuCardSubs(report.page, pod);
        assert.match(subs[0], /^Min: \d+ \| Req: \d+$/, pod);
        assert.deepEqual(subs.slice(1), line === null ? [] : [line], pod);
      }
      assert.deepEqual(report.errors, []);
      assert.deepEqual(report.consoleErrors, []);
    } finally {
      await report.close();
    }
  });

  it('reads the figures as numbers only: other values show nothing and run nothing', async () => {
    const hostile = '<img src=x onerror="window.__hit=1">';
    const report = await H.openReport(browser, dataWith({
      'order-svc-7d9f': { cpu_throttled_pct: hostile, cpu_throttled_ms_per_s: 900,
        diag_msg: 'CPU节流', findings: [THROTTLED] },
      'pay-api-0': { cpu_throttled_pct: 60, cpu_throttled_ms_per_s: hostile, diag_msg: 'CPU节流', findings: [THROTTLED] },
    }));
    try {
      assert.equal(await cpuMark(report.page, 'order-svc-7d9f'), null);
      assert.deepEqual(await cpuMark(report.page, 'pay-api-0'), { text: '节流 60.0%', title: '节流: 60.0% 周期' });
      assert.deepEqual((await cpuCardSubs(report.page, 'order-svc-7d9f')).slice(1), []);
      assert.deepEqual((await cpuCardSubs(report.page, 'pay-api-0')).slice(1), ['节流: 60.0% 周期']);
      assert.equal(await report.page.evaluate(() => window.__hit), undefined);
      assert.equal(await report.page.locator('img[src="x"]').count(), 0);
      assert.deepEqual(report.errors, []);
    } finally {
      await report.close();
    }
  });
});

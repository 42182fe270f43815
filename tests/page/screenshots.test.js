// Saves screenshots of the overview and of detail views under artifacts/ for
// a person to look at; checks only that each one was written as a PNG.
'use strict';
const { it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const H = require('./harness');

let browser;
before(async () => { browser = await H.launchBrowser(); });
after(async () => { if (browser) await browser.close(); });

function assertPng(file) {
  const head = fs.readFileSync(file).subarray(0, 8);
  assert.deepEqual([...head], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], file);
}

it('saves screenshots of the overview and of detail views', async () => {
  const r = await H.openReport(browser, 'cluster.data.js');
  try {
    const shots = [];
    const shot = async (name, opts = {}) => {
      const file = H.artifactPath(name);
      await r.page.screenshot({ path: file, ...opts });
      shots.push(file);
    };
    await shot('overview.png', { fullPage: true });
    await H.openDetail(r.page, 'order-svc-7d9f');
    await shot('detail.png');
    const sections = [['trends', '📊 资源动态趋势 (15秒微观采样)'], ['config', '⚙️ Pod 配置检查'],
      ['jvm', '☕ JVM 深度剖析 (15秒差值与交集)']];
    for (const [name, title] of sections) {
      await H.detailSection(r.page, title).evaluate((e) => e.scrollIntoView());
      await shot(`detail-${name}.png`);
    }
    await r.page.keyboard.press('Escape');
    await H.openDetail(r.page, 'batch-job-x1');
    await H.detailSection(r.page, '⚙️ Pod 配置检查').evaluate((e) => e.scrollIntoView());
    await shot('detail-config-nolimit.png');
    shots.forEach(assertPng);
    assert.deepEqual(r.errors, []);
  } finally {
    await r.close();
  }
});

it('saves the first screen and a detail view of the demo report at 1400 and 900 px', async () => {
  for (const width of [1400, 900]) {
    const r = await H.openReport(browser, 'demo.data.js', { viewport: { width, height: 900 } });
    try {
      const files = [H.artifactPath(`demo-first-${width}.png`), H.artifactPath(`demo-detail-${width}.png`),
        H.artifactPath(`demo-detail-top-${width}.png`)];
      await r.page.screenshot({ path: files[0] });
      // a triage line opens its pod at its finding; then the view from its top
      await r.page.locator('#triage-list > li', { hasText: 'report-batch-8e7f30' }).click();
      await r.page.locator('#modal.open').waitFor();
      await r.page.screenshot({ path: files[1] });
      await r.page.evaluate(() => { document.getElementById('m-body').scrollTop = 0; });
      await r.page.screenshot({ path: files[2] });
      files.forEach(assertPng);
      assert.deepEqual(r.errors, []);
    } finally {
      await r.close();
    }
  }
});

// Texts from the cluster reach the page only as text: markup, quotes and
// script end tags in names, events, logs, stacks and options are shown
// literally, run nothing, and snapshot links stay inside raw/.
'use strict';
const { describe, it, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const H = require('./harness');

const X = 'x"><img src=x onerror=window.__pwned=1></script>';

let browser;
before(async () => { browser = await H.launchBrowser(); });
after(async () => { if (browser) await browser.close(); });

// Nothing injected: no flag set, no dialog, no element the page does not make itself.
async function assertUntouched(r) {
  const state = await r.page.evaluate(() => ({
    pwned: window.__pwned,
    imgs: document.querySelectorAll('img, iframe, object, embed, i, u, a:not(.raw-link)').length,
    scripts: document.scripts.length,
    svgs: [...document.querySelectorAll('svg')].filter((s) => !s.classList.contains('spark')).length,
    handlers: [...document.querySelectorAll('*')].filter((e) =>
      [...e.attributes].some((a) => a.name.startsWith('on'))).length,
  }));
  assert.deepEqual(state, { pwned: undefined, imgs: 0, scripts: 2, svgs: 0, handlers: 0 });
  assert.deepEqual(r.dialogs, []);
  assert.deepEqual(r.errors, []);
}

describe('hostile report texts', () => {
  let r;
  let page;
  before(async () => {
    r = await H.openReport(browser, 'hostile.data.js');
    page = r.page;
  });
  after(async () => { if (r) await r.close(); });
  afterEach(async () => { await page.keyboard.press('Escape'); });

  it('shows header, node and row texts literally', async () => {
    await assertUntouched(r);
    assert.equal(await page.textContent('#script-version'), '<b>v</b>');
    assert.equal(await page.textContent('#processed-at'), '<i>t</i>');
    assert.equal(await page.textContent('#time-cost'), '</script>');
    assert.equal(await page.textContent('.node-name'), '🖥️ <svg/onload=window.__pwned=12>');
    assert.equal(await page.textContent('.node-title .badge'), '<script>window.__pwned=13</script>');
    const row = await H.podRow(page, X);
    assert.equal(await row.locator('.cell-sub').first().textContent(), '<b>ns</b>');
    assert.equal(await row.locator('.restart-hot + .cell-sub').textContent(), "Error'); window.__pwned=2; ('");
    // an unknown level adds no class and no attribute
    const badge = row.locator('td').first().locator('.badge');
    assert.equal(await badge.getAttribute('class'), 'badge');
    assert.equal(await badge.textContent(), "<img src=x onerror=window.__pwned=11> | 'quoted'");
  });

  it('opens the detail view of the hostile pod and shows every text literally', async () => {
    await H.openDetail(page, X);
    assert.equal(await page.textContent('#m-pod-name'), X);
    assert.equal(await page.getAttribute('#m-pod-badge', 'class'), 'badge');
    const body = page.locator('#m-body');
    assert.deepEqual(await body.locator('.focus-list li').allTextContents(),
      ['<img src=x onerror=window.__pwned=11>', "'quoted'"]);
    assert.deepEqual(await body.locator('.kill pre').allTextContents(), [
      "it's <script>window.__pwned=3</script>\n&lt;b&gt; stays & shows",
      'kernel: <4>[ 1.0] oom & panic',
    ]);
    assert.deepEqual(await body.locator('pre.deadlock').allTextContents(), ['"</pre><img src=x onerror=window.__pwned=4>"']);
    assert.equal(await body.locator('.leak-table:not(.blocked-table) code').textContent(), '<svg onload=window.__pwned=5>');
    // a blocked thread's lock and its holder, as the dump named them
    assert.deepEqual(await body.locator('.blocked-table tbody td').evaluateAll((tds) => tds.slice(1, 3).map((td) => td.textContent)),
      ['<0x1> (a <img src=x onerror=window.__pwned=17>)', '<script>window.__pwned=18</script>']);
    assert.equal(await body.locator('.thread-head').textContent(), '[<i>0x1</i>] O\'Brien "quoted" <u>');
    assert.equal(await body.locator('.thread pre').textContent(), 'at <a href=javascript:alert(1)>x</a>');
    const cfg = H.detailSection(page, '⚙️ Pod 配置检查');
    assert.equal(await H.metricBox(cfg, 'JVM 参数来源').locator('.metric-value').textContent(), '<script>');
    assert.equal(await cfg.locator('pre.code').textContent(), '-Dx=</script><script>window.__pwned=7</script>');
    assert.equal(await cfg.locator('.dump-value').first().textContent(), '<img src=x onerror=window.__pwned=8>');
    assert.deepEqual(await cfg.locator('.plain-list').last().locator('li').allTextContents(),
      ['<img src=x onerror=window.__pwned=9>']);
    await assertUntouched(r);
    await page.keyboard.press('Escape');
  });

  it('links only plain relative raw/ paths, escaped so they stay inside raw/', async () => {
    await H.openDetail(page, X);
    const links = await page.locator('#m-body .raw-link').evaluateAll((els) =>
      els.map((e) => [e.tagName, e.getAttribute('href'), e.href || null]));
    // javascript:, a way out of raw/, an outside URL and an absolute path are not linked
    assert.deepEqual(links.slice(0, 4).map((l) => l[0]), ['SPAN', 'SPAN', 'SPAN', 'SPAN']);
    assert.deepEqual(links.slice(0, 4).map((l) => l[1]), [null, null, null, null]);
    const [tag, href, resolved] = links[4];
    assert.equal(tag, 'A');
    assert.equal(decodeURIComponent(href), 'raw/' + X + '_jmap_T15.txt');
    assert.doesNotMatch(href, /["<> ]/);
    assert.ok(resolved.startsWith(`file://${r.dir}/raw/`), resolved);
    assert.equal(decodeURIComponent(resolved.slice(`file://${r.dir}/raw/`.length)), X + '_jmap_T15.txt');
    await page.locator('#m-body .raw-link').first().click();
    await assertUntouched(r);
    await page.keyboard.press('Escape');
  });

  it('opens the detail view of a pod whose name and events hold single quotes', async () => {
    await H.openDetail(page, "it's-a-pod");
    assert.equal(await page.textContent('#m-pod-name'), "it's-a-pod");
    assert.deepEqual(await page.locator('#m-body .kill pre').allTextContents(),
      ["can't pull image", 'kernel: <4>[ 1.0] oom & panic']);
    await page.keyboard.press('Escape');
  });

  it('requested nothing but the page and data.js', async () => {
    assert.deepEqual(r.requests.map((u) => u.split('/').pop()), ['index.html', 'data.js']);
  });
});

describe('every fixture', () => {
  for (const fixture of ['cluster.data.js', 'noprom.data.js', 'sparse.data.js', 'hostile.data.js']) {
    it(`opens the detail view of every pod of ${fixture} without a script error`, async () => {
      const r = await H.openReport(browser, fixture);
      try {
        const rows = r.page.locator('tr.pod-row');
        const n = await rows.count();
        assert.ok(n > 0);
        for (let i = 0; i < n; i++) {
          await rows.nth(i).click();
          assert.ok(await r.page.isVisible('#modal'), `row ${i}`);
          assert.ok(await r.page.locator('#m-body .summary').count() === 1, `row ${i}`);
          await r.page.keyboard.press('Escape');
        }
        await assertUntouched(r);
      } finally {
        await r.close();
      }
    });
  }
});

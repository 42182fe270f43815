// The tags of the overview come from the records' "findings" (code, level,
// kind, text), never from the diagnosis texts: a report without them (written
// before records carried them) shows each message as one text.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const H = require('./harness');
const R = require('./fixtures/records');

const SOURCE = path.join(__dirname, '../..');

let browser;
before(async () => { browser = await H.launchBrowser(); });
after(async () => { if (browser) await browser.close(); });

/// The fixed Chinese texts of the diagnosis (rule tags, the healthy
/// messages, configuration risks without figures): every string literal
/// with a CJK character and no format field in src/diagnosis.
function diagnosisTexts() {
  const dir = path.join(SOURCE, 'src/diagnosis');
  const texts = new Set();
  for (const name of fs.readdirSync(dir).filter((n) => /\.(cc|h)$/.test(n))) {
    for (const m of fs.readFileSync(path.join(dir, name), 'utf8').matchAll(/"((?:[^"\\\n]|\\.)*)"/g)) {
      if (/[\u4e00-\u9fff]/.test(m[1]) && !m[1].includes('{')) texts.add(m[1]);
    }
  }
  return [...texts];
}

describe('page source', () => {
  const script = fs.readFileSync(path.join(SOURCE, 'src/report/page/page.js'), 'utf8');
  const skeleton = fs.readFileSync(path.join(SOURCE, 'src/report/page/index.html'), 'utf8');

  it('holds no text of a diagnosis rule', () => {
    const texts = diagnosisTexts();
    for (const t of ['发现死锁', 'CPU节流', '运行平稳', '底层OS报错']) assert.ok(texts.includes(t), t);
    const quoted = (t) => ["'", '"', '`'].some((q) => script.includes(q + t + q));
    assert.deepEqual(texts.filter(quoted), []);
    assert.deepEqual(texts.filter((t) => skeleton.includes(t)), []);
  });

  it('does not split a diagnosis message', () => {
    assert.doesNotMatch(script, /split\(\s*(['"`])\s*\|\s*\1\s*\)/);
  });
});

// A pod whose findings say more than its message: a danger finding in a
// pod at warning, a configuration risk, and a throttling finding under a
// text that names no throttling.
const coded = R.pod({
  name: 'coded', namespace: 'ns', cpu_lim: 1000, cpu_max: 500, cpu_throttled_pct: 40, cpu_throttled_ms_per_s: 12,
  diag_level: 'warning', diag_msg: 'first | second | third',
  findings: [
    R.finding('deadlock', 'danger', 'first', { deadlocks: 1 }),
    R.finding('config.heap_over_limit', 'warning', 'second', { xmx_mb: 900, mem_lim_mb: 1000 }),
    R.finding('cpu_throttled', 'warning', 'third', { throttled_pct: 40 }),
  ],
});
// The same in a report written before findings: the message as one text, no
// tag to filter by and no throttling mark (the page cannot tell the finding).
const older = R.pod({
  name: 'older', namespace: 'ns', cpu_lim: 1000, cpu_max: 500, cpu_throttled_pct: 40, cpu_throttled_ms_per_s: 12,
  diag_level: 'danger', diag_msg: '发现死锁 | CPU节流', findings: undefined,
});
const calm = R.pod({ name: 'calm', namespace: 'ns' });
const text = R.dataJs(R.report({
  nodes: R.byName([
    R.node({ name: 'new-node', diag_level: 'danger', diag_msg: 'os trouble', pods: R.byName([coded, calm]),
      findings: [R.finding('node.os_error', 'danger', 'os trouble')] }),
    R.node({ name: 'old-node', diag_level: 'warning', diag_msg: 'one | two', pods: R.byName([older]), findings: undefined }),
  ]),
}));

describe('tags', () => {
  let r;
  before(async () => {
    r = await H.openReport(browser, { text });
    await r.page.waitForFunction(() => document.getElementById('nodes-container').dataset.complete === '1');
  });
  after(async () => { if (r) await r.close(); });

  // The diagnosis cell of a pod: its badge's text and each tag's text,
  // classes, code and look.
  async function diagnosis(podName) {
    return (await H.podRow(r.page, podName)).locator('td.diag-cell').evaluate((td) => {
      const b = td.querySelector('.badge');
      return {
        badge: b.className, text: b.textContent, title: td.title,
        tags: [...b.querySelectorAll('.tag')].map((t) => ({
          text: t.textContent, cls: t.className, code: t.getAttribute('data-code'),
          background: getComputedStyle(t).backgroundColor, color: getComputedStyle(t).color,
          border: getComputedStyle(t).borderTopStyle,
        })),
      };
    });
  }

  it('shows each finding as a tag of its own level and kind, in the record\'s order', async () => {
    const d = await diagnosis('coded');
    assert.equal(d.badge, 'badge warning');
    assert.equal(d.text, 'first | second | third');
    assert.equal(d.title, 'first | second | third');
    assert.deepEqual(d.tags, [
      { text: 'first', cls: 'tag danger', code: 'deadlock', background: 'rgb(254, 226, 226)', color: H.RGB.danger, border: 'solid' },
      { text: 'second', cls: 'tag warning config', code: 'config.heap_over_limit', background: 'rgb(254, 243, 199)',
        color: H.RGB.warning, border: 'dashed' },
      { text: 'third', cls: 'tag warning', code: 'cpu_throttled', background: 'rgb(254, 243, 199)', color: H.RGB.warning,
        border: 'solid' },
    ]);
  });

  it('shows a message without findings as one text at the record\'s level', async () => {
    const cases = [
      ['older', 'badge danger', '发现死锁 | CPU节流', 'tag danger', 'rgb(254, 226, 226)'],
      ['calm', 'badge success', '运行平稳', 'tag success', 'rgb(220, 252, 231)'],
    ];
    for (const [pod, badge, message, cls, background] of cases) {
      const d = await diagnosis(pod);
      assert.equal(d.badge, badge, pod);
      assert.equal(d.text, message, pod);
      assert.deepEqual(d.tags.map((t) => [t.text, t.cls, t.code, t.background]), [[message, cls, null, background]], pod);
    }
  });

  it('marks throttling by the finding\'s code, not by a text', async () => {
    const mark = (pod) => H.podRow(r.page, pod).then((row) => row.locator('.throttle-mark').allTextContents());
    assert.deepEqual(await mark('coded'), ['节流 40.0%']);
    assert.deepEqual(await mark('older'), []);
  });

  it('offers the findings\' rules, not the messages, as filters, in their levels\' colours', async () => {
    const chips = (row) => r.page.locator(`#${row} .tag-btn`).evaluateAll((bs) => bs.map((b) => [b.textContent, b.className, b.dataset.tag]));
    assert.deepEqual(await chips('tag-filters'), [
      ['first (1)', 'filter-btn tag-btn danger', 'deadlock'], ['third (1)', 'filter-btn tag-btn warning', 'cpu_throttled'],
    ]);
    // a configuration rule the page has no short name for shows its code
    assert.deepEqual(await chips('config-filters'), [['heap_over_limit (1)', 'filter-btn tag-btn warning config', 'config.heap_over_limit']]);
    await r.page.locator('#tag-filters .tag-btn', { hasText: 'third' }).click();
    await r.page.waitForFunction(() => {
      const c = document.getElementById('nodes-container');
      return c.dataset.complete === c.dataset.render;
    });
    const shown = await r.page.locator('tr.pod-row').evaluateAll((rows) => rows.filter((tr) => tr.offsetParent !== null)
      .map((tr) => tr.querySelector('.pod-name').textContent));
    assert.deepEqual(shown, ['coded']);
    assert.equal(new URL(r.page.url()).hash, '#tag=cpu_throttled');
    await r.page.locator('#tag-filters .tag-btn', { hasText: 'third' }).click();
  });

  it('shows a node\'s findings as badges, or its message as one', async () => {
    const badges = (node) => r.page.locator('.node-card').filter({ hasText: node }).locator('.node-title .badge')
      .evaluateAll((bs) => bs.map((b) => [b.textContent, b.className, b.getAttribute('data-code')]));
    assert.deepEqual(await badges('new-node'), [['os trouble', 'badge danger', 'node.os_error']]);
    assert.deepEqual(await badges('old-node'), [['one | two', 'badge warning', null]]);
  });

  it('lists the symptoms, then the configuration, as the detail view\'s focus, or the message as one', async () => {
    const cases = [['coded', ['first', 'third', 'second']], ['older', ['发现死锁 | CPU节流']], ['calm', ['运行平稳']]];
    for (const [pod, focus] of cases) {
      await H.openDetail(r.page, pod);
      assert.deepEqual(await r.page.locator('#m-body .focus-list li').allTextContents(), focus, pod);
      assert.equal(await r.page.textContent('#m-pod-badge'), (await diagnosis(pod)).text, pod);
      await r.page.keyboard.press('Escape');
    }
    assert.deepEqual(r.errors, []);
    assert.deepEqual(r.consoleErrors, []);
  });
});

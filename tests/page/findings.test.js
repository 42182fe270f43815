// The findings summary, the level / finding filters and the search over a
// generated report of 985 pods on 50 nodes (fixtures/fleet.js): what each
// filter shows is checked against the flat rows that metrics.json carries.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const H = require('./harness');
const R = require('./fixtures/records');
const { fleetReport } = require('./fixtures/fleet');

const report = fleetReport();
const flat = report.flat_metrics;
const text = R.dataJs(report);
const byLevel = (level) => flat.filter((f) => !level || f.diag_level === level);
const names = (rows) => rows.map((f) => f.pod_name).sort();
// Each pod's rule codes, by pod name (the flat rows carry only the messages).
const podCodes = new Map(Object.values(report.nodes).flatMap((n) => Object.values(n.pods))
  .map((p) => [p.name, [...new Set(p.findings.map((f) => f.code))]]));
const codesOf = (f) => podCodes.get(f.pod_name);

// Pods per rule code: symptoms, then configuration rules.
function ruleCounts() {
  const counts = new Map();
  for (const f of flat) for (const c of codesOf(f)) counts.set(c, (counts.get(c) || 0) + 1);
  return counts;
}

let browser;
before(async () => { browser = await H.launchBrowser(); });
after(async () => { if (browser) await browser.close(); });

// Waits until the rows of the latest filter state are all in place.
async function settled(page) {
  await page.waitForFunction(() => {
    const c = document.getElementById('nodes-container');
    return c.dataset.render && c.dataset.complete === c.dataset.render;
  });
}

// The names of the pods whose rows are on the page and not hidden, sorted.
async function shownPods(page) {
  return (await page.locator('tr.pod-row').evaluateAll((rows) => rows.filter((r) => r.offsetParent !== null)
    .map((r) => r.querySelector('.pod-name').textContent))).sort();
}

async function shownCount(page) {
  return page.textContent('#shown-count');
}

async function openFleet(viewport) {
  const r = await H.openReport(browser, { text }, { viewport: viewport || { width: 1400, height: 900 } });
  await settled(r.page);
  return r;
}

describe('findings summary', () => {
  let r;
  before(async () => { r = await openFleet(); });
  after(async () => { if (r) await r.close(); });

  it('counts the pods of each level as metrics.json does', async () => {
    const labels = await r.page.locator('#level-filters .level-btn').allTextContents();
    assert.deepEqual(labels, [`全部 (${flat.length})`, `危险 (${byLevel('danger').length})`,
      `警告 (${byLevel('warning').length})`, `正常 (${byLevel('success').length})`]);
    assert.ok(byLevel('danger').length > 0 && byLevel('warning').length > 0 && byLevel('success').length > 0);
    assert.equal(await shownCount(r.page), `显示 ${flat.length} / ${flat.length} 个 Pod`);
    assert.deepEqual(r.errors, []);
    assert.deepEqual(r.requests.map((u) => u.split('/').pop()), ['index.html', 'data.js']);
  });

  it('has a chip per rule with its pods, symptoms apart from configuration rules', async () => {
    const counts = ruleCounts();
    const chips = async (row) => Object.fromEntries(await r.page.locator(`#${row} .tag-btn`).evaluateAll((bs) =>
      bs.map((b) => [b.dataset.tag, Number(b.textContent.match(/\((\d+)\)$/)[1])])));
    const symptoms = await chips('tag-filters');
    const config = await chips('config-filters');
    assert.deepEqual({ ...symptoms, ...config }, Object.fromEntries(counts));
    assert.ok(Object.keys(config).length >= 2 && Object.keys(config).every((c) => c.startsWith('config.')));
    assert.ok(Object.keys(symptoms).every((c) => !c.startsWith('config.')));
  });

  it('has a search box with its placeholder', async () => {
    assert.equal(await r.page.getAttribute('#pod-search', 'placeholder'), '搜索 Pod / 命名空间 / 发现 / 线程');
  });
});

describe('filters and search', () => {
  let r;
  before(async () => { r = await openFleet(); });
  after(async () => { if (r) await r.close(); });

  const levelButton = (label) => r.page.locator('#level-filters .level-btn', { hasText: label });
  const tagButton = (code) => r.page.locator(`.tag-btn[data-tag="${code}"]`);

  it('shows exactly the pods of the level that was clicked, and folds cards without one', async () => {
    const cases = [['危险', 'danger'], ['警告', 'warning'], ['正常', 'success'], ['全部', '']];
    for (const [label, level] of cases) {
      await levelButton(label).click();
      await settled(r.page);
      const expected = byLevel(level);
      assert.deepEqual(await shownPods(r.page), names(expected), label);
      assert.equal(await shownCount(r.page), `显示 ${expected.length} / ${flat.length} 个 Pod`, label);
      assert.equal(await levelButton(label).getAttribute('aria-pressed'), 'true', label);
      assert.equal(new URL(r.page.url()).hash, level ? `#level=${level}` : '', label);
      // a node without a shown pod keeps its header (and its own finding) but not its table
      const nodesWith = new Set(expected.map((f) => f.node_name));
      const cards = await r.page.locator('.node-card').evaluateAll((els) => els.map((e) => ({
        name: e.querySelector('.node-name').textContent.replace('🖥️ ', ''),
        table: e.querySelector('.pod-table').offsetParent !== null,
        badge: e.querySelector('.node-title .badge').offsetParent !== null,
      })));
      assert.equal(cards.length, 50);
      for (const c of cards) {
        assert.equal(c.table, nodesWith.has(c.name), `${label}: table of ${c.name}`);
        assert.ok(c.badge, `${label}: node finding of ${c.name}`);
      }
      if (level === 'danger') assert.ok(cards.some((c) => !c.table), 'some card folds under 危险');
    }
  });

  it('shows only the searched pod, by name or by namespace, as one types', async () => {
    const target = flat[Math.floor(flat.length / 2)];
    await r.page.fill('#pod-search', target.pod_name);
    await settled(r.page);
    assert.deepEqual(await shownPods(r.page), [target.pod_name]);
    assert.equal(await shownCount(r.page), `显示 1 / ${flat.length} 个 Pod`);
    // typing narrows step by step: after a part of the name every pod holding it is shown
    await r.page.fill('#pod-search', '');
    await r.page.locator('#pod-search').pressSequentially('GROWTH');
    await settled(r.page);
    assert.deepEqual(await shownPods(r.page), names(flat.filter((f) => f.namespace.includes('growth') || f.pod_name.includes('growth'))));
    assert.equal(new URL(r.page.url()).hash, '#q=GROWTH');
    await r.page.fill('#pod-search', '');
    await settled(r.page);
    assert.equal(await shownCount(r.page), `显示 ${flat.length} / ${flat.length} 个 Pod`);
  });

  it('shows exactly the pods carrying a clicked finding, combined with level and search', async () => {
    const cases = [
      // rule, level button, search text
      ['cpu_near_limit', null, ''],
      ['config.no_metaspace_max', null, ''],
      ['config.no_metaspace_max', '危险', ''],
      ['abnormal_restart', '警告', 'shop'],
    ];
    const levels = { 危险: 'danger', 警告: 'warning' };
    for (const [tag, levelLabel, q] of cases) {
      await levelButton(levelLabel || '全部').click();
      await r.page.fill('#pod-search', q);
      await tagButton(tag).click();
      await settled(r.page);
      const expected = flat.filter((f) => codesOf(f).includes(tag) && (!levelLabel || f.diag_level === levels[levelLabel]) &&
        (f.pod_name.includes(q) || f.namespace.includes(q)));
      assert.ok(expected.length > 0, tag);
      assert.deepEqual(await shownPods(r.page), names(expected), `${tag} ${levelLabel} ${q}`);
      assert.equal(await shownCount(r.page), `显示 ${expected.length} / ${flat.length} 个 Pod`);
      assert.equal(await tagButton(tag).getAttribute('aria-pressed'), 'true');
      // a second click clears the finding filter
      await tagButton(tag).click();
      await settled(r.page);
      assert.equal(await tagButton(tag).getAttribute('aria-pressed'), 'false');
    }
    await levelButton('全部').click();
    await r.page.fill('#pod-search', '');
    await settled(r.page);
    assert.deepEqual(r.errors, []);
  });
});

describe('address fragment', () => {
  it('restores level, finding and search from the address on load and on reload', async () => {
    const r = await openFleet();
    try {
      const tag = 'oom_killed_restart';
      const cases = [
        [`level=danger&q=order`, (f) => f.diag_level === 'danger' && (f.pod_name.includes('order') || f.namespace.includes('order'))],
        [`tag=${tag}&q=cart`, (f) => codesOf(f).includes(tag) && f.pod_name.includes('cart')],
        ['level=warning&tag=config.no_metaspace_max',
          (f) => f.diag_level === 'warning' && codesOf(f).includes('config.no_metaspace_max')],
        ['sort=worst', () => true],
      ];
      const base = r.page.url().split('#')[0];
      for (const [fragment, keep] of cases) {
        await r.page.goto(`${base}#${fragment}`);
        await r.page.reload();
        await settled(r.page);
        const expected = flat.filter(keep);
        assert.ok(expected.length > 0, fragment);
        assert.deepEqual(await shownPods(r.page), names(expected), fragment);
        assert.equal(await shownCount(r.page), `显示 ${expected.length} / ${flat.length} 个 Pod`);
        const params = new URLSearchParams(fragment);
        assert.equal(await r.page.inputValue('#pod-search'), params.get('q') || '');
        const pressed = await r.page.locator('[aria-pressed="true"]').allTextContents();
        const level = { danger: '危险', warning: '警告' }[params.get('level')] || '全部';
        assert.ok(pressed.some((p) => p.startsWith(level + ' (')), `${fragment}: ${pressed}`);
        const pressedTags = await r.page.locator('.tag-btn[aria-pressed="true"]').evaluateAll((bs) => bs.map((b) => b.dataset.tag));
        assert.deepEqual(pressedTags, params.get('tag') ? [params.get('tag')] : [], fragment);
        assert.equal(new URL(r.page.url()).hash, '#' + fragment);
      }
      // a view changed by clicking is the one a reload brings back
      await r.page.locator('#sort-worst').click();
      await r.page.locator('#level-filters .level-btn', { hasText: '正常' }).click();
      await r.page.fill('#pod-search', 'pay');
      await settled(r.page);
      assert.equal(new URL(r.page.url()).hash, '#level=success&q=pay');
      await r.page.reload();
      await settled(r.page);
      assert.deepEqual(await shownPods(r.page), names(flat.filter((f) => f.diag_level === 'success' &&
        (f.pod_name.includes('pay') || f.namespace.includes('pay')))));
      assert.deepEqual(r.errors, []);
    } finally {
      await r.close();
    }
  });
});

describe('compact rows', () => {
  it('keeps every row within 90 px at 1400 px and the findings to two lines with a "+N"', async () => {
    const r = await openFleet({ width: 1400, height: 900 });
    try {
      const rows = await r.page.locator('tr.pod-row').evaluateAll((trs) => trs.map((tr) => {
        const cell = tr.cells[0];
        const b = cell.querySelector('.badge');
        const tags = [...b.querySelectorAll('.tag')].filter((t) => t.textContent !== '');
        const shown = tags.filter((t) => t.offsetParent !== null);
        const more = b.getAttribute('data-more');
        return {
          name: tr.querySelector('.pod-name').textContent, height: tr.getBoundingClientRect().height,
          title: cell.title, text: b.textContent, pill: cell.querySelector('.level-pill').textContent,
          tags: tags.length, shown: shown.length, lines: new Set(shown.map((t) => t.offsetTop)).size,
          more, moreText: more === null ? 'none' : getComputedStyle(b, '::after').content,
          moreInside: b.scrollHeight <= b.clientHeight + 1,
        };
      }));
      assert.equal(rows.length, flat.length);
      const byName = new Map(flat.map((f) => [f.pod_name, f]));
      let folded = 0;
      for (const row of rows) {
        const f = byName.get(row.name);
        assert.ok(row.height <= 90, `${row.name}: ${row.height}px`);
        assert.equal(row.title, f.diag_msg);
        assert.equal(row.text, f.diag_msg);
        assert.equal(row.pill, { danger: '危险', warning: '警告', success: '正常' }[f.diag_level]);
        assert.ok(row.lines <= 2, `${row.name}: ${row.lines} lines`);
        assert.equal(row.shown + Number(row.more || 0), row.tags, row.name);
        if (row.more !== null) {
          folded++;
          assert.equal(row.moreText, `"+${row.more}"`);
          assert.ok(row.moreInside, `${row.name}: "+N" on a third line`);
        }
      }
      // the fleet holds pods with more findings than two lines take at this width
      assert.ok(folded > 10, String(folded));
      await r.page.screenshot({ path: H.artifactPath('fleet-first-screen.png') });
    } finally {
      await r.close();
    }
  });

  it('fits the findings again when the window gets wider', async () => {
    const r = await openFleet({ width: 1400, height: 900 });
    try {
      const more = () => r.page.locator('tr.pod-row .badge[data-more]').count();
      const narrow = await more();
      await r.page.setViewportSize({ width: 2400, height: 900 });
      await r.page.waitForFunction((n) => document.querySelectorAll('tr.pod-row .badge[data-more]').length < n, narrow);
      assert.ok(await more() < narrow);
    } finally {
      await r.close();
    }
  });
});

describe('rows built as they come into view', () => {
  // more shown pods than the page builds ahead of time
  const big = fleetReport({ nodes: 30, pods: 5000, seed: 5 });
  const bigText = R.dataJs(big);
  const bigFlat = big.flat_metrics;

  it('counts pods, not built rows, and builds the rows of a card when it is scrolled to', async () => {
    const r = await H.openReport(browser, { text: bigText }, { viewport: { width: 1400, height: 900 } });
    try {
      await settled(r.page);
      const built = () => r.page.locator('tr.pod-row').count();
      assert.equal(await shownCount(r.page), `显示 5000 / 5000 个 Pod`);
      assert.ok(await built() < 300, String(await built()));
      const shownLevel = bigFlat.filter((f) => f.diag_level === 'success');
      assert.ok(shownLevel.length > 2000, 'more than the page builds ahead');
      await r.page.locator('#level-filters .level-btn', { hasText: '正常' }).click();
      await settled(r.page);
      assert.equal(await shownCount(r.page), `显示 ${shownLevel.length} / 5000 个 Pod`);
      const shownLevelNames = new Set(shownLevel.map((f) => f.pod_name));
      const builtNow = await shownPods(r.page);
      assert.ok(builtNow.length > 0 && builtNow.length < shownLevel.length, `${builtNow.length} of ${shownLevel.length}`);
      assert.ok(builtNow.every((n) => shownLevelNames.has(n)));
      // scrolling down two screens at a time to the end builds every shown row on the way
      await r.page.evaluate(async () => {
        for (let i = 0; i < 2000; i++) {
          const before = document.documentElement.scrollHeight;
          window.scrollBy(0, 2 * window.innerHeight);
          await new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(res)));
          if (window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 2 &&
              document.documentElement.scrollHeight === before) break;
        }
      });
      await r.page.waitForFunction((n) => document.querySelectorAll('tr.pod-row').length === n, shownLevel.length);
      assert.deepEqual(await shownPods(r.page), names(shownLevel));
      const lastNode = shownLevel.map((f) => f.node_name).sort().pop();
      const lastPod = shownLevel.filter((f) => f.node_name === lastNode).map((f) => f.pod_name).sort().pop();
      await H.openDetail(r.page, lastPod);
      assert.equal(await r.page.textContent('#m-pod-name'), lastPod);
      assert.deepEqual(r.errors, []);
    } finally {
      await r.close();
    }
  });
});

describe('report text in the summary and the address', () => {
  it('shows findings and a fragment from the address only as text', async () => {
    const r = await H.openReport(browser, 'hostile.data.js');
    try {
      await settled(r.page);
      const tags = await r.page.locator('#tag-filters .tag-btn').allTextContents();
      assert.deepEqual(tags.sort(), ['<img src=x onerror=window.__pwned=11> (1)', "it's broken (1)"]);
      assert.deepEqual(await r.page.locator('#config-filters .tag-btn').allTextContents(), ['<svg onload=window.__pwned=16> (1)']);
      const base = r.page.url().split('#')[0];
      const q = '<img src=x onerror=window.__pwned=20>';
      const tag = '"><svg onload=window.__pwned=21>';
      await r.page.goto(`${base}#q=${encodeURIComponent(q)}&tag=${encodeURIComponent(tag)}`);
      await r.page.reload();
      await settled(r.page);
      assert.equal(await r.page.inputValue('#pod-search'), q);
      assert.equal(await r.page.locator('#tag-filters .tag-btn[aria-pressed="true"]').textContent(), `${tag} (0)`);
      assert.equal(await shownCount(r.page), '显示 0 / 2 个 Pod');
      assert.equal(await r.page.evaluate(() => window.__pwned), undefined);
      assert.equal(await r.page.locator('img, svg:not(.spark)').count(), 0);
      assert.deepEqual(r.errors, []);
    } finally {
      await r.close();
    }
  });
});

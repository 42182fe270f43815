// The page `pelorin diff` writes (diff.html in the newer report directory),
// made by the built program from the comparison fixtures and opened from
// file:// as an operator does: one file, no network, every text literal.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const H = require('./harness');
const { need } = require('./need');

const BINARY = process.env.PELORIN_BINARY || '';
need(BINARY && fs.existsSync(BINARY) ? [] : ['the built pelorin (PELORIN_BINARY)'], 'diff_page');
const FIXTURES = path.resolve(__dirname, '../fixtures/compare');

/// Copies the fixture reports `older` and `newer` into a fresh directory,
/// optionally rewrites the newer metrics.json with `edit`, runs
/// "pelorin diff older newer" there and returns the directory.
function diffOf(older, newer, edit) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelorin-diff-page-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  for (const name of [older, newer]) {
    fs.mkdirSync(path.join(dir, name), { recursive: true });
    fs.copyFileSync(path.join(FIXTURES, name, 'metrics.json'), path.join(dir, name, 'metrics.json'));
  }
  if (edit) {
    const file = path.join(dir, newer, 'metrics.json');
    fs.writeFileSync(file, JSON.stringify(edit(JSON.parse(fs.readFileSync(file, 'utf8')))));
  }
  execFileSync(BINARY, ['diff', older, newer], { cwd: dir, stdio: ['ignore', 'ignore', 'inherit'] });
  return path.join(dir, newer);
}

async function open(browser, reportDir) {
  const page = await browser.context.newPage();
  const seen = { errors: [], requests: [], dialogs: [] };
  page.on('pageerror', (e) => seen.errors.push(String(e)));
  page.on('request', (r) => seen.requests.push(r.url()));
  page.on('dialog', (d) => { seen.dialogs.push(d.message()); d.dismiss().catch(() => {}); });
  const url = 'file://' + path.join(reportDir, 'diff.html');
  await page.goto(url);
  return { page, seen, url };
}

/// The visible rows of a table body, each as its cells' texts.
function rows(page, bodyId) {
  return page.locator(`#${bodyId} tr:not(.filtered)`).evaluateAll((trs) =>
    trs.map((tr) => [...tr.cells].map((td) => td.textContent)));
}

let browser;
before(async () => { browser = await H.launchBrowser(); });
after(async () => { if (browser) await browser.close(); });

describe('diff of two current reports', () => {
  let v;
  before(async () => { v = await open(browser, diffOf('before', 'after')); });
  after(async () => { if (v) await v.page.close(); });

  it('is one file that asks for nothing else', async () => {
    assert.deepEqual(v.seen.requests, [v.url]);
    assert.deepEqual(v.seen.errors, []);
    assert.equal(await v.page.title(), 'Pelorin 报告对比');
    assert.equal(await v.page.textContent('#old-dir'), 'before');
    assert.equal(await v.page.textContent('#new-stamp'), '(v1.1.3, 20261217_103000)');
  });

  it('counts each kind of change', async () => {
    const chips = await v.page.locator('#summary .chip').allTextContents();
    assert.deepEqual(chips, ['新增 2', '消失 1', '级别变化 3', '发现变化 5', '指标变化 4']);
    assert.equal(await v.page.isHidden('#nothing'), true);
    assert.equal(await v.page.isHidden('#sec-unknown'), true);
  });

  it('lists the findings that came and went, by code', async () => {
    assert.deepEqual(await rows(v.page, 'findings'), [
      ['消失', '节点 node-a', 'node.os_error', 'danger → -', '底层OS报错'],
      ['消失', 'Pod shop/api-1', 'deadlock', 'danger → -', '发现死锁'],
      ['消失', 'Pod shop/web-2', 'old_gen_high', 'warning → -', '老年代告急'],
      ['新增', 'Pod shop/web-2', 'frequent_full_gc', '- → danger', '频繁FGC'],
      ['新增', 'Pod shop/web-2', 'abnormal_restart', '- → warning', '异常重启'],
    ]);
    const gone = v.page.locator('#findings tr').nth(1).locator('td').first();
    assert.equal(await gone.getAttribute('class'), 'ch-gone');
  });

  it('lists records and figures', async () => {
    assert.deepEqual(await rows(v.page, 'appeared'), [
      ['节点 node-c', 'node-c', 'success', ''],
      ['Pod shop/new-4', 'node-a', 'warning', 'cpu_throttled'],
    ]);
    assert.deepEqual(await rows(v.page, 'vanished'), [['Pod shop/gone-3', 'node-a', 'success', '']]);
    assert.deepEqual((await rows(v.page, 'figures'))[0], ['Pod shop/web-2', 'GC 耗时占比 (%)', '3', '27', '+24']);
    assert.deepEqual((await rows(v.page, 'figures'))[3], ['Pod shop/web-2', '老年代占用 (%)', '85', '70', '-15']);
  });

  it('filters every table by the text typed', async () => {
    await v.page.fill('#filter', 'deadlock');
    assert.deepEqual((await rows(v.page, 'findings')).map((r) => r[2]), ['deadlock']);
    assert.deepEqual(await rows(v.page, 'figures'), []);
    await v.page.fill('#filter', '');
    assert.equal((await rows(v.page, 'findings')).length, 5);
  });

  it('has a screenshot for review', async () => {
    await v.page.screenshot({ path: H.artifactPath('diff-page.png'), fullPage: true });
  });
});

describe('diff against a report of an older version', () => {
  let v;
  before(async () => { v = await open(browser, diffOf('old_version', 'after')); });
  after(async () => { if (v) await v.page.close(); });

  it('shows what the older report lacks as unknown, not as a change', async () => {
    assert.deepEqual(v.seen.errors, []);
    assert.equal(await v.page.isHidden('#sec-findings'), true);
    const unknown = await rows(v.page, 'unknown');
    assert.deepEqual(unknown.slice(0, 3).map((r) => r.slice(0, 2)), [
      ['节点 node-a', 'findings'], ['Pod shop/api-1', 'findings'], ['Pod shop/web-2', 'findings']]);
    assert.deepEqual(unknown[3], ['Pod shop/api-1', 'GC 耗时占比 (%)', '未知', '1.5']);
  });
});

describe('diff of a report with itself, holding hostile texts', () => {
  const X = '</script><img src=x onerror=window.__pwned=1>';
  let v;
  before(async () => {
    v = await open(browser, diffOf('after', 'before', (m) => {
      m.nodes['node-a'].pods['api-1'].findings[0].message = X;
      m.nodes['node-a'].pods['web-2'].name = X;
      return m;
    }));
  });
  after(async () => { if (v) await v.page.close(); });

  it('shows them literally and runs nothing', async () => {
    assert.deepEqual(v.seen.errors, []);
    assert.deepEqual(v.seen.dialogs, []);
    const state = await v.page.evaluate(() => ({
      pwned: window.__pwned, imgs: document.querySelectorAll('img').length, scripts: document.scripts.length,
    }));
    assert.deepEqual(state, { pwned: undefined, imgs: 0, scripts: 2 });
    const messages = (await rows(v.page, 'findings')).map((r) => r[4]);
    assert.ok(messages.includes(X), JSON.stringify(messages));
    const names = (await rows(v.page, 'appeared')).map((r) => r[0]);
    assert.ok(names.includes('Pod shop/' + X), JSON.stringify(names));
  });
});

describe('diff with no change', () => {
  let v;
  before(async () => { v = await open(browser, diffOf('before', 'after', () =>
    JSON.parse(fs.readFileSync(path.join(FIXTURES, 'before', 'metrics.json'), 'utf8')))); });
  after(async () => { if (v) await v.page.close(); });

  it('says so and shows no table', async () => {
    assert.equal(await v.page.isVisible('#nothing'), true);
    assert.equal(await v.page.locator('section:not([hidden])').count(), 0);
  });
});

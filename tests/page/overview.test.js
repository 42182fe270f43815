// The overview: document frame, header, node cards with their three bars, the
// pod tables and the bar functions that the detail view shares.
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const H = require('./harness');

let browser;
before(async () => { browser = await H.launchBrowser(); });
after(async () => { if (browser) await browser.close(); });

describe('page file', () => {
  const text = fs.readFileSync(H.PAGE_HTML, 'utf8');

  it('begins with a line feed and the document type and ends with a line feed', () => {
    assert.ok(text.startsWith('\n<!DOCTYPE html>\n'), JSON.stringify(text.slice(0, 30)));
    assert.ok(text.endsWith('</html>\n'), JSON.stringify(text.slice(-20)));
  });

  it('names no outside resource except data.js and the snapshot links', () => {
    const refs = [...text.matchAll(/<[a-z]+\s[^>]*\b(?:src|href)\s*=\s*["']?([^"'\s>]+)/gi)].map((m) => m[1]);
    // the one other reference is the snapshot link, filled from a checked raw/ path
    assert.deepEqual(refs, ['data.js', '${href}']);
    assert.doesNotMatch(text, /@import|url\(|https?:\/\/(?!www\.w3\.org\/2000\/svg)/);
  });
});

describe('page colours', () => {
  const source = (name) => fs.readFileSync(path.join(__dirname, '../../src/report/page', name), 'utf8');
  const css = source('page.css');
  const js = source('page.js');
  const COLOUR = /#[0-9a-f]{3,8}\b|(?:rgb|hsl)a?\(/gi;
  const ROOT = /:root\{([^}]*)\}/;

  it('are written once each, as custom properties of :root, and nowhere else in the sources', () => {
    const values = [...css.match(ROOT)[1].matchAll(/--[\w-]+:([^;]+);/g)].map((m) => m[1].trim().toLowerCase());
    assert.ok(values.length > 10, String(values.length));
    assert.deepEqual(values.filter((v, i) => values.indexOf(v) !== i), []);
    assert.deepEqual(css.replace(ROOT, '').match(COLOUR), null);
    for (const name of ['page.js', 'index.html']) assert.deepEqual(source(name).match(COLOUR), null, name);
  });

  it('are only named where the style sheet defines them', () => {
    const defined = new Set([...css.matchAll(/(--[\w-]+):/g)].map((m) => m[1]));
    const used = [...(css + js).matchAll(/var\((--[\w-]+)\)/g)].map((m) => m[1])
      .concat([...js.matchAll(/cssColor\('([\w-]+)'\)/g)].map((m) => '--' + m[1]));
    assert.ok(used.length > 50, String(used.length));
    assert.deepEqual(used.filter((n) => !defined.has(n)), []);
  });
});

describe('overview', () => {
  let report;
  let page;
  before(async () => {
    report = await H.openReport(browser, 'cluster.data.js');
    page = report.page;
  });
  after(async () => {
    if (report) await report.close();
  });

  const bars = (cardName) => page.locator('.node-card').filter({ hasText: cardName }).locator('.node-bars > .bar');
  const cell = (row, i) => row.locator('td').nth(i);

  it('loads with no script error and requests only the page and data.js', () => {
    assert.deepEqual(report.errors, []);
    assert.deepEqual(report.requests.map((u) => u.split('/').pop()), ['index.html', 'data.js']);
  });

  it('fills the header and shows the Prometheus pill when enabled', async () => {
    assert.equal(await page.title(), 'Pelorin');
    assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN');
    assert.equal(await page.textContent('#script-version'), 'v1.4.0 (build 20261216, commit 3f2a9c1)');
    // the run's stamp as a date and time, the elapsed time to a tenth of a second
    assert.equal(await page.textContent('#processed-at'), '2026-12-16 09:30:00');
    assert.equal(await page.textContent('#time-cost'), '17.2s');
    assert.equal(await page.locator('.header-meta').textContent(),
      '版本: v1.4.0 (build 20261216, commit 3f2a9c1) | 处理时间: 2026-12-16 09:30:00 | 诊断耗时: 17.2s');
    assert.ok(await page.isVisible('#prom-badge'));
    assert.equal(await page.textContent('#prom-badge'), 'Prometheus 已连接');
  });

  it('shows one card per node in name order, a node without pods with an empty table', async () => {
    assert.deepEqual(await page.locator('.node-name').allTextContents(),
      ['🖥️ node-a', '🖥️ node-b', '🖥️ node-c']);
    const cardC = page.locator('.node-card').nth(2);
    assert.equal(await cardC.locator('tbody tr').count(), 0);
    assert.equal(await cardC.locator('thead th').count(), 8);
  });

  it('draws the node bars for CPU cores, memory and disk', async () => {
    const [cpu, mem, disk] = await Promise.all([0, 1, 2].map(async (i) => H.readBar(bars('node-a').nth(i))));
    assert.equal(cpu.left, '2核');
    assert.equal(cpu.right, '50.0%');
    assert.equal(cpu.sub, 'Capacity: 4核 | 剩余: 2核');
    assert.equal(cpu.color, H.RGB.success);
    assert.ok(Math.abs(cpu.fill - 0.5) < 0.01, String(cpu.fill));
    assert.deepEqual([mem.left, mem.right, mem.sub, mem.color],
      ['12000MB', '75.0%', 'Capacity: 16000MB | 剩余: 4000MB', H.RGB.warning]);
    assert.deepEqual([disk.left, disk.right, disk.sub, disk.color],
      ['96%', '95.5%', 'Capacity: 100% | 剩余: 5%', H.RGB.danger]);
    const box = await bars('node-a').nth(0).boundingBox();
    assert.equal(Math.round(box.width), 180);
  });

  it('gives the node card badge the node level and message', async () => {
    const b = page.locator('.node-card').first().locator('.node-title .badge');
    assert.equal(await b.textContent(), '节点内存偏高');
    assert.equal(await b.getAttribute('class'), 'badge warning');
  });

  it('lists the pod table heads with their widths', async () => {
    const card = page.locator('.node-card').first();
    assert.deepEqual(await card.locator('thead th').allTextContents(), ['诊断结论', 'Pod 名称 / 命名空间', '状态 / 重启',
      'CPU 占用 (Max/Lim)', '内存 占用 (Max/Lim)', '磁盘空间', 'JVM 简报', '操作']);
    const widths = await card.locator('col').evaluateAll((cols) => cols.map((c) => c.style.width));
    assert.deepEqual(widths, ['10%', '20%', '10%', '14%', '14%', '12%', '14%', '6%']);
  });

  it('lists the pods of a node in name order with name, namespace and badge', async () => {
    const card = page.locator('.node-card').first();
    assert.deepEqual(await card.locator('.pod-name').allTextContents(), ['edge-gw-5c', 'order-svc-7d9f', 'pay-api-0']);
    const row = await H.podRow(page, 'order-svc-7d9f');
    assert.equal(await row.locator('.cell-sub').first().textContent(), 'shop');
    const b = cell(row, 0).locator('.badge');
    assert.equal(await b.getAttribute('class'), 'badge danger');
    assert.equal(await b.textContent(), '内存逼近上限 | 发生重启 | Full GC 增长 | 发现死锁 | 泄漏嫌疑');
    assert.equal(await cell(row, 7).textContent(), '详情 ➔');
  });

  it('shows restarts in bold danger colour with the reason, and "0 次" otherwise', async () => {
    const order = cell(await H.podRow(page, 'order-svc-7d9f'), 2);
    assert.equal(await order.locator('.restart-hot').textContent(), '3 次');
    assert.equal(await order.locator('.restart-hot').evaluate((e) => getComputedStyle(e).color), H.RGB.danger);
    assert.equal(await order.locator('.cell-sub').textContent(), 'OOMKilled');
    assert.equal(await cell(await H.podRow(page, 'pay-api-0'), 2).textContent(), '0 次');
  });

  it('draws a pod without memory limit as "无限制" with an empty track', async () => {
    const mem = await H.readBar(cell(await H.podRow(page, 'pay-api-0'), 4).locator('.bar'));
    assert.deepEqual([mem.left, mem.right, mem.sub, mem.fill], ['320Mi', '无限制', 'Limit: 无限制', 0]);
  });

  it('colours pod bars by the 90 / 70 rule and caps the fill at full width', async () => {
    const cases = [
      // pod, column, left, right, colour, fill
      ['order-svc-7d9f', 3, '950m', '95.0%', H.RGB.danger, 0.95],
      ['pay-api-0', 3, '1200m', '120.0%', H.RGB.danger, 1],
      ['edge-gw-5c', 3, '900m', '90.0%', H.RGB.warning, 0.9],
      ['edge-gw-5c', 4, '717Mi', '70.0%', H.RGB.success, 0.7],
      ['edge-gw-5c', 5, '70%', '70.0%', H.RGB.success, 0.7],
    ];
    for (const [pod, col, left, right, color, fill] of cases) {
      const bar = await H.readBar(cell(await H.podRow(page, pod), col).locator('.bar'));
      assert.deepEqual([bar.left, bar.right, bar.color, bar.leftColor], [left, right, color, color], `${pod} column ${col}`);
      assert.ok(Math.abs(bar.fill - fill) < 0.01, `${pod} column ${col} fill ${bar.fill}`);
    }
    const cpu = await H.readBar(cell(await H.podRow(page, 'pay-api-0'), 3).locator('.bar'));
    assert.equal(cpu.sub, 'Limit: 1000m | 剩余: 0m');
  });

  it('writes the JVM brief for diagnosed, configured-only and non-Java pods', async () => {
    const brief = async (pod) => (await cell(await H.podRow(page, pod), 6).locator('div, span').evaluateAll(
      (els) => els.filter((e) => !e.querySelector('div')).map((e) => e.textContent)));
    assert.deepEqual(await brief('order-svc-7d9f'), ['YGC: +48 | FGC: +2', 'OldGen: 93.5% | Meta: 78.2%',
      'GC 耗时: 6.8%', '配置: Xms 1536 | Xmx 1800 | MetaMax 256 Mi']);
    // a JVM that answered the probe but gave no figures says so
    assert.deepEqual(await brief('edge-gw-5c'), ['JVM 数据未采到', '已解析JVM配置', '来源: args | Xmx 1024 Mi']);
    assert.deepEqual(await brief('pay-api-0'), ['非 Java']);
  });

  it('highlights a row under the pointer', async () => {
    const row = await H.podRow(page, 'pay-api-0');
    await row.hover();
    assert.equal(await row.evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(241, 245, 249)');
    assert.equal(await row.evaluate((e) => getComputedStyle(e).cursor), 'pointer');
  });
});

describe('bar functions', () => {
  let report;
  before(async () => {
    report = await H.openReport(browser, 'cluster.data.js');
  });
  after(async () => {
    if (report) await report.close();
  });

  // Builds a bar in the page, measures it like readBar and removes it again.
  async function bar(fn, args) {
    return report.page.evaluate(([fnName, a]) => {
      const holder = document.createElement('div');
      holder.innerHTML = String(window[fnName](...a));
      const el = holder.firstElementChild;
      el.style.width = '200px';
      document.body.appendChild(el);
      const spans = el.querySelectorAll('.bar-label > span');
      const fill = el.querySelector('.bar-fill');
      const r = {
        left: spans[0].textContent, right: spans[1].textContent, sub: el.querySelector('.bar-sub').textContent,
        color: getComputedStyle(fill).backgroundColor,
        fill: fill.getBoundingClientRect().width / el.querySelector('.bar-track').getBoundingClientRect().width,
      };
      el.remove();
      return r;
    }, [fn, args]);
  }

  it('renderBar applies the boundaries and the limit fallbacks', async () => {
    const cases = [
      // args, left, right, sub, colour, fill
      [[90, 100, 'm', false], '90m', '90.0%', 'Limit: 100m | 剩余: 10m', H.RGB.warning, 0.9],
      [[90.04, 100, 'm', false], '90m', '90.0%', 'Limit: 100m | 剩余: 10m', H.RGB.danger, 0.9],
      [[70, 100, 'Mi', false], '70Mi', '70.0%', 'Limit: 100Mi | 剩余: 30Mi', H.RGB.success, 0.7],
      [[70.04, 100, 'Mi', false], '70Mi', '70.0%', 'Limit: 100Mi | 剩余: 30Mi', H.RGB.warning, 0.7],
      [[3, 4, '核', true], '3核', '75.0%', 'Capacity: 4核 | 剩余: 1核', H.RGB.warning, 0.75],
      [[250, 200, 'm', false], '250m', '125.0%', 'Limit: 200m | 剩余: 0m', H.RGB.danger, 1],
      [[512.6, 0, 'Mi', false], '513Mi', '无限制', 'Limit: 无限制', H.RGB.track, 0],
      [[1, -5, 'm', false], '1m', '无限制', 'Limit: 无限制', H.RGB.track, 0],
      [[1, null, '核', true], '1核', '无限制', 'Capacity: 无限制', H.RGB.track, 0],
      [[null, 100, '%', false], '0%', '0.0%', 'Limit: 100% | 剩余: 100%', H.RGB.success, 0],
    ];
    for (const [args, left, right, sub, color, fill] of cases) {
      const b = await bar('renderBar', args);
      assert.deepEqual([b.left, b.right, b.sub, b.color], [left, right, sub, color], JSON.stringify(args));
      assert.ok(Math.abs(b.fill - fill) < 0.01, `${JSON.stringify(args)} fill ${b.fill}`);
    }
  });

  it('renderPercentBar clamps bad percentages and drops an empty remainder', async () => {
    const cases = [
      [[95, 'A(1Mi)/B(2Mi)', '2Mi', '1Mi'], 'A(1Mi)/B(2Mi)', '95.0%', '总量/上限: 2Mi | 剩余: 1Mi', H.RGB.danger, 0.95],
      [[150, 'x', '100%', '0%'], 'x', '150.0%', '总量/上限: 100% | 剩余: 0%', H.RGB.danger, 1],
      [[-3, 'x', '无限制MB', ''], 'x', '0.0%', '总量/上限: 无限制MB', H.RGB.success, 0],
      [[NaN, 'x', 't', ''], 'x', '0.0%', '总量/上限: t', H.RGB.success, 0],
      [[Infinity, 'x', 't', 'r'], 'x', '0.0%', '总量/上限: t | 剩余: r', H.RGB.success, 0],
      [[71, 'x', 't', 'r'], 'x', '71.0%', '总量/上限: t | 剩余: r', H.RGB.warning, 0.71],
    ];
    for (const [args, left, right, sub, color, fill] of cases) {
      const b = await bar('renderPercentBar', args);
      assert.deepEqual([b.left, b.right, b.sub, b.color], [left, right, sub, color], JSON.stringify(args));
      assert.ok(Math.abs(b.fill - fill) < 0.01, `${JSON.stringify(args)} fill ${b.fill}`);
    }
  });

  it('renderPercentBar shows its labels as text', async () => {
    const b = await bar('renderPercentBar', [10, '<b>x</b>', '<i>t</i>', '&amp;']);
    assert.deepEqual([b.left, b.sub], ['<b>x</b>', '总量/上限: <i>t</i> | 剩余: &amp;']);
  });

  it('buildRatioLabel joins the two sides without spaces', async () => {
    assert.equal(await report.page.evaluate(() => buildRatioLabel('Xms', '512', 'Mi', 'Request', '1024', 'Mi')),
      'Xms(512Mi)/Request(1024Mi)');
  });
});

describe('sparse and missing data', () => {
  it('orders integer-like node and pod names by bytes and tolerates null fields', async () => {
    const r = await H.openReport(browser, 'sparse.data.js');
    try {
      assert.deepEqual(r.errors, []);
      assert.deepEqual(await r.page.locator('.node-name').allTextContents(), ['🖥️ 10', '🖥️ 9', '🖥️ b']);
      assert.deepEqual(await r.page.locator('.pod-name').allTextContents(), ['10', '7']);
      const nodeB = r.page.locator('.node-card').nth(2).locator('.node-bars > .bar');
      const cpu = await H.readBar(nodeB.nth(0));
      assert.deepEqual([cpu.left, cpu.right, cpu.sub], ['0核', '无限制', 'Capacity: 无限制']);
      assert.equal(await r.page.locator('.node-card').nth(0).locator('tbody tr').count(), 0);
      assert.equal(await r.page.isVisible('#prom-badge'), false);
      // a pod whose level is empty gets a plain badge
      const row = await H.podRow(r.page, '7');
      assert.equal(await row.locator('.badge').getAttribute('class'), 'badge');
    } finally {
      await r.close();
    }
  });

  const frameCases = [
    ['no data.js', null],
    ['a data.js without reportData', { text: 'const somethingElse = {};\n' }],
    ['a data.js cut after the equals sign', { text: 'const reportData = ;\n' }],
  ];
  for (const [name, data] of frameCases) {
    it(`shows only the frame for ${name}`, async () => {
      const r = await H.openReport(browser, data);
      try {
        // the only tolerated error is the broken data.js itself
        assert.deepEqual(r.errors.filter((e) => !/SyntaxError/.test(e)), []);
        assert.equal(await r.page.locator('.header-meta').textContent(), '版本:  | 处理时间:  | 诊断耗时: ');
        assert.equal(await r.page.textContent('.brand'), '🚀 PelorinPrometheus 已连接');
        assert.equal(await r.page.isVisible('#prom-badge'), false);
        assert.equal(await r.page.locator('#nodes-container > *').count(), 0);
        assert.equal(await r.page.isVisible('#modal'), false);
      } finally {
        await r.close();
      }
    });
  }
});

describe('large reports', () => {
  // 40 nodes of 12 pods: more rows than the first slice, so later cards fill in after the load.
  const R = require('./fixtures/records');
  const nodes = [];
  for (let n = 0; n < 40; n++) {
    const pods = [];
    for (let p = 0; p < 12; p++) {
      pods.push(R.pod({ name: `pod-${String(n).padStart(2, '0')}-${String(p).padStart(2, '0')}`, cpu_lim: 1000, cpu_max: p * 10 }));
    }
    nodes.push(R.node({ name: `node-${String(n).padStart(2, '0')}`, cpu_capacity: 4, pods: R.byName(pods) }));
  }
  const text = R.dataJs(R.report({ nodes: R.byName(nodes) }));

  it('fills every pod table after the first slice and opens rows of late cards', async () => {
    const r = await H.openReport(browser, { text });
    try {
      assert.equal(await r.page.locator('.node-card').count(), 40);
      await r.page.waitForFunction(() => performance.getEntriesByName('pelorin-rows-complete').length > 0);
      const counts = await r.page.locator('.node-card tbody').evaluateAll((tbs) => tbs.map((tb) => tb.rows.length));
      assert.deepEqual(counts, Array(40).fill(12));
      assert.deepEqual(await r.page.locator('.node-card').last().locator('.pod-name').allTextContents(),
        Array.from({ length: 12 }, (_, p) => `pod-39-${String(p).padStart(2, '0')}`));
      const row = await H.podRow(r.page, 'pod-37-05');
      await row.click();
      assert.equal(await r.page.textContent('#m-pod-name'), 'pod-37-05');
      assert.equal((await H.readBar(H.metricBox(r.page.locator('#m-body'), 'CPU 使用率 (m)').locator('.bar'))).left, '50m');
      assert.deepEqual(r.errors, []);
    } finally {
      await r.close();
    }
  });
});

describe('same-named pods on one node', () => {
  const R = require('./fixtures/records');
  // Pods of one name in two namespaces are stored under "NAMESPACE/NAME".
  const pods = {
    'billing/db-0': R.pod({ name: 'db-0', namespace: 'billing', mem_lim: 1024, mem_max: 200 }),
    'ledger/db-0': R.pod({ name: 'db-0', namespace: 'ledger', mem_lim: 768, mem_max: 100 }),
    web: R.pod({ name: 'web', namespace: 'billing' }),
  };
  const text = R.dataJs(R.report({ nodes: R.byName([R.node({ name: 'node-d', pods })]) }));

  it('shows a row for each, with its namespace and its own figures', async () => {
    const r = await H.openReport(browser, { text });
    try {
      assert.deepEqual(r.errors, []);
      const rows = r.page.locator('.node-card tbody tr');
      assert.deepEqual(await rows.locator('.pod-name').allTextContents(), ['db-0', 'db-0', 'web']);
      assert.deepEqual(await rows.locator('td:nth-child(2) .cell-sub').allTextContents(), ['billing', 'ledger', 'billing']);
      const memLeft = async (i) => (await H.readBar(rows.nth(i).locator('td').nth(4).locator('.bar'))).left;
      assert.deepEqual([await memLeft(0), await memLeft(1)], ['200Mi', '100Mi']);
    } finally {
      await r.close();
    }
  });
});

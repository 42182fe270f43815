// The page leads with what needs action, on a report of the README demo's
// cluster (fixtures/demo.data.js): the triage list, chips per rule, search
// over findings and threads, the state in the row, unscheduled pods, the
// detail view in triage order and figures that say what they measure.
'use strict';
const { describe, it, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const H = require('./harness');

const demoText = fs.readFileSync(path.join(__dirname, 'fixtures/demo.data.js'), 'utf8');
const demo = JSON.parse(demoText.slice('const reportData = '.length, demoText.lastIndexOf(';')));
const demoPods = Object.values(demo.nodes).flatMap((n) => Object.values(n.pods));
const RANK = { danger: 3, warning: 2, success: 1 };

let browser;
before(async () => { browser = await H.launchBrowser(); });
after(async () => { if (browser) await browser.close(); });

async function settled(page) {
  await page.waitForFunction(() => {
    const c = document.getElementById('nodes-container');
    return c.dataset.render && c.dataset.complete === c.dataset.render;
  });
}

async function triageLines(page) {
  return page.locator('#triage-list > li').evaluateAll((lis) => lis.map((li) => ({
    level: li.querySelector('.level-pill').className.replace('level-pill', '').trim(),
    pod: li.querySelector('.t-pod b').textContent,
    finding: li.querySelector('.t-finding').textContent,
    evidence: li.querySelector('.t-evidence').textContent,
    next: li.querySelector('.t-next').textContent,
    code: li.dataset.code,
    bottom: li.getBoundingClientRect().bottom,
  })));
}

async function shownPods(page) {
  return (await page.locator('tr.pod-row').evaluateAll((rows) => rows.filter((r) => r.offsetParent !== null)
    .map((r) => r.querySelector('.pod-name').textContent))).sort();
}

async function search(page, q) {
  await page.fill('#pod-search', q);
  await settled(page);
}

describe('triage list', () => {
  let r;
  before(async () => {
    r = await H.openReport(browser, 'demo.data.js', { viewport: { width: 1400, height: 900 } });
    await settled(r.page);
  });
  after(async () => { if (r) await r.close(); });

  it('leads the first screen with the deadlock and the OOMKilled crash loop, worst first', async () => {
    const lines = await triageLines(r.page);
    assert.deepEqual(lines.slice(0, 2).map((l) => [l.pod, l.code]),
      [['order-service-7d9f8c', 'deadlock'], ['report-batch-8e7f30', 'oom_killed_restart']]);
    for (let i = 1; i < lines.length; i++) assert.ok(RANK[lines[i - 1].level] >= RANK[lines[i].level], JSON.stringify(lines[i]));
    // the first lines fit the first screen
    for (const l of lines.slice(0, 6)) assert.ok(l.bottom <= 900, `${l.pod} at ${l.bottom}`);
    assert.match(lines[0].evidence, /order-writer ⇄ stock-writer @ Workload\.lambda\$deadlock\$0\(Workload\.java:92\)/);
    assert.match(lines[1].evidence, /重启 6 次，OOMKilled \(退出码 137\)，CrashLoopBackOff/);
    assert.notEqual(lines[0].next, lines[1].next);
  });

  it('has one line per symptom finding of pods and nodes and per unscheduled pod, no configuration', async () => {
    await r.page.click('#triage-more');
    const lines = await triageLines(r.page);
    const want = demoPods.flatMap((p) => p.findings.filter((f) => f.kind === 'symptom').map((f) => p.name + ' ' + f.code))
      .concat(Object.values(demo.nodes).flatMap((n) => n.findings.map((f) => n.name + ' ' + f.code)))
      .concat(demo.unscheduled_pods.map((u) => u.name + ' unscheduled'));
    assert.deepEqual(lines.map((l) => l.pod + ' ' + l.code).sort(), want.sort());
    assert.ok(!lines.some((l) => l.code.startsWith('config.')));
    assert.equal(await r.page.locator('#triage-more').isHidden(), true);
    // each line's evidence is said in a few words, with the figures of its finding
    const byPod = Object.fromEntries(lines.map((l) => [l.pod + ' ' + l.code, l.evidence]));
    assert.equal(byPod['price-engine-5c8b4d hot_thread'], 'price-calculator 占单核 38.6%');
    assert.equal(byPod['settlement-gc-7e1b90 frequent_full_gc'], '采样窗口内 Full GC +57 (阈值 1)');
    assert.equal(byPod['settlement-gc-7e1b90 gc_time_high'], 'GC 耗时占比 61.3% (阈值 20%)');
    assert.match(byPod['payment-gateway-6f4a21 blocked_threads'], /^3 个线程持续阻塞，等 <0x00000000ffe3c110>.*持有者 ledger-lock-holder$/);
    assert.equal(byPod['inventory-cache-9b2e17 leak_suspect'], '增长最多: java.util.HashMap$Node +12.6MB 等 2 类');
  });

  it('counts configuration hygiene apart, one entry per rule', async () => {
    const codes = new Set(demoPods.flatMap((p) => p.findings.filter((f) => f.kind === 'configuration').map((f) => f.code)));
    const names = await r.page.locator('#hygiene-list .hygiene-name').allTextContents();
    assert.equal(names.length, codes.size);
    assert.match(await r.page.textContent('#hygiene-count'), new RegExp('^' + codes.size + ' 类，涉及 \\d+ 个 Pod$'));
  });

  it('opens the pod\'s detail view at the clicked finding', async () => {
    const line = r.page.locator('#triage-list > li', { hasText: 'payment-gateway-6f4a21' });
    await line.click();
    await r.page.locator('#modal.open').waitFor();
    assert.equal(await r.page.textContent('#m-pod-name'), 'payment-gateway-6f4a21');
    const focused = r.page.locator('#m-body .finding-item.focused');
    assert.equal(await focused.count(), 1);
    assert.equal(await focused.getAttribute('data-finding'), 'blocked_threads');
    const inView = await focused.evaluate((el) => {
      const b = document.getElementById('m-body').getBoundingClientRect();
      const e = el.getBoundingClientRect();
      return e.top >= b.top && e.bottom <= b.bottom;
    });
    assert.ok(inView);
    await r.page.keyboard.press('Escape');
    assert.deepEqual(r.errors, []);
  });
});

describe('chips, search and order', () => {
  let r;
  before(async () => {
    r = await H.openReport(browser, 'demo.data.js', { viewport: { width: 1400, height: 900 } });
    await settled(r.page);
  });
  after(async () => { if (r) await r.close(); });
  afterEach(async () => {
    await r.page.evaluate(() => { location.hash = ''; });
    await search(r.page, '');
  });

  async function chips(row) {
    return r.page.locator(`#${row} .tag-btn`).evaluateAll((bs) => bs.map((b) => ({ key: b.dataset.tag, text: b.textContent })));
  }

  it('gives each configuration rule one chip named without figures, after the symptom chips', async () => {
    const config = await chips('config-filters');
    const codes = new Set(demoPods.flatMap((p) => p.findings.filter((f) => f.kind === 'configuration').map((f) => f.code)));
    assert.deepEqual(config.map((c) => c.key).sort(), [...codes].sort());
    for (const c of config) assert.doesNotMatch(c.text.replace(/ \(\d+\)$/, ''), /\d/, c.text);
    const symptoms = await chips('tag-filters');
    assert.ok(symptoms.length > 0);
    assert.ok(symptoms.every((c) => !c.key.startsWith('config.')));
    // danger symptoms lead
    assert.deepEqual(symptoms.slice(0, 3).map((c) => c.key), ['deadlock', 'oom_killed_restart', 'frequent_full_gc']);
  });

  it('counts each chip over the pods the other filters let through', async () => {
    const before = Object.fromEntries((await chips('config-filters')).map((c) => [c.key, c.text]));
    const all = demoPods.filter((p) => p.findings.some((f) => f.code === 'config.no_metaspace_max')).length;
    assert.match(before['config.no_metaspace_max'], new RegExp(`\\(${all}\\)$`));
    await search(r.page, 'trade');
    const trade = demoPods.filter((p) => p.namespace === 'trade' && p.findings.some((f) => f.code === 'config.no_metaspace_max')).length;
    const after = Object.fromEntries((await chips('config-filters')).map((c) => [c.key, c.text]));
    assert.match(after['config.no_metaspace_max'], new RegExp(`\\(${trade}\\)$`));
    assert.ok(trade < all);
    await r.page.click('#config-filters .tag-btn[data-tag="config.no_metaspace_max"]');
    await settled(r.page);
    assert.equal((await shownPods(r.page)).length, trade);
  });

  it('finds pods by finding text, rule name and thread name', async () => {
    const cases = [['死锁', ['order-service-7d9f8c']], ['price-calculator', ['price-engine-5c8b4d']],
      ['ledger-lock-holder', []], ['pay-worker-2', ['payment-gateway-6f4a21']], ['crashloopbackoff', ['ledger-writer-4c2f', 'report-batch-8e7f30']],
      ['元空间无上限', demoPods.filter((p) => p.findings.some((f) => f.code === 'config.no_metaspace_max')).map((p) => p.name).sort()]];
    for (const [q, want] of cases) {
      await search(r.page, q);
      assert.deepEqual(await shownPods(r.page), want, q);
    }
  });

  it('sorts pods and cards worst first on request, and back', async () => {
    const firstRows = () => r.page.locator('.node-card').evaluateAll((cards) => cards.map((c) => {
      const row = c.querySelector('tr.pod-row .pod-name');
      return c.querySelector('.node-name').textContent + ':' + (row ? row.textContent : '');
    }));
    const byName = await firstRows();
    await r.page.click('#sort-worst');
    await settled(r.page);
    assert.equal(await r.page.getAttribute('#sort-worst', 'aria-pressed'), 'true');
    const worst = await firstRows();
    assert.equal(worst[0], '🖥️ node-a:order-service-7d9f8c');
    assert.equal(worst[1], '🖥️ node-c:settlement-gc-7e1b90');
    assert.match(r.page.url(), /sort=worst/);
    await r.page.click('#sort-worst');
    await settled(r.page);
    assert.deepEqual(await firstRows(), byName);
  });
});

describe('rows and the detail view', () => {
  let r;
  before(async () => {
    r = await H.openReport(browser, 'demo.data.js', { viewport: { width: 1400, height: 900 } });
    await settled(r.page);
  });
  after(async () => { if (r) await r.close(); });
  afterEach(async () => {
    await r.page.keyboard.press('Escape');
    assert.deepEqual(r.errors, []);
  });

  it('shows the state in the row: phase, waiting reason, restarts with reason, a JVM not reached', async () => {
    const row = async (name) => (await H.podRow(r.page, name)).evaluate((tr) => ({
      state: [...tr.querySelectorAll('.state-chip')].map((c) => c.textContent),
      restarts: tr.querySelector('.restart-cell').textContent,
      jvm: tr.cells[6].textContent,
    }));
    assert.deepEqual((await row('search-indexer-0')).state, ['Pending', 'ContainerCreating']);
    const batch = await row('report-batch-8e7f30');
    assert.deepEqual(batch.state, ['CrashLoopBackOff']);
    assert.match(batch.restarts, /6 次OOMKilled$/);
    assert.match(batch.jvm, /^未连上 JVM/);
    assert.deepEqual((await row('db-0')).state, []);
  });

  it('lists the unscheduled pods with the scheduler\'s reason', async () => {
    const cells = await r.page.locator('#unscheduled tbody td').allTextContents();
    assert.deepEqual(cells.slice(0, 3), ['shop', 'analytics-job-unscheduled', 'Unschedulable']);
    assert.match(cells[3], /Insufficient memory/);
  });

  it('puts findings with evidence first, then JVM figures, configuration and node context', async () => {
    const body = await H.openDetail(r.page, 'order-service-7d9f8c');
    const titles = await body.locator(':scope > section.section .section-title').allTextContents();
    assert.deepEqual(titles, ['🔎 发现与证据', '☕ JVM 深度剖析 (15秒差值与交集)', '📊 资源动态趋势 (15秒微观采样)',
      '⚙️ Pod 配置检查', '🖥️ 节点上下文', '📁 原始现场快照全保留 (点击查看)']);
    const first = H.detailSection(r.page, '🔎 发现与证据');
    assert.equal(await first.locator('.sub-title').first().textContent(), '💀 发现 Java 线程死锁');
    // the summary: symptoms before configuration; advice from the worst symptom
    const focus = await body.locator('.focus-list li').allTextContents();
    assert.equal(focus[0], '发现死锁');
    assert.match(await body.locator('.summary-line').nth(1).textContent(), /^一句话说明:发现死锁：看死锁线程栈/);
    // the configuration conclusions are the messages, without a shared tail
    const conclusions = await H.detailSection(r.page, '⚙️ Pod 配置检查').locator('.plain-list').last().locator('li').allTextContents();
    assert.deepEqual(conclusions, demoPods.find((p) => p.name === 'order-service-7d9f8c').config_check.messages);
  });

  it('keeps every danger finding in the summary however many there are', async () => {
    const body = await H.openDetail(r.page, 'settlement-gc-7e1b90');
    const focus = await body.locator('.focus-list li').allTextContents();
    assert.deepEqual(focus.slice(0, 2), ['频繁FGC', 'GC耗时占比过高']);
  });

  it('lists blocked threads with the lock and its holder', async () => {
    await H.openDetail(r.page, 'payment-gateway-6f4a21');
    const rows = await H.detailSection(r.page, '🔎 发现与证据').locator('.blocked-table tbody tr').evaluateAll((trs) =>
      trs.map((tr) => [...tr.cells].slice(0, 3).map((td) => td.querySelector('.cpu-thread-name, code, .muted')?.textContent ?? td.textContent)));
    assert.deepEqual(rows, ['pay-worker-1', 'pay-worker-2', 'pay-worker-3'].map((n) =>
      [n, '<0x00000000ffe3c110> (a java.lang.Object)', 'ledger-lock-holder']));
  });

  it('colours Full GC only above the threshold and says a missing metaspace cap as such', async () => {
    const fgc = async (name) => {
      await H.openDetail(r.page, name);
      const v = await H.metricBox(H.detailSection(r.page, '☕ JVM 深度剖析'), 'Full GC').locator('.jvm-big')
        .evaluate((e) => getComputedStyle(e).color);
      await r.page.keyboard.press('Escape');
      return v;
    };
    assert.equal(await fgc('settlement-gc-7e1b90'), H.RGB.danger);
    assert.notEqual(await fgc('inventory-cache-9b2e17'), H.RGB.danger);
    await H.openDetail(r.page, 'user-profile-3a1c55');
    const meta = H.metricBox(H.detailSection(r.page, '☕ JVM 深度剖析'), '元空间水位');
    assert.equal(await meta.locator('.jvm-delta').textContent(), '上限: 未设上限');
    assert.equal(await meta.locator('.bar').count(), 0);
    const cfgBox = H.metricBox(H.detailSection(r.page, '⚙️ Pod 配置检查'), 'JVM 内存配置');
    assert.equal(await cfgBox.locator('.metric-sub').textContent(), 'Xms: 64 Mi | Xmx: 512 Mi | MetaMax: 未设上限');
    const text = await r.page.textContent('#m-body');
    assert.doesNotMatch(text, /MetaMax\(0MB\)|剩余: 0MB|无限制MB/);
    await r.page.keyboard.press('Escape');
    const brief = await (await H.podRow(r.page, 'user-profile-3a1c55')).locator('.jvm-brief').textContent();
    assert.match(brief, /配置: Xms 64 \| Xmx 512 \| MetaMax 未设上限/);
  });

  it('shows the running JVM\'s heap and the pod spec\'s figures beside it', async () => {
    await H.openDetail(r.page, 'order-service-7d9f8c');
    const box = H.metricBox(H.detailSection(r.page, '⚙️ Pod 配置检查'), 'JVM 内存配置');
    assert.equal(await box.locator('.metric-value').textContent(), 'Xms 64 / Xmx 64');
    assert.deepEqual(await box.locator('.origin-tag').allTextContents(), ['Pod 定义写的是: Xms 2048Mi、Xmx 3900Mi']);
  });

  it('never calls a missing dump directory likely to keep files', async () => {
    await H.openDetail(r.page, 'matching-engine-2b7e90');
    const card = H.detailSection(r.page, '⚙️ Pod 配置检查').locator('.dump-card');
    const text = await card.textContent();
    assert.match(text, /目录不存在或不可访问/);
    assert.doesNotMatch(text, /较高保留概率/);
  });

  it('says the sampling gaps and why', async () => {
    const body = await H.openDetail(r.page, 'report-batch-8e7f30');
    assert.deepEqual(await body.locator('.gaps li').allTextContents(),
      ['未连上 JVM：容器未在运行 (CrashLoopBackOff)，JVM 命令无法执行']);
    await r.page.keyboard.press('Escape');
    assert.equal(await (await H.openDetail(r.page, 'quote-feed-7a3e51')).locator('.gaps').count(), 0);
  });

  it('writes the run time in minutes and seconds and the run as date and time', async () => {
    assert.equal(await r.page.textContent('#time-cost'), '1m21s');
    assert.equal(await r.page.textContent('#processed-at'), '2026-12-16 09:30:00');
  });
});

describe('a narrow window', () => {
  it('keeps the findings and the detail button readable at 900 px', async () => {
    const r = await H.openReport(browser, 'demo.data.js', { viewport: { width: 900, height: 900 } });
    try {
      await settled(r.page);
      const m = await (await H.podRow(r.page, 'order-service-7d9f8c')).evaluate((tr) => ({
        diag: tr.cells[0].getBoundingClientRect().width,
        tag: tr.cells[0].querySelector('.tag').scrollWidth <= tr.cells[0].querySelector('.tag').clientWidth + 1,
        link: tr.cells[7].scrollWidth <= tr.cells[7].clientWidth + 1,
        linkWidth: tr.cells[7].getBoundingClientRect().width,
        jvmWidth: tr.cells[6].getBoundingClientRect().width,
        overflow: document.documentElement.scrollWidth - window.innerWidth,
      }));
      assert.ok(m.diag >= 140, String(m.diag));
      assert.ok(m.tag, 'first tag whole');
      assert.ok(m.link && m.linkWidth >= 60, String(m.linkWidth));
      assert.ok(m.jvmWidth >= 100, 'JVM column ' + m.jvmWidth);
      assert.ok(m.overflow <= 0, 'no sideways scroll');
      assert.deepEqual(r.errors, []);
    } finally {
      await r.close();
    }
  });
});

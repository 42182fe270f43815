// The CPU thread ranking and the GC time share: in the pod detail view's JVM
// section and in the overview row's JVM summary. The figures are those of the
// captured JVMs in tests/fixtures/jvm (netio's spinning thread, gcstorm's GCT).
'use strict';
const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const H = require('./harness');
const { node, pod, finding, rawLinks, jvmDiag, report, byName, dataJs } = require('./fixtures/records');

const JVM_SECTION = '☕ JVM 深度剖析 (15秒差值与交集)';
const RANKING_TITLE = '🧮 CPU 线程排行 (T0→T15 单核占比)';
const HOSTILE = '<img src=x onerror=window.__pwned=1>';

const spinStack = 'at Workload.spin(Workload.java:107)\nat Workload.lambda$netio$3(Workload.java:160)\n' +
  'at Workload$$Lambda$14/0x0000000801003a00.run(Unknown Source)';
const spinner = pod({
  name: 'netio-spin', namespace: 'demo',
  jvm_diag: jvmDiag({
    ygc_total: 3, raw_links: rawLinks('netio-spin'),
    cpu_threads: [
      { nid: '0x20', name: 'order-matcher', state: 'RUNNABLE', cpu_ms: 2226.69, cpu_pct: 17.261240310077518,
        stack_top: spinStack },
      { nid: '0x1a', name: 'VM Periodic Task Thread', state: '', cpu_ms: 140.5, cpu_pct: 1.0891472868217054,
        stack_top: '' },
    ],
    gc_time_pct: 0,
  }),
});
const storm = pod({
  name: 'gc-storm', namespace: 'demo', diag_level: 'warning', diag_msg: 'GC耗时占比过高',
  findings: [finding('gc_time_high', 'warning', 'GC耗时占比过高', { gc_time_pct: 92.67 })],
  jvm_diag: jvmDiag({
    ygc_total: 175, fgc_total: 172, ygc_delta: 106, fgc_delta: 106, raw_links: rawLinks('gc-storm'),
    cpu_threads: [], gc_time_pct: 92.67366720516963,
  }),
});
const jdk8 = pod({
  name: 'legacy-jdk8', namespace: 'demo',
  jvm_diag: jvmDiag({ raw_links: rawLinks('legacy-jdk8'), cpu_threads: null, gc_time_pct: null }),
});
// A report written before the two keys existed.
const older = pod({
  name: 'older-report', namespace: 'demo',
  jvm_diag: jvmDiag({ raw_links: rawLinks('older-report'), cpu_threads: undefined, gc_time_pct: undefined }),
});
const hostile = pod({
  name: 'hostile-threads', namespace: 'demo',
  jvm_diag: jvmDiag({
    cpu_threads: [{ nid: '"><b>0x9</b>', name: HOSTILE, state: '<script>window.__pwned=2</script>', cpu_ms: 5,
      cpu_pct: 50, stack_top: 'at </pre><img src=x onerror=window.__pwned=3>' }],
    gc_time_pct: 12.25,
  }),
});

const DATA = dataJs(report({
  nodes: byName([node({ name: 'node-a', pods: byName([spinner, storm, jdk8, older, hostile]) })]),
}));

let browser;
let r;
before(async () => {
  browser = await H.launchBrowser();
  r = await H.openReport(browser, { text: DATA });
});
after(async () => {
  if (r) await r.close();
  if (browser) await browser.close();
});

async function closeDetail() {
  await r.page.keyboard.press('Escape');
  assert.equal(await r.page.locator('#modal.open').count(), 0);
}

async function rankingRows(section) {
  return section.locator('.cpu-thread-table tbody tr').evaluateAll((trs) =>
    trs.map((tr) => [...tr.cells].map((c) => c.innerText.trim())));
}

describe('CPU thread ranking in the detail view', () => {
  it('lists the busiest threads, busiest first, with state, share of a core and top frames', async () => {
    await H.openDetail(r.page, 'netio-spin');
    try {
      const s = H.detailSection(r.page, JVM_SECTION);
      const titles = await s.locator('.sub-title').allTextContents();
      assert.deepEqual(titles, [RANKING_TITLE]);
      assert.deepEqual(await s.locator('.cpu-thread-table th').allTextContents(), ['线程', '状态', 'CPU %', '栈顶']);
      const rows = await rankingRows(s);
      assert.deepEqual(rows, [
        ['order-matcher\nnid 0x20', 'RUNNABLE', '17.3%\n2227 ms', spinStack],
        ['VM Periodic Task Thread\nnid 0x1a', '-', '1.1%\n141 ms', 'JVM 内部线程，无 Java 栈'],
      ]);
      // The frames sit in the same code block as the hot threads' frames; a
      // JVM-internal thread without frames gets no empty block.
      const pres = s.locator('.cpu-thread-table tbody tr pre.code');
      assert.deepEqual(await pres.allTextContents(), [spinStack]);
      assert.equal(await s.locator('.cpu-thread-table').evaluate((t) => getComputedStyle(t).tableLayout), 'fixed');
    } finally {
      await closeDetail();
    }
  });

  it('says why there is no ranking: nothing busy, or no CPU figures', async () => {
    const cases = [
      ['gc-storm', '采样窗口内没有线程占用超过单核 1% 的 CPU。'],
      ['legacy-jdk8', '线程快照未带 CPU 时间（JDK 8）或未采到两次，无法排行。'],
    ];
    for (const [name, note] of cases) {
      await H.openDetail(r.page, name);
      try {
        const s = H.detailSection(r.page, JVM_SECTION);
        assert.deepEqual(await s.locator('.sub-title').allTextContents(), [RANKING_TITLE], name);
        assert.equal(await s.locator('.cpu-thread-table').count(), 0, name);
        assert.equal(await s.locator('.cpu-thread-note').textContent(), note, name);
      } finally {
        await closeDetail();
      }
    }
  });

  it('shows nothing of it for a report written without the list', async () => {
    await H.openDetail(r.page, 'older-report');
    try {
      const s = H.detailSection(r.page, JVM_SECTION);
      assert.equal(await s.locator('.sub-title').count(), 0);
      assert.equal(await s.locator('.cpu-thread-note, .cpu-thread-table').count(), 0);
    } finally {
      await closeDetail();
    }
  });
});

describe('GC time share', () => {
  it('stands beside the GC counters in the detail view', async () => {
    const cases = [
      ['gc-storm', '92.7%', 'T0→T15 实测时长内'],
      ['netio-spin', '0.0%', 'T0→T15 实测时长内'],
      ['legacy-jdk8', '未测得', 'GC 统计未采集完整'],
      ['older-report', '未测得', 'GC 统计未采集完整'],
    ];
    for (const [name, big, sub] of cases) {
      await H.openDetail(r.page, name);
      try {
        const s = H.detailSection(r.page, JVM_SECTION);
        const labels = await s.locator('.jvm-band .fig-label').allTextContents();
        assert.equal(labels.indexOf('GC 耗时占比'), labels.indexOf('Full GC') + 1, name);
        const fig = H.metricBox(s, 'GC 耗时占比');
        assert.equal(await fig.locator('.jvm-big').textContent(), big, name);
        assert.equal(await fig.locator('.jvm-delta').textContent(), sub, name);
      } finally {
        await closeDetail();
      }
    }
  });

  it('is in the overview row\'s JVM summary when it was measured', async () => {
    const cases = [
      ['gc-storm', 'GC 耗时: 92.7%'],
      ['netio-spin', 'GC 耗时: 0.0%'],
      ['hostile-threads', 'GC 耗时: 12.3%'],
      ['legacy-jdk8', null],
      ['older-report', null],
    ];
    for (const [name, want] of cases) {
      const row = await H.podRow(r.page, name);
      const brief = row.locator('.jvm-brief');
      const lines = await brief.locator(':scope > div').allTextContents();
      assert.equal(lines[0], name === 'gc-storm' ? 'YGC: +106 | FGC: +106' : 'YGC: +0 | FGC: +0', name);
      assert.equal(lines.includes(want), want !== null, name + ': ' + JSON.stringify(lines));
      if (want === null) assert.ok(!lines.some((l) => l.startsWith('GC 耗时')), name);
    }
  });
});

describe('report text stays text', () => {
  it('shows hostile thread names, states and frames literally', async () => {
    await H.openDetail(r.page, 'hostile-threads');
    try {
      const s = H.detailSection(r.page, JVM_SECTION);
      assert.deepEqual(await rankingRows(s), [[HOSTILE + '\nnid "><b>0x9</b>', '<script>window.__pwned=2</script>',
        '50.0%\n5 ms', 'at </pre><img src=x onerror=window.__pwned=3>']]);
      assert.equal(await s.locator('.cpu-thread-table img, .cpu-thread-table script, .cpu-thread-table b').count(), 0);
      assert.equal(await r.page.evaluate(() => window.__pwned), undefined);
    } finally {
      await closeDetail();
    }
    assert.deepEqual(r.errors, []);
    assert.deepEqual(r.consoleErrors, []);
  });
});

// The exporter's own data.js (tests/fixtures/report, written by the C++
// writer in the unit tests): the page reads the keys the writer writes.
describe('the exporter\'s data.js', () => {
  it('shows the writer\'s ranking and GC time share', async () => {
    const text = fs.readFileSync(path.join(__dirname, '..', 'fixtures', 'report', 'data.js'), 'utf8');
    assert.match(text, /"cpu_threads": \[/);
    const report = await H.openReport(browser, { text });
    try {
      const brief = (await H.podRow(report.page, 'app-1')).locator('.jvm-brief .gc-time');
      assert.equal(await brief.textContent(), 'GC 耗时: 92.7%');
      await H.openDetail(report.page, 'app-1');
      const s = H.detailSection(report.page, JVM_SECTION);
      assert.equal(await H.metricBox(s, 'GC 耗时占比').locator('.jvm-big').textContent(), '92.7%');
      assert.deepEqual(await rankingRows(s), [['order-matcher <spin>\nnid 0x20', 'RUNNABLE', '17.3%\n2227 ms',
        'at Workload.spin(Workload.java:107)\nat Workload.lambda$netio$3(Workload.java:160)']]);
      assert.deepEqual(report.errors, []);
    } finally {
      await report.close();
    }
  });
});

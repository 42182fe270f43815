// The pod detail view: opening and closing, summary, kill context, resource
// trends with sparklines, the Prometheus figures and the JVM findings.
'use strict';
const { describe, it, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const H = require('./harness');

let browser;
before(async () => { browser = await H.launchBrowser(); });
after(async () => { if (browser) await browser.close(); });

// Points of a sparkline path "M x,y L x,y ..." as [x, y] pairs.
function pathPoints(d) {
  return [...d.matchAll(/(-?[\d.]+),(-?[\d.]+)/g)].map((m) => [Number(m[1]), Number(m[2])]);
}

describe('detail view', () => {
  let report;
  let page;
  before(async () => {
    report = await H.openReport(browser, 'cluster.data.js');
    page = report.page;
  });
  after(async () => { if (report) await report.close(); });
  afterEach(async () => {
    await page.keyboard.press('Escape');
    assert.deepEqual(report.errors, []);
  });

  const section = (title) => H.detailSection(page, title);
  const box = (scope, label) => H.metricBox(scope, label);
  const texts = (loc) => loc.allTextContents();

  it('opens on a row click with the pod name and level badge', async () => {
    assert.equal(await page.isVisible('#modal'), false);
    await H.openDetail(page, 'order-svc-7d9f');
    assert.ok(await page.isVisible('#modal'));
    assert.equal(await page.textContent('#m-pod-name'), 'order-svc-7d9f');
    assert.equal(await page.getAttribute('#m-pod-badge', 'class'), 'badge danger');
    assert.equal(await page.textContent('#m-pod-badge'), '内存逼近上限 | 发生重启 | Full GC 增长 | 发现死锁 | 泄漏嫌疑');
    const style = await page.locator('#modal').evaluate((e) => {
      const s = getComputedStyle(e);
      return [s.position, s.backgroundColor];
    });
    assert.deepEqual(style, ['fixed', 'rgba(15, 23, 42, 0.6)']);
    // the 4 px backdrop blur is drawn around the box (backdrop.test.js compares
    // it with a blur of the whole window)
    const blurs = await page.locator('#modal .modal-blur').evaluateAll((els) => els.map((e) => getComputedStyle(e).backdropFilter));
    assert.deepEqual(blurs, Array(4).fill('blur(4px)'));
  });

  it('closes by the close button, the backdrop and Escape, but not by a click inside', async () => {
    const closers = [
      ['close button', () => page.click('#m-close')],
      ['backdrop', () => page.mouse.click(5, 5)],
      ['Escape', () => page.keyboard.press('Escape')],
    ];
    for (const [name, close] of closers) {
      await H.openDetail(page, 'pay-api-0');
      await page.click('#m-body .summary');
      assert.ok(await page.isVisible('#modal'), `${name}: a click inside closed the view`);
      await close();
      assert.equal(await page.isVisible('#modal'), false, `${name} did not close the view`);
    }
  });

  it('opens from the keyboard on a focused row', async () => {
    await (await H.podRow(page, 'edge-gw-5c')).focus();
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('#m-pod-name'), 'edge-gw-5c');
  });

  it('summarises the verdict: advice from the worst symptom, symptoms worst first, every danger one', async () => {
    await H.openDetail(page, 'order-svc-7d9f');
    const summary = page.locator('#m-body .summary');
    assert.equal(await summary.locator('.summary-title').textContent(), '🧭 诊断摘要');
    assert.deepEqual(await texts(summary.locator('.summary-line')), [
      '当前结论:内存逼近上限 | 发生重启 | Full GC 增长 | 发现死锁 | 泄漏嫌疑',
      '一句话说明:发现死锁：看死锁线程栈，统一加锁顺序；重启前先留存 jstack。',
      '本次启动时间:2026-12-16 08:00:00',
    ]);
    assert.deepEqual(await texts(summary.locator('.focus-list li')), ['发现死锁', '发生重启', '内存逼近上限', 'Full GC 增长', '泄漏嫌疑']);
  });

  it('chooses the sentence by level and falls back for an empty start time', async () => {
    const cases = [
      ['edge-gw-5c', '当前 Pod 存在需要关注的风险点，短期可能仍可运行，但在流量波动时更容易暴露问题。', '未获取到', ['Pod 未就绪']],
      ['batch-job-x1', '当前 Pod 运行平稳，未发现明显的资源或 JVM 风险。', '2026-12-16 08:00:00', ['运行平稳']],
    ];
    for (const [pod, sentence, started, focus] of cases) {
      await H.openDetail(page, pod);
      const lines = await texts(page.locator('#m-body .summary-line'));
      assert.equal(lines[1], '一句话说明:' + sentence);
      assert.equal(lines[2], '本次启动时间:' + started);
      assert.deepEqual(await texts(page.locator('#m-body .focus-list li')), focus);
      await page.keyboard.press('Escape');
    }
  });

  it('shows the kill context with events and node OS logs for a restarted pod', async () => {
    await H.openDetail(page, 'order-svc-7d9f');
    const kill = page.locator('#m-body .kill');
    assert.equal(await kill.locator('.kill-title').textContent(), '🚨 死亡精准溯源 (Kill Context)');
    assert.equal(await kill.locator('.kill-line').textContent(), '重启次数:3 次退出码:137终止原因:OOMKilled');
    assert.equal(await kill.locator('.chip').textContent(), '137');
    assert.deepEqual(await texts(kill.locator('.kill-sub')), ['K8s 异常事件追踪:', 'Node 底层 OS 报错 (OOM/Panic):']);
    assert.deepEqual(await texts(kill.locator('pre')), [
      'Back-off restarting failed container order in pod order-svc-7d9f\nLiveness probe failed: HTTP probe failed with statuscode: 503',
      'Dec 16 08:59:01 node-a kernel: Out of memory: Killed process 4242 (java) total-vm:4GB\n' +
        'Dec 16 08:59:01 node-a kernel: oom_reaper: reaped process 4242 (java)',
    ]);
  });

  it('shows the kill context for a pending pod without restarts, and none for a running one', async () => {
    await H.openDetail(page, 'edge-gw-5c');
    const kill = page.locator('#m-body .kill');
    assert.equal(await kill.locator('.kill-line').textContent(), '重启次数:0 次退出码:0终止原因:');
    assert.deepEqual(await texts(kill.locator('.kill-sub')), ['Node 底层 OS 报错 (OOM/Panic):']);
    await page.keyboard.press('Escape');
    await H.openDetail(page, 'pay-api-0');
    assert.equal(await page.locator('#m-body .kill').count(), 0);
  });

  it('shows the resource trend boxes with peaks, limits and bars', async () => {
    await H.openDetail(page, 'order-svc-7d9f');
    const s = section('📊 资源动态趋势 (15秒微观采样)');
    assert.equal(await s.locator('.metric').count(), 4);
    const cpu = box(s, 'CPU 使用率 (m)');
    assert.equal(await cpu.locator('.metric-value').textContent(), '950Max');
    assert.equal(await cpu.locator('.metric-sub').textContent(), 'Min: 120 | Req: 500');
    const cpuBar = await H.readBar(cpu.locator('.bar'));
    assert.deepEqual([cpuBar.left, cpuBar.right, cpuBar.sub], ['950m', '95.0%', 'Limit: 1000m | 剩余: 50m']);
    const mem = box(s, '物理内存 (MiB)');
    assert.equal(await mem.locator('.metric-sub').textContent(), '当前峰值: 1900 Mi | Limit: 2048 Mi | 差值: 148 Mi');
    assert.equal((await H.readBar(mem.locator('.bar'))).left, '1900Mi');
    assert.equal(await box(s, '网络吞吐 (KB/s)').locator('.metric-value').textContent(), 'Rx: 80.3');
    assert.equal(await box(s, '网络吞吐 (KB/s)').locator('.metric-sub').textContent(), 'Tx Max: 9.8');
    assert.equal(await box(s, '磁盘 I/O (KB/s)').locator('.metric-value').textContent(), 'Read: 512.5');
    assert.equal(await box(s, '磁盘 I/O (KB/s)').locator('.metric-sub').textContent(), 'Write Max: 128.3');
  });

  it('reads absent series and a missing limit as zero and "无"', async () => {
    await H.openDetail(page, 'pay-api-0');
    const s = section('📊 资源动态趋势 (15秒微观采样)');
    assert.equal(await box(s, '物理内存 (MiB)').locator('.metric-sub').textContent(),
      '当前峰值: 320 Mi | Limit: 无 Mi | 差值: 无 Mi');
    assert.equal(await box(s, '网络吞吐 (KB/s)').locator('.metric-value').textContent(), 'Rx: 0.0');
    assert.equal(await box(s, '磁盘 I/O (KB/s)').locator('.metric-sub').textContent(), 'Write Max: 0.0');
    assert.equal(await box(s, '网络吞吐 (KB/s)').locator('.spark-empty').textContent(), '暂无趋势数据');
  });

  it('draws sparklines scaled to 1.1 times the peak with an area and a line', async () => {
    await H.openDetail(page, 'order-svc-7d9f');
    const svg = box(section('📊 资源动态趋势 (15秒微观采样)'), 'CPU 使用率 (m)').locator('svg.spark');
    const attrs = await svg.evaluate((el) => {
      const [area, line] = el.querySelectorAll('path');
      const a = (p, n) => p.getAttribute(n);
      return {
        viewBox: a(el, 'viewBox'), ratio: a(el, 'preserveAspectRatio'), height: el.getBoundingClientRect().height,
        area: a(area, 'd'), areaFill: a(area, 'fill'), areaOpacity: a(area, 'fill-opacity'),
        line: a(line, 'd'), lineFill: a(line, 'fill'), stroke: a(line, 'stroke'), width: a(line, 'stroke-width'),
        cap: a(line, 'stroke-linecap'), join: a(line, 'stroke-linejoin'),
      };
    });
    assert.deepEqual([attrs.viewBox, attrs.ratio, attrs.height], ['0 0 100 50', 'none', 50]);
    assert.deepEqual([attrs.areaFill, attrs.areaOpacity, attrs.lineFill, attrs.stroke, attrs.width, attrs.cap, attrs.join],
      ['#0284c7', '0.05', 'none', '#0284c7', '1.5', 'round', 'round']);
    // cpu_series [120, 480, 950, 610, 330], top = 1045
    const expected = [120, 480, 950, 610, 330].map((v, i) => [i * 25, 50 - v / 1045 * 50]);
    const line = pathPoints(attrs.line);
    assert.equal(line.length, 5);
    line.forEach(([x, y], i) => {
      assert.ok(Math.abs(x - expected[i][0]) < 0.01 && Math.abs(y - expected[i][1]) < 0.01, `point ${i}: ${x},${y}`);
    });
    const area = pathPoints(attrs.area);
    assert.deepEqual(area[0], [0, 50]);
    assert.deepEqual(area[area.length - 1], [100, 50]);
    assert.equal(area.length, 7);
    assert.match(attrs.area, /Z$/);
  });

  it('shows "暂无趋势数据" for a single value and a flat bottom line for zeros', async () => {
    await H.openDetail(page, 'edge-gw-5c');
    const trends = section('📊 资源动态趋势 (15秒微观采样)');
    assert.equal(await box(trends, 'CPU 使用率 (m)').locator('.spark-empty').textContent(), '暂无趋势数据');
    assert.equal(await box(trends, 'CPU 使用率 (m)').locator('svg').count(), 0);
    assert.equal(await box(trends, '物理内存 (MiB)').locator('svg.spark').count(), 1);
    await page.keyboard.press('Escape');
    await H.openDetail(page, 'batch-job-x1');
    const d = await box(section('📊 资源动态趋势 (15秒微观采样)'), 'CPU 使用率 (m)').locator('path.spark-line').getAttribute('d');
    assert.deepEqual(pathPoints(d), [[0, 50], [50, 50], [100, 50]]);
  });

  it('shows the Prometheus figures when the run had Prometheus', async () => {
    for (const pod of ['order-svc-7d9f', 'pay-api-0']) {
      await H.openDetail(page, pod);
      assert.equal(await section('☁️ 宏观指标 (Prometheus 过去 30 分钟)').count(), 1, pod);
      await page.keyboard.press('Escape');
    }
    await H.openDetail(page, 'order-svc-7d9f');
    const s = section('☁️ 宏观指标 (Prometheus 过去 30 分钟)');
    assert.equal(await box(s, '30m CPU 峰值').locator('.prom-cpu').textContent(), '980 m');
    assert.equal(await box(s, '30m 重启增量').locator('.prom-restarts').textContent(), '+2 次');
  });

  it('puts the sections in order', async () => {
    await H.openDetail(page, 'order-svc-7d9f');
    assert.deepEqual(await texts(page.locator('#m-body > section > .section-title')), [
      '🔎 发现与证据', '☕ JVM 深度剖析 (15秒差值与交集)', '📊 资源动态趋势 (15秒微观采样)',
      '☁️ 宏观指标 (Prometheus 过去 30 分钟)', '⚙️ Pod 配置检查', '🖥️ 节点上下文', '📁 原始现场快照全保留 (点击查看)',
    ]);
  });

  it('shows the JVM summary band: GC counts, old generation, metaspace and TCP', async () => {
    await H.openDetail(page, 'order-svc-7d9f');
    const s = section('☕ JVM 深度剖析 (15秒差值与交集)');
    const young = box(s, 'Young GC');
    assert.equal(await young.locator('.jvm-big').textContent(), '总 1520 次');
    assert.equal(await young.locator('.jvm-delta').textContent(), '15秒增量 +48');
    const full = box(s, 'Full GC');
    assert.equal(await full.locator('.jvm-big').textContent(), '总 37 次');
    assert.equal(await full.locator('.jvm-big').evaluate((e) => getComputedStyle(e).color), H.RGB.danger);
    assert.equal(await full.locator('.jvm-delta').textContent(), '15秒增量 +2');
    const old = await H.readBar(box(s, '老年代水位').locator('.bar'));
    assert.deepEqual([old.left, old.right, old.sub, old.color],
      ['OldGen(93.5%)/Total(100%)', '93.5%', '总量/上限: 100% | 剩余: 6.5%', H.RGB.danger]);
    const meta = await H.readBar(box(s, '元空间水位').locator('.bar'));
    assert.deepEqual([meta.left, meta.right, meta.sub, meta.color],
      ['MetaUsed(200MB)/MetaMax(256MB)', '78.2%', '总量/上限: 256MB | 剩余: 56MB', H.RGB.warning]);
    assert.equal(await box(s, 'TCP 状态').locator('.jvm-big').textContent(), '42 EST / 3 WAIT');
    assert.ok((await box(s, '老年代水位').boundingBox()).width >= 260);
  });

  it('lists deadlocks, hot threads and leak suspects with the findings, the CPU ranking with the JVM figures', async () => {
    await H.openDetail(page, 'order-svc-7d9f');
    const s = section('🔎 发现与证据');
    assert.deepEqual(await texts(s.locator('.sub-title')),
      ['💀 发现 Java 线程死锁', '🔥 死循环/热点线程 (T0/T7/T15 栈顶不变)', '📦 内存泄漏嫌疑 (净增长 > 1MB)']);
    const jvm = section('☕ JVM 深度剖析 (15秒差值与交集)');
    assert.deepEqual(await texts(jvm.locator('.sub-title')), ['🧮 CPU 线程排行 (T0→T15 单核占比)']);
    assert.deepEqual(await texts(jvm.locator('.cpu-thread-name')), ['worker-7', 'G1 Conc#0']);
    assert.deepEqual(await texts(s.locator('pre.deadlock')), ['Found one Java-level deadlock:\n=============================\n' +
      '"pool-1-thread-2":\n  waiting to lock monitor 0x00007f3c (object 0x000000076b, a java.lang.Object),\n' +
      '  which is held by "pool-1-thread-1"']);
    assert.equal(await s.locator('pre.deadlock').evaluate((e) => getComputedStyle(e).borderLeft), `4px solid ${H.RGB.danger}`);
    const leaks = s.locator('.leak-table:not(.cpu-thread-table)');
    assert.deepEqual(await texts(leaks.locator('th')), ['类名', '新增实例', '新增占用 (Bytes)']);
    const rows = await leaks.locator('tbody tr').evaluateAll((trs) =>
      trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
    assert.deepEqual(rows, [['[B', '+120345', '+52428800'], ['java.util.HashMap$Node', '+80000', '+2560000']]);
    assert.equal(await leaks.locator('tbody code').count(), 2);
    assert.deepEqual(await texts(s.locator('.thread-head')), ['[0x1a2b] worker-7 · 占单核 78.9%']);
    assert.deepEqual(await texts(s.locator('.thread pre')), ['at com.shop.order.Pricing.loop(Pricing.java:88)\n' +
      'at com.shop.order.Pricing.apply(Pricing.java:40)\nat com.shop.order.Api.handle(Api.java:12)']);
  });

  it('links the five raw snapshots at their stored relative paths in a new tab', async () => {
    await H.openDetail(page, 'order-svc-7d9f');
    const links = await section('📁 原始现场快照全保留 (点击查看)').locator('.raw-link').evaluateAll((els) =>
      els.map((a) => [a.tagName, a.textContent, a.getAttribute('href'), a.getAttribute('target'), a.href]));
    const names = ['jstack_T0', 'jstack_T7', 'jstack_T15', 'jmap_T0', 'jmap_T15'];
    const labels = ['📄 Jstack (T=0s)', '📄 Jstack (T=7s)', '📄 Jstack (T=15s)', '📄 Jmap (T=0s)', '📄 Jmap (T=15s)'];
    assert.deepEqual(links.map((l) => l.slice(0, 4)),
      names.map((n, i) => ['A', labels[i], `raw/order-svc-7d9f_${n}.txt`, '_blank']));
    for (const l of links) assert.ok(l[4].startsWith(`file://${report.dir}/raw/`), l[4]);
  });

  it('shows a metaspace without a cap as used MB and "未设上限", without a bar or a percentage', async () => {
    await H.openDetail(page, 'batch-job-x1');
    const meta = box(section('☕ JVM 深度剖析 (15秒差值与交集)'), '元空间水位');
    assert.equal(await meta.locator('.bar').count(), 0);
    assert.deepEqual([await meta.locator('.jvm-big').textContent(), await meta.locator('.jvm-delta').textContent()],
      ['已用 30MB', '上限: 未设上限']);
    // No finding: only the CPU ranking's title, over its note.
    assert.deepEqual(await texts(page.locator('#m-body .sub-title')), ['🧮 CPU 线程排行 (T0→T15 单核占比)']);
    assert.equal(await page.locator('#m-body .cpu-thread-note').textContent(), '采样窗口内没有线程占用超过单核 1% 的 CPU。');
  });

  it('shows the non-Java note and no snapshot links for a pod without JVM findings', async () => {
    await H.openDetail(page, 'pay-api-0');
    const s = section('☕ JVM 诊断');
    assert.equal(await s.locator('.muted').textContent(), '非 Java 进程或探测失败，无法提供 JVM 深度分析。');
    assert.equal(await page.locator('#m-body .raw-link').count(), 0);
    assert.equal(await section('☕ JVM 深度剖析 (15秒差值与交集)').count(), 0);
  });

  it('rebuilds the body for each pod it opens', async () => {
    await H.openDetail(page, 'order-svc-7d9f');
    await page.keyboard.press('Escape');
    await H.openDetail(page, 'pay-api-0');
    assert.equal(await page.textContent('#m-pod-name'), 'pay-api-0');
    assert.equal(await page.getAttribute('#m-pod-badge', 'class'), 'badge warning');
    assert.equal(await page.locator('#m-body pre.deadlock').count(), 0);
    assert.equal(await page.locator('#m-body .summary').count(), 1);
  });
});

describe('detail view without Prometheus', () => {
  it('leaves the Prometheus section out', async () => {
    const r = await H.openReport(browser, 'noprom.data.js');
    try {
      assert.equal(await r.page.isVisible('#prom-badge'), false);
      await H.openDetail(r.page, 'order-svc-7d9f');
      assert.equal(await r.page.locator('#m-body .section-title', { hasText: 'Prometheus' }).count(), 0);
      assert.equal(await H.detailSection(r.page, '☕ JVM 深度剖析 (15秒差值与交集)').count(), 1);
      assert.deepEqual(r.errors, []);
    } finally {
      await r.close();
    }
  });
});

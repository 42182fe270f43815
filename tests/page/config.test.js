// The configuration check section of the detail view: risk panels, dump-path
// cards, the six ratio boxes, the JVM options and the conclusions.
'use strict';
const { describe, it, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const H = require('./harness');

const TITLE = '⚙️ Pod 配置检查';
const NODE_TITLE = '🖥️ 节点上下文';

let browser;
before(async () => { browser = await H.launchBrowser(); });
after(async () => { if (browser) await browser.close(); });

describe('configuration check', () => {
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

  async function open(pod) {
    await H.openDetail(page, pod);
    return H.detailSection(page, TITLE);
  }

  // Panels as { title, tag, items: [text] } in page order.
  function panels(s) {
    return s.locator('.risk-panel').evaluateAll((els) => els.map((p) => ({
      level: p.className.replace('risk-panel ', ''),
      title: p.querySelector('.risk-panel-title').textContent,
      tag: p.querySelector('.risk-panel-head .risk-tag').textContent,
      items: [...p.querySelectorAll('.risk-list > li')].map((li) => li.classList.contains('dump-card') ?
        'card:' + li.querySelector('.dump-title').textContent : li.textContent),
    })));
  }

  // The dump card titled `title`: level tag and its five fields.
  function card(s, title) {
    return s.locator('.dump-card').filter({ has: page.locator('.dump-title', { hasText: title }) }).evaluate((li) => ({
      panel: li.closest('.risk-panel').className,
      tag: li.querySelector('.dump-head .risk-tag').textContent,
      tagClass: li.querySelector('.dump-head .risk-tag').className,
      fields: [...li.querySelectorAll('.dump-field')].map((f) => [
        f.querySelector('.dump-label').textContent, f.querySelector('.dump-value').textContent]),
      check: getComputedStyle(li.querySelectorAll('.dump-value')[2]).backgroundColor,
      checkWeight: getComputedStyle(li.querySelectorAll('.dump-value')[2]).fontWeight,
    }));
  }

  const boxTexts = (s, label) => H.metricBox(s, label).evaluate((b) => ({
    value: b.querySelector('.metric-value').textContent,
    subs: [...b.querySelectorAll('.metric-sub')].map((e) => e.textContent),
    bars: [...b.querySelectorAll('.bar')].map((bar) => [
      bar.querySelector('.bar-label > span').textContent, bar.querySelector('.bar-pct').textContent,
      bar.querySelector('.bar-sub').textContent]),
    na: [...b.querySelectorAll('.na')].map((e) => e.textContent),
    foot: [...b.querySelectorAll('.metric-foot')].map((e) => e.textContent),
  }));

  it('sorts a PVC path with an existing directory as safe and a missing hostPath directory as danger', async () => {
    const s = await open('order-svc-7d9f');
    assert.deepEqual(await panels(s), [
      { level: 'danger', title: '🚨 JVM 参数风险重点', tag: '优先处理', items: [
        'Xms (1536 Mi) 已超过 memory request (1024 Mi)，启动后保底资源容易偏紧。',
        'Xmx + MetaMax 已超过 memory limit，理论上高峰期更容易触发 OOM 或被系统回收。'] },
      { level: 'danger', title: '🚨 dump 路径高风险', tag: '文件可能丢失', items: ['card:ErrorFile'] },
      { level: 'safe', title: '✅ dump 路径相对安全', tag: '可回查概率高', items: ['card:HeapDumpPath'] },
    ]);
    const heap = await card(s, 'HeapDumpPath');
    assert.equal(heap.tag, '较安全');
    assert.equal(heap.tagClass, 'risk-tag safe');
    assert.deepEqual(heap.fields, [['路径', '/dumps/order.hprof'], ['目录', '/dumps'], ['检查结果', '目录存在'],
      ['卷 / 挂载', 'persistentVolumeClaim / /dumps'], ['风险结论', 'dump 目录位于 PVC 上，Pod 重启后文件仍可回查']]);
    assert.equal(heap.check, 'rgb(236, 253, 245)');
    assert.equal(heap.checkWeight, '400');
    const err = await card(s, 'ErrorFile');
    assert.equal(err.tag, '高风险');
    assert.deepEqual(err.fields[2], ['检查结果', '目录不存在或不可访问']);
    assert.equal(err.check, 'rgb(255, 241, 242)');
    assert.equal(err.checkWeight, '700');
    // the option items mark the option names as code
    assert.deepEqual(await s.locator('.risk-panel').first().locator('code').allTextContents(),
      ['Xms', 'memory request', 'Xmx + MetaMax', 'memory limit']);
  });

  it('flags a heap dump switched on without a path in both panels, and an unchecked unknown volume as to confirm', async () => {
    const s = await open('edge-gw-5c');
    assert.deepEqual(await panels(s), [
      { level: 'danger', title: '🚨 JVM 参数风险重点', tag: '优先处理', items: [
        '已开启 OOM dump，但未显式指定 HeapDumpPath，实际 dump 落点不明确。',
        '未显式配置 MaxMetaspaceSize，元空间上限不可控，问题定位时容易放大内存边界不确定性。'] },
      { level: 'danger', title: '🚨 dump 路径高风险', tag: '文件可能丢失', items: [
        '已开启 HeapDumpOnOutOfMemoryError，但未显式配置 HeapDumpPath，当前无法检查实际 dump 落点。'] },
      { level: 'warning', title: '⚠️ dump 路径待确认', tag: '建议复核', items: ['card:ErrorFile'] },
    ]);
    const err = await card(s, 'ErrorFile');
    assert.equal(err.tag, '待确认');
    assert.deepEqual(err.fields, [['路径', '/tmp/hs_err.log'], ['目录', '/tmp'], ['检查结果', '未检查'],
      ['卷 / 挂载', 'unknown / /tmp'], ['风险结论', '未生成结论']]);
    assert.equal(err.check, 'rgb(255, 251, 235)');
  });

  it('treats emptyDir and a path without mount as danger whatever the check says', async () => {
    const s = await open('batch-job-x1');
    const p = await panels(s);
    assert.deepEqual(p.map((x) => [x.title, x.items]), [['🚨 dump 路径高风险', ['card:HeapDumpPath', 'card:ErrorFile']]]);
    assert.deepEqual((await card(s, 'HeapDumpPath')).fields[2], ['检查结果', '目录存在']);
    assert.deepEqual((await card(s, 'ErrorFile')).fields.slice(2, 4), [['检查结果', '未检查'], ['卷 / 挂载', 'hostPath / -']]);
  });

  it('shows the three ratio boxes of a pod, and the node\'s three in the node context', async () => {
    const s = await open('order-svc-7d9f');
    const n = H.detailSection(page, NODE_TITLE);
    assert.deepEqual(await s.locator('.cfg-metrics .metric-label').allTextContents(), ['JVM 参数来源', 'JVM 内存配置', 'Pod 保障率']);
    assert.deepEqual(await n.locator('.cfg-metrics .metric-label').allTextContents(), ['节点实时压力', '节点配置保障', '节点容量声明']);
    assert.deepEqual(await boxTexts(s, 'JVM 参数来源'), { value: 'env', subs: ['容器: order'], bars: [], na: [], foot: [] });
    assert.deepEqual(await boxTexts(s, 'JVM 内存配置'), {
      value: 'Xms 1536 / Xmx 1800', subs: ['Xms: 1536 Mi | Xmx: 1800 Mi | MetaMax: 256 Mi'],
      bars: [['Xms(1536Mi)/Request(1024Mi)', '150.0%', '总量/上限: 1024Mi | 剩余: 0Mi'],
        ['Xmx+Meta(2056Mi)/Limit(2048Mi)', '100.4%', '总量/上限: 2048Mi | 剩余: 0Mi']], na: [], foot: [] });
    assert.deepEqual(await boxTexts(s, 'Pod 保障率'), {
      value: '50.0%', subs: ['Request: 1024 Mi | Limit: 2048 Mi | 差值 1024 Mi'],
      bars: [['Request(1024Mi)/Limit(2048Mi)', '50.0%', '总量/上限: 2048Mi | 剩余: 1024Mi']], na: [],
      foot: ['辅助参考: Limit/Request 2.00x'] });
    assert.deepEqual(await boxTexts(n, '节点实时压力'), {
      value: '75.0%', subs: ['已用 75.0% | 剩余 25.0%'],
      bars: [['Used(75.0%)/Capacity(100%)', '75.0%', '总量/上限: 100% | 剩余: 25.0%']], na: [], foot: [] });
    assert.deepEqual(await boxTexts(n, '节点配置保障'), {
      value: '62.5%', subs: ['Request/Limit 62.5% | 辅助参考 1.60x'],
      bars: [['Request(62.5%)/Limit(100%)', '62.5%', '总量/上限: 100% | 剩余: 37.5%']], na: [],
      foot: ['风险方向: 越小越危险 | 节点 request 保障偏弱'] });
    assert.deepEqual(await boxTexts(n, '节点容量声明'), {
      value: '95.0%', subs: ['当前声明上限占节点容量 95.0%'],
      bars: [['Limit(95.0%)/Capacity(100%)', '95.0%', '总量/上限: 100% | 剩余: 5.0%']], na: [],
      foot: ['风险方向: 越大越危险 | 节点 limit 总和接近容量'] });
    const fontSize = await s.locator('.cfg-metrics .metric-value').first().evaluate((e) => getComputedStyle(e).fontSize);
    assert.equal(fontSize, '16px');
  });

  it('says "无法计算" without requests and limits and colours a low guarantee by the 90 / 70 rule', async () => {
    const s = await open('batch-job-x1');
    const mem = await boxTexts(s, 'JVM 内存配置');
    assert.deepEqual(mem.na, ['Xms/Request: 无法计算', 'Xmx/Limit: 无法计算']);
    assert.deepEqual(await boxTexts(s, 'Pod 保障率'), {
      value: '0.0%', subs: ['Request: 0 Mi | Limit: 0 Mi | 差值 0 Mi'], bars: [], na: ['Request/Limit: 无法计算'],
      foot: ['辅助参考: Limit/Request 0.00x'] });
    const n = H.detailSection(page, NODE_TITLE);
    const g = await boxTexts(n, '节点配置保障');
    assert.equal(g.value, '30.0%');
    assert.deepEqual(g.foot, ['风险方向: 越小越危险 | 节点 request 仅为 limit 的 30%，保障严重不足']);
    const bar = await H.readBar(H.metricBox(n, '节点配置保障').locator('.bar'));
    assert.equal(bar.color, H.RGB.success);
    assert.equal((await boxTexts(n, '节点容量声明')).foot[0], '风险方向: 越大越危险 | 未生成分析');
  });

  it('shows no Xmx + MetaMax item when the sum equals the limit', async () => {
    const s = await open('edge-gw-5c');
    const items = (await panels(s))[0].items;
    assert.ok(!items.some((t) => t.includes('Xmx + MetaMax')), items.join('\n'));
    assert.equal((await boxTexts(s, 'JVM 内存配置')).bars[1][1], '100.0%');
  });

  it('lists the key JVM options, the raw option text and the conclusions', async () => {
    const s = await open('order-svc-7d9f');
    assert.deepEqual(await s.locator('.cfg-block-title').allTextContents(),
      ['JVM 关键参数:', 'JVM 原始参数:', '运行中 JVM 参数:', '检查结论:']);
    const lists = await s.locator('.plain-list').evaluateAll((uls) => uls.map((ul) =>
      [...ul.children].map((li) => li.textContent)));
    assert.deepEqual(lists, [
      ['来源: env', '容器: order', 'HeapDumpOnOutOfMemoryError: 已开启', 'Xms/Xmx/MetaMax: 1536 / 1800 / 256 Mi'],
      // the messages as they are, without a sentence that every one would share
      ['Xms 超过 memory request', 'Xmx + MetaMax 超过 memory limit'],
    ]);
    assert.deepEqual(await s.locator('pre.code').allTextContents(), ['-Xms1536m -Xmx1800m -XX:MaxMetaspaceSize=256m ' +
      '-XX:+HeapDumpOnOutOfMemoryError -XX:HeapDumpPath=/dumps/order.hprof -XX:ErrorFile=/var/log/jvm/hs_err.log',
    '-XX:ErrorFile=/var/log/jvm/hs_err.log -XX:+HeapDumpOnOutOfMemoryError -XX:HeapDumpPath=/dumps/order.hprof ' +
      '-XX:InitialHeapSize=1610612736 -XX:MaxHeapSize=1887436800 -XX:MaxMetaspaceSize=268435456 -XX:+UseG1GC']);
  });

  it('builds the section from the check alone for a pod without JVM options', async () => {
    const s = await open('pay-api-0');
    assert.equal(await s.count(), 1);
    assert.equal(await s.locator('.risk-panel').count(), 0);
    assert.deepEqual(await boxTexts(s, 'JVM 参数来源'), { value: '未识别', subs: ['容器: -'], bars: [], na: [], foot: [] });
    const mem = await boxTexts(s, 'JVM 内存配置');
    assert.equal(mem.value, 'Xms 0 / Xmx 0');
    assert.deepEqual(mem.na, ['Xms/Request: 无法计算', 'Xmx/Limit: 无法计算']);
    assert.deepEqual(await s.locator('.cfg-block-title').allTextContents(), ['检查结论:']);
    assert.deepEqual(await s.locator('.plain-list li').allTextContents(), ['未发现配置风险']);
  });
});

describe('configuration check with sparse records', () => {
  it('reads node figures as 0.0 without bars when the check is missing, and skips the section without both', async () => {
    const r = await H.openReport(browser, 'sparse.data.js');
    try {
      await H.openDetail(r.page, '7');
      const s = H.detailSection(r.page, TITLE);
      const n = H.detailSection(r.page, NODE_TITLE);
      assert.equal(await s.count(), 1);
      for (const label of ['节点实时压力', '节点配置保障', '节点容量声明']) {
        const b = H.metricBox(n, label);
        assert.equal(await b.locator('.metric-value').textContent(), '0.0%', label);
        assert.equal(await b.locator('.bar').count(), 0, label);
      }
      assert.equal(await H.metricBox(n, '节点配置保障').locator('.metric-foot').textContent(), '风险方向: 越小越危险 | 未生成分析');
      assert.equal(await s.locator('.muted').last().textContent(), '未解析到原始参数');
      await r.page.keyboard.press('Escape');
      await H.openDetail(r.page, '10');
      assert.equal(await H.detailSection(r.page, TITLE).count(), 0);
      assert.equal(await H.detailSection(r.page, NODE_TITLE).count(), 0);
      assert.deepEqual(r.errors, []);
    } finally {
      await r.close();
    }
  });
});

// The configuration check view with sizes the running JVM reported: each
// figure not written in the pod spec is marked with where it comes from, and
// the JVM's own flags line is shown under the pod spec's option text.
'use strict';
const { describe, it, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const H = require('./harness');
const R = require('./fixtures/records');

const TITLE = '⚙️ Pod 配置检查';
const FLAGS_768 = '-XX:CICompilerCount=2 -XX:InitialHeapSize=16777216 -XX:MaxHeapSize=805306368 ' +
  '-XX:MaxRAM=1073741824 -XX:MaxRAMPercentage=75.000000 -XX:+UseSerialGC';
const FLAGS_256 = '-XX:InitialHeapSize=268435456 -XX:MaxHeapSize=268435456 -XX:+UseSerialGC <b>x</b>';

function javaPod(name, memReq, memLim, cfg) {
  return R.pod({
    name, namespace: 'shop', mem_req: memReq, mem_lim: memLim,
    jvm_config: cfg, config_check: R.configCheck({}),
  });
}

const pods = [
  javaPod('quota-api', 768, 1024, R.jvmConfig({
    container_name: 'api', source: 'command', raw: 'java -XX:MaxRAMPercentage=75 -jar /app/quota-api.jar',
    xms_mb: 16, xmx_mb: 768, max_memory_mb: 768,
    value_origins: { xms_mb: 'jvm', xmx_mb: 'jvm' }, running_flags: FLAGS_768,
    running_values: { xms_mb: 16, xmx_mb: 768 },
  })),
  javaPod('notify-worker', 384, 512, R.jvmConfig({
    container_name: 'worker', source: 'jvm', raw: '', xms_mb: 256, xmx_mb: 256, max_metaspace_size_mb: 128,
    max_memory_mb: 384, heap_dump_on_oom: true,
    value_origins: { heap_dump_on_oom: 'jvm', max_metaspace_size_mb: 'jvm', xms_mb: 'jvm', xmx_mb: 'jvm' },
    running_flags: FLAGS_256, running_values: { xms_mb: 256, xmx_mb: 256, max_metaspace_size_mb: 128 },
  })),
  javaPod('derived-api', 768, 1024, R.jvmConfig({
    source: 'command', raw: 'java -XX:MaxRAMPercentage=75 -jar /app/a.jar', xmx_mb: 768, max_memory_mb: 768,
    value_origins: { xmx_mb: 'max_ram' }, running_flags: '',
  })),
  javaPod('plain-api', 1024, 2048, R.jvmConfig({
    source: 'command', raw: '-Xms512m -Xmx1g', xms_mb: 512, xmx_mb: 1024, max_memory_mb: 1024,
    value_origins: {}, running_flags: '-XX:InitialHeapSize=536870912 -XX:MaxHeapSize=1073741824',
    running_values: { xms_mb: 512, xmx_mb: 1024 },
  })),
  // The pod spec says -Xmx3900m, the JVM runs with 64 MiB: the written figure stays, the JVM's is shown beside it.
  javaPod('overridden-api', 3072, 4096, R.jvmConfig({
    source: 'command', raw: 'java -Xms2g -Xmx3900m -jar /app/o.jar', xms_mb: 2048, xmx_mb: 3900, max_memory_mb: 3900,
    value_origins: {}, running_flags: '-XX:InitialHeapSize=67108864 -XX:MaxHeapSize=67108864',
    running_values: { xms_mb: 64, xmx_mb: 64 },
  })),
  // A result file written before the running flags existed: neither key.
  javaPod('older-file', 1024, 2048, R.jvmConfig({
    source: 'args', raw: '-Xmx1g', xmx_mb: 1024, max_memory_mb: 1024,
    value_origins: undefined, running_flags: undefined, running_values: undefined,
  })),
];

const data = R.report({
  nodes: { 'node-a': R.node({ name: 'node-a', cpu_capacity: 4, mem_capacity: 16384, pods: R.byName(pods) }) },
});

let browser;
before(async () => { browser = await H.launchBrowser(); });
after(async () => { if (browser) await browser.close(); });

describe('running JVM sizes in the configuration check', () => {
  let report;
  let page;
  before(async () => {
    report = await H.openReport(browser, { text: R.dataJs(data) });
    page = report.page;
  });
  after(async () => { if (report) await report.close(); });
  afterEach(async () => {
    await page.keyboard.press('Escape');
    assert.deepEqual(report.errors, []);
  });

  // What the section shows about the JVM's figures.
  async function view(name) {
    await H.openDetail(page, name);
    const s = H.detailSection(page, TITLE);
    const memBox = H.metricBox(s, 'JVM 内存配置');
    return s.evaluate((el) => {
      const box = [...el.querySelectorAll('.metric')].find((m) =>
        m.querySelector('.metric-label').textContent === 'JVM 内存配置');
      const source = [...el.querySelectorAll('.metric')].find((m) =>
        m.querySelector('.metric-label').textContent === 'JVM 参数来源');
      const titles = [...el.querySelectorAll('.cfg-block-title')].map((t) => t.textContent);
      const runIdx = titles.indexOf('运行中 JVM 参数:');
      const runTitle = [...el.querySelectorAll('.cfg-block-title')][runIdx];
      const keyList = [...el.querySelectorAll('.cfg-block-title')]
        .find((t) => t.textContent === 'JVM 关键参数:').nextElementSibling;
      return {
        value: box.querySelector('.metric-value').textContent,
        boxTags: [...box.querySelectorAll('.origin-tag')].map((t) => t.textContent),
        tagColor: box.querySelector('.origin-tag') ? getComputedStyle(box.querySelector('.origin-tag')).color : null,
        source: source.querySelector('.metric-value').textContent,
        sourceSub: source.querySelector('.metric-sub').textContent,
        sizesItem: [...keyList.querySelectorAll('li')].find((li) => li.textContent.startsWith('Xms/Xmx/MetaMax')).textContent,
        titles,
        running: runIdx >= 0 ? runTitle.nextElementSibling.textContent : null,
        boldInFlags: el.querySelectorAll('pre b').length,
      };
    }).then(async (v) => ({ ...v, limitBar: await H.readBar(memBox.locator('.bar').nth(1)).catch(() => null) }));
  }

  it('marks the figures the running JVM gave and shows its flags line', async () => {
    const v = await view('quota-api');
    assert.equal(v.value, 'Xms 16 / Xmx 768');
    assert.deepEqual(v.boxTags, ['取自运行中 JVM: Xms、Xmx']);
    assert.equal(v.tagColor, 'rgb(29, 78, 216)');
    assert.equal(v.sizesItem, 'Xms/Xmx/MetaMax: 16 / 768 / 未设上限取自运行中 JVM: Xms、Xmx');
    assert.equal(v.running, FLAGS_768);
    assert.equal(v.source, 'command');
    // The headroom bar is drawn from the JVM's heap: 768 of the 1024 Mi limit.
    assert.ok(v.limitBar, 'Xmx/Limit bar');
    assert.match(v.limitBar.left, /768/);
    assert.ok(Math.abs(v.limitBar.fill - 0.75) < 0.01, String(v.limitBar.fill));
  });

  it('a pod whose pod spec showed no options reads the JVM as its source', async () => {
    const v = await view('notify-worker');
    assert.equal(v.source, 'jvm');
    assert.equal(v.sourceSub, '容器: worker');
    assert.deepEqual(v.boxTags, ['取自运行中 JVM: Xms、Xmx、MetaMax、HeapDumpOnOutOfMemoryError']);
    assert.ok(v.titles.includes('JVM 原始参数:'));
    assert.equal(v.running, FLAGS_256);  // inserted as text
    assert.equal(v.boldInFlags, 0);
    const empty = await H.detailSection(page, TITLE).locator('.muted', { hasText: '未解析到原始参数' }).count();
    assert.equal(empty, 1);
  });

  it('a heap derived from MaxRAMPercentage is marked as such, without a flags block', async () => {
    const v = await view('derived-api');
    assert.deepEqual(v.boxTags, ['按 MaxRAMPercentage 推算: Xmx']);
    assert.equal(v.running, null);
  });

  it('sizes written in the pod spec that the running JVM contradicts are shown as the JVM has them, the spec\'s beside', async () => {
    const v = await view('overridden-api');
    assert.equal(v.value, 'Xms 64 / Xmx 64');
    assert.deepEqual(v.boxTags, ['Pod 定义写的是: Xms 2048Mi、Xmx 3900Mi']);
    assert.equal(v.tagColor, 'rgb(180, 83, 9)');
    assert.equal(v.running, '-XX:InitialHeapSize=67108864 -XX:MaxHeapSize=67108864');
  });

  for (const [name, xms, running] of [['plain-api', '512', '-XX:InitialHeapSize=536870912 -XX:MaxHeapSize=1073741824'],
    ['older-file', '0', null]]) {
    it('figures written in the pod spec carry no mark: ' + name, async () => {
      const v = await view(name);
      assert.deepEqual(v.boxTags, []);
      assert.equal(v.sizesItem, 'Xms/Xmx/MetaMax: ' + xms + ' / 1024 / 未设上限');
      assert.equal(v.running, running);
    });
  }
});

// Benchmark of the report page in the system's headless Chromium (no GPU): a
// report of 500 nodes and 10,000 pods, from navigation to the first frame
// after rendering and to the end of the page's rendering work; how long the
// rows take to cover the screen after a jump to another place of the page;
// how long a pod's detail view takes to open (click to the next frame), with
// and without the backdrop's blur; and how long a filter click or a search
// keystroke takes to the next frame. Needs `npm ci` in tests/page.
//
//   node bench/page_bench.js [nodes] [podsPerNode] [runs]
//   PAGE=/path/to/index.html node bench/page_bench.js ...   (another page file, e.g. an earlier version)
//   PAGE=old.html,new.html node bench/page_bench.js ...      (pages take turns run by run; ratios to the first)
//   LOADS=15 PAGE=old.html,new.html node bench/page_bench.js ...   (first, 15 loads of each page, taking turns:
//                                                              the load figures alone, with less noise)
//
// Besides wall times it reports the CPU time that the Chromium processes used,
// which stays meaningful on a busy machine.
'use strict';
const fs = require('node:fs');
const H = require('../tests/page/harness');
const R = require('../tests/page/fixtures/records');

const NODES = Number(process.argv[2] || 500);
const PODS_PER_NODE = Number(process.argv[3] || 20);
const RUNS = Number(process.argv[4] || 3);
const DETAIL_OPENS = 30;
const JUMPS = 10;
const PAGE = process.env.PAGE || undefined;
const LOADS = Number(process.env.LOADS || 0);

// The findings of every pod that has any.
const BENCH_FINDINGS = [R.finding('memory_near_oom', 'danger', '内存逼近上限'),
  R.finding('oom_killed_restart', 'danger', '发生重启'), R.finding('frequent_full_gc', 'danger', 'Full GC 增长')];

function series(base, spread, i) {
  return [0, 1, 2, 3, 4].map((k) => Math.round((base + ((i * 7 + k * 13) % spread)) * 100) / 100);
}

// A pod with every section filled: restarts and events, JVM findings with a
// deadlock, leak suspects and hot threads, JVM options and a configuration check.
function benchPod(n, p) {
  const name = `app-${n}-svc-${p}-7d9f8c-x${p}`;
  const i = n * 31 + p;
  const java = p % 5 !== 4;
  return R.pod({
    name, namespace: `team-${n % 17}`, restarts: i % 4, exit_code: i % 4 ? 137 : 0,
    restart_reason: i % 4 ? 'OOMKilled' : '', events: i % 4 ? ['Back-off restarting failed container', 'Liveness probe failed: HTTP probe failed with statuscode: 503'] : null,
    cpu_req: 500, cpu_lim: 1000 + (i % 3) * 500, mem_req: 1024, mem_lim: p % 7 ? 2048 : 0,
    cpu_series: series(300, 700, i), mem_series: series(900, 1100, i), net_rx_series: series(10, 90, i),
    net_tx_series: series(5, 40, i), disk_r_series: series(0, 300, i), disk_w_series: series(0, 200, i),
    cpu_min: 300, cpu_max: 300 + (i * 37) % 1200, mem_min: 900, mem_max: 900 + (i * 53) % 1200,
    tcp_est: i % 80, tcp_wait: i % 9, prom_cpu_30m: 800 + i % 400, prom_restarts_30m: i % 3,
    jvm_diag: java ? R.jvmDiag({
      ygc_total: 1000 + i, fgc_total: i % 40, ygc_delta: i % 50, fgc_delta: i % 3, old_gen_pct: (i * 7) % 100,
      meta_usage_pct: (i * 3) % 100, meta_max_mb: 256, meta_used_mb: 120.5,
      deadlocks: i % 10 ? [] : ['Found one Java-level deadlock:\n"pool-1-thread-2":\n  waiting to lock monitor 0x00007f3c'],
      leak_objects: [{ class_name: '[B', inc_count: 1000 + i, inc_bytes: 5000000 + i },
        { class_name: 'java.util.HashMap$Node', inc_count: 300, inc_bytes: 2100000 }],
      hot_threads: [{ nid: '0x1a2b', name: 'worker-7', state: 'RUNNABLE',
        stack_top: 'at com.example.Loop.spin(Loop.java:88)\nat com.example.Loop.run(Loop.java:40)\nat java.lang.Thread.run(Thread.java:833)' }],
      raw_links: R.rawLinks(name),
    }) : null,
    jvm_config: java ? R.jvmConfig({
      container_name: 'app', source: 'env', raw: '-Xms1024m -Xmx1536m -XX:MaxMetaspaceSize=256m -XX:+HeapDumpOnOutOfMemoryError -XX:HeapDumpPath=/dumps/',
      xms_mb: 1024, xmx_mb: 1536, max_metaspace_size_mb: 256, max_memory_mb: 1792, heap_dump_on_oom: true,
      heap_dump_path: '/dumps/', heap_dump_dir: '/dumps', heap_dump_dir_exists: true, heap_dump_mount_path: '/dumps',
      heap_dump_volume_name: 'dumps', heap_dump_volume_type: 'persistentVolumeClaim', heap_dump_volume_ref: 'dumps',
      heap_dump_persistent: true, heap_dump_risk_msg: 'dump 目录位于 PVC 上',
    }) : null,
    config_check: R.configCheck({ has_risk: true, messages: ['Xmx + MetaMax 超过 memory limit'], mem_limit_request_ratio: 2,
      node_limit_request_ratio: 1.6, node_request_limit_ratio: 0.625, node_limit_capacity_ratio: 0.95,
      node_mem_pressure_pct: 75, node_guarantee_risk_msg: '节点 request 保障偏弱', node_capacity_risk_msg: '接近容量' }),
    diag_level: ['success', 'warning', 'danger'][i % 3], diag_msg: i % 3 ? '内存逼近上限 | 发生重启 | Full GC 增长' : '运行平稳',
    disk_usage_pct: (i * 11) % 100, findings: i % 3 ? BENCH_FINDINGS : [],
  });
}

function benchReport() {
  const nodes = [];
  for (let n = 0; n < NODES; n++) {
    const pods = [];
    for (let p = 0; p < PODS_PER_NODE; p++) pods.push(benchPod(n, p));
    nodes.push(R.node({ name: `worker-${String(n).padStart(4, '0')}`, cpu_capacity: 16, mem_capacity: 64000,
      cpu_max: (n * 7) % 100, mem_max: (n * 11) % 100, disk_usage_pct: (n * 13) % 100,
      os_logs: n % 9 ? null : ['kernel: Out of memory: Killed process 4242 (java)'],
      diag_level: 'warning', diag_msg: '节点内存偏高', pods: R.byName(pods),
      findings: [R.finding('node.high_watermark', 'warning', '节点内存偏高')] }));
  }
  return R.report({ prom_enabled: true, nodes: R.byName(nodes) });
}

// CPU seconds (user + system) used so far by the live processes of the Chromium
// that runs with the given profile directory.
function chromiumCpuSeconds(profile) {
  const ticks = 100;
  let total = 0;
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(profile)) continue;
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      total += (Number(fields[11]) + Number(fields[12])) / ticks;
    } catch {
      // the process ended meanwhile
    }
  }
  return total;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (v) => `${v.toFixed(0)} ms`;

// In the page: waits until no row placeholder of the page overlaps the screen
// (a page without placeholders is covered at once); resolves with the time.
function coverScript() {
  window.__covered = () => new Promise((resolve) => {
    const t0 = performance.now();
    const check = () => {
      const open = [...document.querySelectorAll('.rows-pending')].some((el) => {
        const r = el.getBoundingClientRect();
        return r.height > 0 && r.bottom > 0 && r.top < window.innerHeight;
      });
      if (!open || performance.now() - t0 > 10000) {
        setTimeout(() => resolve(performance.now()));
      } else {
        requestAnimationFrame(check);
      }
    };
    requestAnimationFrame(check);
  });
  window.__nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
}

// Jumps to `count` places spread over the page; per jump the time from the
// scroll to the frame in which rows cover the screen.
async function jumps(page, count) {
  return page.evaluate(async (n) => {
    const out = [];
    for (let k = 1; k <= n; k++) {
      const t0 = performance.now();
      window.scrollTo(0, k / (n + 1) * (document.documentElement.scrollHeight - window.innerHeight));
      out.push(await window.__covered() - t0);
    }
    window.scrollTo(0, 0);
    await window.__covered();
    return out;
  }, count);
}

// Opens the detail view of `count` pods spread over the page (the first row on
// screen after a jump) with a real mouse click. Per open: the time from the
// click event to the next frame's start (main thread), and the Event Timing
// duration of the click, which lasts until that frame is presented (drawing
// and compositing included; the browser reports only durations of 16 ms or
// more, shorter ones count as 16).
async function detailOpens(page, count) {
  await page.evaluate(() => {
    window.__clicks = [];
    window.__events = [];
    document.addEventListener('click', (e) => window.__clicks.push(e.timeStamp), true);
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) if (e.name === 'click') window.__events.push(e.duration);
    }).observe({ type: 'event', durationThreshold: 16 });
  });
  const out = [];
  for (let k = 0; k < count; k++) {
    const at = await page.evaluate(async ([i, n]) => {
      // over the pod tables (a page may lead with other content, such as a list of what needs action)
      const top = document.getElementById('nodes-container').getBoundingClientRect().top + window.scrollY;
      window.scrollTo(0, top + i / (n - 1) * (document.documentElement.scrollHeight - window.innerHeight - top));
      await window.__covered();
      const row = [...document.querySelectorAll('tr.pod-row')].find((tr) => {
        const r = tr.getBoundingClientRect();
        return r.top >= 0 && r.bottom <= window.innerHeight;
      });
      window.__clicks = [];
      window.__events = [];
      return row.dataset.row;
    }, [k, count]);
    await page.locator(`tr.pod-row[data-row="${at}"]`).click();
    out.push(await page.evaluate(async () => {
      await window.__nextFrame();
      const frame = performance.now() - window.__clicks[0];
      if (!document.getElementById('modal').classList.contains('open')) throw new Error('the detail view did not open');
      await window.__nextFrame();
      await window.__nextFrame();
      await new Promise((resolve) => setTimeout(resolve, 50));
      const presented = window.__events.length ? Math.max(...window.__events) : 16;
      closeModal();
      await window.__nextFrame();
      return { frame, presented };
    }));
  }
  await page.evaluate(() => window.scrollTo(0, 0));
  return out;
}

// Filter clicks and search keystrokes, each to the next frame.
async function filterActions(page) {
  return page.evaluate(async () => {
    if (!document.getElementById('level-filters')) return null;
    const out = [];
    const time = async (act) => {
      const t0 = performance.now();
      act();
      await window.__nextFrame();
      out.push(performance.now() - t0);
    };
    const click = (sel) => () => document.querySelector(sel).click();
    const type = (v) => () => {
      const input = document.getElementById('pod-search');
      input.value = v;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    };
    for (let round = 0; round < 2; round++) {
      await time(click('#level-filters .level-btn.danger'));
      await time(click('#tag-filters .tag-btn'));
      await time(click('#tag-filters .tag-btn'));
      await time(click('#level-filters .level-btn.warning'));
      await time(click('#level-filters .level-btn:not(.danger):not(.warning):not(.success)'));
      for (const v of ['s', 'sv', 'svc', 'svc-1', 'svc-1-', 'svc-1', 'svc', '']) await time(type(v));
      await time(click('#tag-filters .tag-btn:nth-child(3)'));
      await time(click('#tag-filters .tag-btn:nth-child(3)'));
    }
    return out;
  });
}

function openLine(times) {
  const f = times.map((t) => t.frame);
  const p = times.map((t) => t.presented);
  return `click to next frame median ${median(f).toFixed(1)} ms (max ${Math.max(...f).toFixed(1)}), ` +
    `to the frame presented median ${median(p).toFixed(1)} ms (max ${Math.max(...p).toFixed(1)})`;
}

// Both pages: the blur off wherever it is drawn.
const NO_BACKDROP = '.modal,.modal-blur{backdrop-filter:none!important;-webkit-backdrop-filter:none!important}';

function newStats() {
  return { loads: [], jumpTimes: [], opens: { with: [], without: [] }, openCpu: { with: [], without: [] }, filters: [],
    filterCpu: [] };
}

// The load figures of an opened report (page times in ms): when the page
// script started, the first frame after it, the end of its rendering, and
// the rows built; `atFirstFrame(t)` is called as soon as the first frame is in.
async function loadFigures(r, atFirstFrame) {
  // page.goto has waited for the load event; the inline script rendered the
  // cards and the first rows before it.
  const t = await r.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    resolve({ frame: performance.now(), load: nav.loadEventEnd,
      start: performance.getEntriesByName('pelorin-render-start')[0].startTime });
  }))));
  if (atFirstFrame) atFirstFrame(t);
  await r.page.waitForFunction(() => performance.getEntriesByName('pelorin-rows-complete').length > 0,
    null, { timeout: 600000, polling: 100 });
  const done = await r.page.evaluate(() => ({
    complete: performance.getEntriesByName('pelorin-rows-complete')[0].startTime,
    rows: document.querySelectorAll('tr.pod-row').length,
  }));
  t.complete = done.complete;
  t.rows = done.rows;
  if (r.errors.length) throw new Error(r.errors.join('\n'));
  return t;
}

// One run of one page: load, jumps, detail views, filters; adds to `st`.
async function pageRun(browser, text, page, st, say) {
  const cpuNow = () => chromiumCpuSeconds(browser.profile);
  const cpu0 = cpuNow();
  const r = await H.openReport(browser, { text }, { timeout: 600000, pageHtml: page });
  try {
    const t = await loadFigures(r, (first) => { first.firstCpu = cpuNow() - cpu0; });
    t.cpu = cpuNow() - cpu0;
    st.loads.push(t);
    say(`data.js evaluated at ${ms(t.start)}; page script to first frame ` +
      `${ms(t.frame - t.start)}, to the end of rendering ${ms(t.complete - t.start)} (${t.rows} rows built)`);
    say(`Chromium CPU from navigation: to first frame ${ms(t.firstCpu * 1000)}, ` +
      `to the end of rendering ${ms(t.cpu * 1000)}`);
    await r.page.evaluate(coverScript);
    const j = await jumps(r.page, JUMPS);
    st.jumpTimes.push(...j);
    say(`jumps: rows cover the screen after median ${ms(median(j))}, max ${ms(Math.max(...j))}`);
    for (const variant of ['with', 'without']) {
      if (variant === 'without') await r.page.addStyleTag({ content: NO_BACKDROP });
      const c = cpuNow();
      const times = await detailOpens(r.page, DETAIL_OPENS);
      const cpu = (cpuNow() - c) / DETAIL_OPENS;
      st.openCpu[variant].push(cpu);
      st.opens[variant].push(...times);
      say(`detail view ${variant} backdrop blur: ${openLine(times)}; Chromium CPU per jump, open and ` +
        `close ${(cpu * 1000).toFixed(1)} ms`);
    }
    const c = cpuNow();
    const f = await filterActions(r.page);
    if (f) {
      st.filters.push(...f);
      st.filterCpu.push((cpuNow() - c) / f.length);
      say(`filters and search (${f.length} actions): median ${median(f).toFixed(1)} ms, ` +
        `max ${Math.max(...f).toFixed(1)} ms to the next frame`);
    }
    if (r.errors.length) throw new Error(r.errors.join('\n'));
  } finally {
    await r.close();
  }
}

function summary(st, runs) {
  const med = (key) => median(st.loads.map((l) => l[key]));
  console.log(`summary over ${runs} runs (medians): data.js evaluated at ${ms(med('start'))}; page script to first ` +
    `frame ${ms(median(st.loads.map((l) => l.frame - l.start)))}, to the end of rendering ` +
    `${ms(median(st.loads.map((l) => l.complete - l.start)))}; Chromium CPU to first frame ${ms(med('firstCpu') * 1000)}, ` +
    `to the end of rendering ${ms(med('cpu') * 1000)}`);
  console.log(`jumps: rows cover the screen after median ${ms(median(st.jumpTimes))}, max ${ms(Math.max(...st.jumpTimes))} ` +
    `over ${st.jumpTimes.length} jumps`);
  for (const variant of ['with', 'without']) {
    console.log(`detail view ${variant} backdrop blur over ${st.opens[variant].length} opens: ${openLine(st.opens[variant])}; ` +
      `Chromium CPU per jump, open and close ${(median(st.openCpu[variant]) * 1000).toFixed(1)} ms`);
  }
  if (st.filters.length) {
    console.log(`filters and search: median ${median(st.filters).toFixed(1)} ms, max ${Math.max(...st.filters).toFixed(1)} ms ` +
      `over ${st.filters.length} actions; Chromium CPU per action ${(median(st.filterCpu) * 1000).toFixed(1)} ms`);
  }
}

// Loads a page and returns the page script's time to the first frame and to
// the end of its rendering, from the mark at its start.
async function loadOnce(browser, text, page) {
  const r = await H.openReport(browser, { text }, { timeout: 600000, pageHtml: page });
  try {
    const t = await loadFigures(r);
    return { frame: t.frame - t.start, end: t.complete - t.start };
  } finally {
    await r.close();
  }
}

// LOADS loads of every page, taking turns; medians, and ratios to the first page.
async function loadsOnly(browser, text, pages) {
  const all = pages.map(() => []);
  for (let run = 0; run < LOADS; run++) {
    for (let k = 0; k < pages.length; k++) all[k].push(await loadOnce(browser, text, pages[k]));
  }
  const figure = (k, key) => median(all[k].map((t) => t[key]));
  for (let k = 0; k < pages.length; k++) {
    console.log(`loads of ${pages[k]} (${LOADS}, medians): page script to first frame ${ms(figure(k, 'frame'))}, ` +
      `to the end of rendering ${ms(figure(k, 'end'))}` + (k ? `; against the first page ${
        (figure(k, 'frame') / figure(0, 'frame')).toFixed(2)} and ${(figure(k, 'end') / figure(0, 'end')).toFixed(2)}` : ''));
  }
}

async function main() {
  const text = R.dataJs(benchReport());
  // several pages (PAGE=a,b,...) take turns, run by run, in one browser, so
  // that a slower spell of the host falls on all of them alike
  const pages = PAGE ? PAGE.split(',') : [H.PAGE_HTML];
  console.log(`report: ${NODES} nodes x ${PODS_PER_NODE} pods = ${NODES * PODS_PER_NODE} pods, data.js ` +
    `${(text.length / 1e6).toFixed(1)} MB; page ${pages.join(', ')}`);
  const browser = await H.launchBrowser();
  try {
    if (LOADS > 0) await loadsOnly(browser, text, pages);
    const stats = pages.map(newStats);
    for (let run = 0; run < RUNS; run++) {
      for (let k = 0; k < pages.length; k++) {
        let first = true;
        const label = pages.length > 1 ? `page ${k + 1} ` : '';
        const say = (line) => {
          console.log((first ? `${label}run ${run + 1}: ` : '       ') + line);
          first = false;
        };
        await pageRun(browser, text, pages[k], stats[k], say);
      }
    }
    for (let k = 0; k < pages.length && RUNS > 0; k++) {
      if (pages.length > 1) console.log(`== page ${k + 1}: ${pages[k]}`);
      summary(stats[k], RUNS);
    }
    if (pages.length > 1 && RUNS > 0) {
      const figure = (st, f) => median(st.loads.map(f));
      const frame = (l) => l.frame - l.start;
      const end = (l) => l.complete - l.start;
      for (let k = 1; k < pages.length; k++) {
        console.log(`page ${k + 1} against page 1: first frame ${(figure(stats[k], frame) / figure(stats[0], frame)).toFixed(2)}, ` +
          `end of rendering ${(figure(stats[k], end) / figure(stats[0], end)).toFixed(2)}, filters and search ` +
          `${(median(stats[k].filters) / median(stats[0].filters)).toFixed(2)} (medians)`);
      }
    }
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

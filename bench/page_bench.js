// Benchmark of the report page in the system's headless Chromium: how long a
// report of 500 nodes and 10,000 pods takes from navigation to the first
// frame after rendering, and how long a pod's detail view takes to open
// (click to the next frame). Needs `npm ci` in tests/page.
//
//   node bench/page_bench.js [nodes] [podsPerNode] [runs]
//
// Besides wall times it reports the CPU time that the Chromium processes used
// for the page load, which stays meaningful on a busy machine.
'use strict';
const fs = require('node:fs');
const H = require('../tests/page/harness');
const R = require('../tests/page/fixtures/records');

const NODES = Number(process.argv[2] || 500);
const PODS_PER_NODE = Number(process.argv[3] || 20);
const RUNS = Number(process.argv[4] || 3);
const DETAIL_OPENS = 30;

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
    disk_usage_pct: (i * 11) % 100,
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
      diag_level: 'warning', diag_msg: '节点内存偏高', pods: R.byName(pods) }));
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

async function main() {
  const text = R.dataJs(benchReport());
  console.log(`report: ${NODES} nodes x ${PODS_PER_NODE} pods = ${NODES * PODS_PER_NODE} pods, data.js ${(text.length / 1e6).toFixed(1)} MB`);
  const browser = await H.launchBrowser();
  try {
    const loads = [];
    const opens = [];
    const openCpu = [];
    for (let run = 0; run < RUNS; run++) {
      const cpu0 = chromiumCpuSeconds(browser.profile);
      const r = await H.openReport(browser, { text }, { timeout: 600000 });
      try {
        // page.goto has waited for the load event; the inline script rendered the
        // cards and the first rows before it, the other rows follow in slices.
        const t = await r.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => {
          const nav = performance.getEntriesByType('navigation')[0];
          resolve({ frame: performance.now(), dcl: nav.domContentLoadedEventEnd, load: nav.loadEventEnd,
            start: performance.getEntriesByName('pelorin-render-start')[0].startTime });
        }))));
        t.firstCpu = chromiumCpuSeconds(browser.profile) - cpu0;
        await r.page.waitForFunction(() => performance.getEntriesByName('pelorin-rows-complete').length > 0,
          null, { timeout: 600000, polling: 100 });
        const done = await r.page.evaluate(() => ({
          complete: performance.getEntriesByName('pelorin-rows-complete')[0].startTime,
          rows: document.querySelectorAll('tr.pod-row').length,
        }));
        t.complete = done.complete;
        if (done.rows !== NODES * PODS_PER_NODE) throw new Error(`rendered ${done.rows} rows`);
        if (r.errors.length) throw new Error(r.errors.join('\n'));
        t.cpu = chromiumCpuSeconds(browser.profile) - cpu0;
        loads.push(t);
        console.log(`run ${run + 1}: data.js evaluated at ${t.start.toFixed(0)} ms; page script to first frame ` +
          `${(t.frame - t.start).toFixed(0)} ms, to all rows ${(t.complete - t.start).toFixed(0)} ms`);
        console.log(`       load event ${t.load.toFixed(0)} ms, first frame ${t.frame.toFixed(0)} ms ` +
          `(Chromium CPU ${(t.firstCpu * 1000).toFixed(0)} ms), all rows ${t.complete.toFixed(0)} ms ` +
          `(Chromium CPU ${(t.cpu * 1000).toFixed(0)} ms)`);
        const cpu1 = chromiumCpuSeconds(browser.profile);
        const times = await r.page.evaluate(async (count) => {
          const rows = document.querySelectorAll('tr.pod-row');
          const out = [];
          for (let k = 0; k < count; k++) {
            const row = rows[Math.floor(k * (rows.length - 1) / (count - 1))];
            const t0 = performance.now();
            row.click();
            await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
            out.push(performance.now() - t0);
            closeModal();
            await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
          }
          return out;
        }, DETAIL_OPENS);
        opens.push(...times);
        openCpu.push((chromiumCpuSeconds(browser.profile) - cpu1) / DETAIL_OPENS);
      } finally {
        await r.close();
      }
    }
    const med = (key) => median(loads.map((l) => l[key]));
    console.log(`overview over ${RUNS} runs (medians): page script to first frame ` +
      `${median(loads.map((l) => l.frame - l.start)).toFixed(0)} ms, to all rows ` +
      `${median(loads.map((l) => l.complete - l.start)).toFixed(0)} ms; from navigation: first frame ${med('frame').toFixed(0)} ms ` +
      `(Chromium CPU ${(med('firstCpu') * 1000).toFixed(0)} ms), all rows ${med('complete').toFixed(0)} ms ` +
      `(Chromium CPU ${(med('cpu') * 1000).toFixed(0)} ms)`);
    console.log(`detail view (click to next frame): median ${median(opens).toFixed(1)} ms, ` +
      `max ${Math.max(...opens).toFixed(1)} ms over ${opens.length} opens; ` +
      `Chromium CPU per open and close ${(median(openCpu) * 1000).toFixed(1)} ms`);
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

'use strict';
// Everything shown here comes from reportData, which holds text gathered from
// the cluster (pod names, events, kernel log lines, JVM options, stacks).
// Markup is built only by the html`` template tag below, which escapes every
// value put into it unless that value is itself markup made by html``; so
// report text can only ever become text. Rows hand their records to the
// detail view by index, never through script text.

// Colours are the style sheet's custom properties (:root in page.css): inline
// styles name them, SVG attributes take their values (cssColor).
const COLOR_DANGER = 'var(--danger)';
const COLOR_WARNING = 'var(--warning)';
const COLOR_SUCCESS = 'var(--success)';
const COLOR_TRACK = 'var(--border)';
const LEVELS = ['danger', 'warning', 'success'];

// ---------- value helpers ----------

function num(v) {
  return (typeof v === 'number' && isFinite(v)) ? v : 0;
}

// Fixed-point text of a number; never "-0".
function fixed(v, digits) {
  const s = num(v).toFixed(digits);
  return /^-0(\.0*)?$/.test(s) ? s.slice(1) : s;
}

function txt(v) {
  return (v === null || v === undefined) ? '' : String(v);
}

function arr(v) {
  return Array.isArray(v) ? v : [];
}

function rec(v) {
  return (v !== null && typeof v === 'object' && !Array.isArray(v)) ? v : null;
}

function seriesMax(series) {
  let best = null;
  for (const v of arr(series)) {
    const n = num(v);
    if (best === null || n > best) best = n;
  }
  return best === null ? 0 : best;
}

// Map keys in ascending code point order, which is the byte order of their
// UTF-8 form (plain object iteration would put integer-like keys first).
function compareKeys(a, b) {
  let i = 0;
  while (i < a.length && i < b.length) {
    const ca = a.codePointAt(i);
    const cb = b.codePointAt(i);
    if (ca !== cb) return ca - cb;
    i += ca > 0xffff ? 2 : 1;
  }
  return a.length - b.length;
}

function sortedEntries(map) {
  const m = rec(map);
  if (!m) return [];
  return Object.keys(m).sort(compareKeys).map(function (k) { return m[k]; });
}

const cssColors = {};

/// The value of the style sheet's colour `--name`.
function cssColor(name) {
  if (!Object.prototype.hasOwnProperty.call(cssColors, name)) {
    cssColors[name] = getComputedStyle(document.documentElement).getPropertyValue('--' + name).trim();
  }
  return cssColors[name];
}

function barColor(pct) {
  if (pct > 90) return COLOR_DANGER;
  if (pct > 70) return COLOR_WARNING;
  return COLOR_SUCCESS;
}

// ---------- markup ----------

/// A piece of markup made by html``; plain strings are never markup.
function Html(s) {
  this.s = s;
}
Html.prototype.toString = function () { return this.s; };

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function escapeText(v) {
  return String(v).replace(/[&<>"']/g, function (c) { return ESCAPES[c]; });
}

function piece(v) {
  if (v instanceof Html) return v.s;
  if (Array.isArray(v)) {
    let s = '';
    for (const x of v) s += piece(x);
    return s;
  }
  if (v === null || v === undefined || v === false) return '';
  return escapeText(v);
}

// Template tag: the literal parts are markup, every value is escaped text
// (attribute values in the templates are always double-quoted).
function html(strings) {
  let s = strings[0];
  for (let i = 1; i < strings.length; i++) s += piece(arguments[i]) + strings[i];
  return new Html(s);
}

function markupText(markup) {
  if (!(markup instanceof Html)) throw new TypeError('markup expected');
  return markup.s;
}

function mount(el, markup) {
  el.innerHTML = markupText(markup);
}

function mountBefore(el, markup) {
  el.insertAdjacentHTML('beforebegin', markupText(markup));
}

function levelClass(level) {
  return LEVELS.indexOf(level) >= 0 ? ' ' + level : '';
}

function code(t) {
  return html`<code class="inline">${t}</code>`;
}

function pre(text, extraCls) {
  return html`<pre class="code${extraCls ? ' ' + extraCls : ''}">${txt(text)}</pre>`;
}

// ---------- bars and labels ----------

function barElement(left, leftColor, right, fillPct, fillColor, sub) {
  const leftStyle = leftColor ? 'color:' + leftColor : '';
  return html`<div class="bar"><div class="bar-label"><span class="bar-value" style="${leftStyle}">${left}</span><span class="bar-pct">${right}</span></div><div class="bar-track"><div class="bar-fill" style="width:${fillPct}%;background:${fillColor}"></div></div><div class="bar-sub">${sub}</div></div>`;
}

// Bar of current against limit; a missing or non-positive limit reads "无限制".
function renderBar(current, limit, unit, isNode) {
  const cur = num(current);
  const lim = num(limit);
  const unitText = txt(unit);
  const capName = isNode ? 'Capacity' : 'Limit';
  if (!(lim > 0)) {
    return barElement(fixed(cur, 0) + unitText, null, '无限制', 0, COLOR_TRACK, capName + ': 无限制');
  }
  const pct = cur / lim * 100;
  const color = barColor(pct);
  const remain = Math.max(0, lim - cur);
  return barElement(fixed(cur, 0) + unitText, color, fixed(pct, 1) + '%',
    Math.min(100, Math.max(0, pct)), color,
    capName + ': ' + fixed(lim, 0) + unitText + ' | 剩余: ' + fixed(remain, 0) + unitText);
}

// Bar for a ready percentage with caller-made labels.
function renderPercentBar(pct, currentLabel, totalLabel, remainLabel) {
  const p = (typeof pct === 'number' && isFinite(pct) && pct >= 0) ? pct : 0;
  const color = barColor(p);
  const remain = txt(remainLabel);
  let sub = '总量/上限: ' + txt(totalLabel);
  if (remain !== '') sub += ' | 剩余: ' + remain;
  return barElement(txt(currentLabel), color, fixed(p, 1) + '%', Math.min(100, p), color, sub);
}

function buildRatioLabel(leftName, leftValue, leftUnit, rightName, rightValue, rightUnit) {
  return txt(leftName) + '(' + txt(leftValue) + txt(leftUnit) + ')/' +
    txt(rightName) + '(' + txt(rightValue) + txt(rightUnit) + ')';
}

// ---------- overview ----------

// Every pod of the report in page order (cards in node-name order, rows in
// pod-name order); a row's data-row is its index here. Besides its records an
// entry keeps its findings (findingsOf) and what the filters compare: level,
// finding messages, lower-case name and namespace.
const podRows = [];
// One entry per node card: the node, its elements, all its pods (indices into
// podRows), the pods the current filters show and how many of those have rows.
const cards = [];
// The cards in page order: node-name order, or worst first when so sorted.
let cardOrder = cards;

const POD_COLUMNS = [
  ['诊断结论', 10], ['Pod 名称 / 命名空间', 20], ['状态 / 重启', 10],
  ['CPU 占用 (Max/Lim)', 14], ['内存 占用 (Max/Lim)', 14], ['磁盘空间', 12],
  ['JVM 简报', 14], ['操作', 6]
];

const POD_TABLE_HEAD = html`<colgroup>${POD_COLUMNS.map(function (c) {
  return html`<col style="width:${c[1]}%">`;
})}</colgroup><thead><tr>${POD_COLUMNS.map(function (c) { return html`<th>${c[0]}</th>`; })}</tr></thead>`;

const LEVEL_NAMES = { danger: '危险', warning: '警告', success: '正常' };

// Units of the run's elapsed-time text ("1m21.504s", "850.3ms"), in seconds.
const DURATION_UNITS = { h: 3600, m: 60, s: 1, ms: 1e-3, 'µs': 1e-6, us: 1e-6, ns: 1e-9 };

/// The run's elapsed time as whole minutes and seconds ("1m21s"), or with one
/// decimal below a minute ("17.2s"); a text of another shape as it is.
function durationText(v) {
  const s = txt(v);
  const parts = s.match(/(\d+(?:\.\d+)?)(h|ms|µs|us|ns|m|s)/g);
  if (!parts || parts.join('') !== s) return s;
  let secs = 0;
  for (const p of parts) {
    const m = p.match(/^(\d+(?:\.\d+)?)(.+)$/);
    secs += Number(m[1]) * DURATION_UNITS[m[2]];
  }
  if (secs < 60) return fixed(secs, 1) + 's';
  const whole = Math.floor(secs);
  const h = Math.floor(whole / 3600);
  return (h ? h + 'h' : '') + Math.floor(whole % 3600 / 60) + 'm' + (whole % 60) + 's';
}

/// The run's stamp "YYYYMMDD_HHMMSS" as a date and time; another text as it is.
function stampText(v) {
  const m = txt(v).match(/^(\d{4})(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2})$/);
  return m ? m[1] + '-' + m[2] + '-' + m[3] + ' ' + m[4] + ':' + m[5] + ':' + m[6] : txt(v);
}

function renderHeader(data) {
  document.getElementById('script-version').textContent = txt(data.script_version);
  document.getElementById('processed-at').textContent = stampText(data.processed_at);
  document.getElementById('time-cost').textContent = durationText(data.time_cost);
  document.getElementById('prom-badge').hidden = data.prom_enabled !== true;
}

// ---------- findings ----------

// A pod's or node's findings are its record's "findings": one per tag of its
// diagnosis message, in the message's order, each with a stable code, a level
// and a kind ("symptom", or "configuration" for a configuration risk).
// Reports written before records carried them show the message as one text.

function knownLevel(level) {
  return LEVELS.indexOf(level) >= 0 ? level : '';
}

/// A record's findings as { code, level, kind, message, evidence }, or null
/// when the record carries none (a report written before findings existed).
function findingsOf(record) {
  if (!Array.isArray(record.findings)) return null;
  return record.findings.map(rec).filter(Boolean).map(function (f) {
    return { code: txt(f.code), level: knownLevel(f.level), kind: txt(f.kind), message: txt(f.message),
      evidence: rec(f.evidence) || {} };
  });
}

const CONFIGURATION = 'configuration';

function isConfiguration(f) {
  return f.kind === CONFIGURATION;
}

const LEVEL_RANK = { danger: 3, warning: 2, success: 1 };

function levelRank(level) {
  return LEVEL_RANK[level] || 0;
}

// The symptom rules, most urgent first within a level: the order of the
// triage list, of the symptom chips and of a pod's findings in its detail
// view. The code of an unscheduled pod's line is the page's own.
const UNSCHEDULED_CODE = 'unscheduled';
const SYMPTOM_ORDER = ['deadlock', 'oom_killed_restart', 'memory_near_oom', 'frequent_full_gc', 'node.os_error',
  UNSCHEDULED_CODE, 'abnormal_restart', 'blocked_threads', 'hot_thread', 'gc_time_high', 'leak_suspect',
  'metaspace_high', 'old_gen_high', 'cpu_throttled', 'cpu_near_limit', 'tcp_leak', 'disk_full', 'node.high_watermark'];

const SYMPTOM_INDEX = new Map(SYMPTOM_ORDER.map(function (code, i) { return [code, i]; }));

function symptomOrder(code) {
  const i = SYMPTOM_INDEX.get(code);
  return i === undefined ? SYMPTOM_ORDER.length : i;
}

/// Worst first: level, then the rule's urgency.
function compareFindings(a, b) {
  return (levelRank(b.level) - levelRank(a.level)) || (symptomOrder(a.code) - symptomOrder(b.code));
}

// A short name per configuration rule, without the figures that make each
// of its messages different.
const CONFIG_RULE_NAMES = {
  'config.cpu_limit_without_request': 'CPU 仅设 limit',
  'config.cpu_ratio_too_high': 'CPU limit/request 过高',
  'config.cpu_ratio_edge': 'CPU limit/request 偏高',
  'config.java_without_jvm_options': 'JVM 参数未识别',
  'config.xms_above_request': 'Xms 逼近 request',
  'config.xms_high_share_of_request': 'Xms 占 request 偏高',
  'config.java_without_memory_limit': '无 memory limit',
  'config.jvm_max_at_limit': 'JVM 内存顶到 limit',
  'config.jvm_max_near_limit': 'JVM 内存余量偏小',
  'config.jvm_margin_small': 'JVM 与 limit 差值偏小',
  'config.no_metaspace_max': '元空间无上限',
  'config.metaspace_size_above_limit': 'MetaspaceSize 超 limit',
  'config.metaspace_max_above_limit': 'MaxMetaspaceSize 超 limit',
  'config.xms_xmx_ratio_low': 'Xms/Xmx 比值偏低',
  'config.memory_limit_without_request': '内存仅设 limit',
  'config.memory_ratio_high': '内存 limit/request 过高',
  'config.node_overcommit': '节点内存超卖',
  'config.node_guarantee': '节点 request 保障弱',
  'config.node_capacity': '节点 limit 超容量',
  'config.unclassified': '其他配置问题'
};

/// The filter key of a finding: its rule's code, or its text when it has none.
function ruleKey(f) {
  return f.code !== '' ? f.code : 'text:' + f.message;
}

/// The name a rule's chip shows: a configuration rule's short name (its code
/// without the prefix when the page does not know it), or a symptom's text.
function ruleName(f) {
  if (!isConfiguration(f)) return f.message;
  if (Object.prototype.hasOwnProperty.call(CONFIG_RULE_NAMES, f.code)) return CONFIG_RULE_NAMES[f.code];
  return f.code.replace(/^config\./, '') || f.message;
}

// What to do next about a finding, by its rule.
const NEXT_STEPS = {
  deadlock: '看死锁线程栈，统一加锁顺序；重启前先留存 jstack',
  oom_killed_restart: '对照堆 + 元空间与 memory limit，调小堆或调大 limit',
  memory_near_oom: '内存峰值贴近 limit：查堆外内存，留足余量',
  frequent_full_gc: '对比两次堆直方图，分清堆偏小还是对象泄漏',
  'node.os_error': '查看节点内核日志里的 OOM / Panic 记录',
  unscheduled: '按调度原因调小 request 或增加可用节点',
  abnormal_restart: '查看上次退出码、事件与容器日志',
  blocked_threads: '找到锁的持有线程，看它卡在哪里',
  hot_thread: '看该线程的栈顶，确认是否死循环或忙等',
  gc_time_high: '调大堆或降低分配速率，核对 GC 日志',
  leak_suspect: '看增长的类由谁持有，必要时导出堆',
  metaspace_high: '查动态生成类与类加载器，再评估元空间上限',
  old_gen_high: '对比堆直方图，确认老年代对象来源',
  cpu_throttled: '调高 CPU limit 或降低并发，减少节流',
  cpu_near_limit: '确认 CPU 峰值来源，必要时调高 limit',
  tcp_leak: '检查连接池与未关闭的连接 (CLOSE_WAIT)',
  disk_full: '清理容器内日志与临时文件，或扩容',
  'node.high_watermark': '节点资源紧张：迁移负载或扩容节点'
};
const NEXT_STEP_DEFAULT = '打开详情查看证据';

function nextStep(code) {
  return Object.prototype.hasOwnProperty.call(NEXT_STEPS, code) ? NEXT_STEPS[code] : NEXT_STEP_DEFAULT;
}

// ---------- evidence in a few words ----------

const GC_TIME_LABEL = 'GC 耗时占比';
const DISK_LABEL = '磁盘';
const PODS_UNIT = ' 个 Pod';
const USED = '已用 ';
const META_LABEL = '元空间水位';

function evNum(ev, key) {
  const v = ev[key];
  return (typeof v === 'number' && isFinite(v)) ? v : null;
}

function evList(ev, key) {
  const v = ev[key];
  if (Array.isArray(v)) return v.map(txt).filter(Boolean);
  return typeof v === 'string' && v !== '' ? [v] : [];
}

/// "a / b unit (p%)" of a peak against its limit; "" when either is unknown.
function peakOfLimit(peak, limit, unit) {
  if (peak === null || !(limit > 0)) return peak === null ? '' : fixed(peak, 0) + unit;
  return fixed(peak, 0) + '/' + fixed(limit, 0) + unit + ' (' + fixed(peak / limit * 100, 0) + '%)';
}

/// The last frame line ("at a.b.C.m(C.java:92)") of a stack text, as
/// "C.m(C.java:92)"; "" when there is none.
function shortFrame(stack) {
  const m = txt(stack).match(/^\s*at\s+(\S+)/m);
  if (!m) return '';
  const call = m[1];
  const open = call.indexOf('(');
  const head = open < 0 ? call : call.slice(0, open);
  const dot = head.lastIndexOf('.', head.lastIndexOf('.') - 1);
  return dot < 0 ? call : call.slice(dot + 1);
}

/// The frame of a deadlock report where its stack section starts (the
/// lines after "Java stack information"), or its first frame.
function deadlockFrame(report) {
  const t = txt(report);
  const at = t.indexOf('Java stack information');
  return shortFrame(at < 0 ? t : t.slice(at));
}

function threadsOf(diag, key) {
  return diag ? arr(diag[key]).map(rec).filter(Boolean) : [];
}

/// A thread's share of a core in the CPU ranking, by name; null when not ranked.
function cpuShare(diag, name) {
  const t = threadsOf(diag, 'cpu_threads').find(function (x) { return txt(x.name) === name; });
  return t && typeof t.cpu_pct === 'number' ? t.cpu_pct : null;
}

function restartEvidence(ev, pod) {
  const n = evNum(ev, 'restarts') !== null ? evNum(ev, 'restarts') : num(pod.restarts);
  const reason = txt(ev.reason) || txt(pod.restart_reason);
  const code = evNum(ev, 'exit_code') !== null ? evNum(ev, 'exit_code') : num(pod.exit_code);
  return '重启 ' + n + ' 次' + (reason ? '，' + reason : '') + (code ? ' (退出码 ' + code + ')' : '') +
    (txt(pod.waiting_reason) ? '，' + txt(pod.waiting_reason) : '');
}

/// " (阈值 N unit)" of a finding's threshold figure, or "" without one.
function thresholdText(t, unit) {
  return t === null ? '' : ' (阈值 ' + fixed(t, 0) + unit + ')';
}

function pctEvidence(label, key) {
  return function (ev) {
    const v = evNum(ev, key);
    return v === null ? '' : label + ' ' + fixed(v, 1) + '%' + thresholdText(evNum(ev, 'threshold_pct'), '%');
  };
}

// The few words of evidence of a finding, by its rule; each takes the
// finding's evidence, the pod (or node) record and its JVM figures.
const EVIDENCE_TEXTS = {
  deadlock: function (ev, pod, diag) {
    const threads = evList(ev, 'threads');
    const frame = diag ? deadlockFrame(arr(diag.deadlocks)[0]) : '';
    return (threads.length ? threads.join(' ⇄ ') : arr(diag && diag.deadlocks).length + ' 处死锁') +
      (frame ? ' @ ' + frame : '');
  },
  oom_killed_restart: restartEvidence,
  abnormal_restart: restartEvidence,
  memory_near_oom: function (ev) {
    return '内存峰值 ' + peakOfLimit(evNum(ev, 'mem_max_mib'), evNum(ev, 'mem_limit_mib'), 'Mi');
  },
  cpu_near_limit: function (ev) {
    return 'CPU 峰值 ' + peakOfLimit(evNum(ev, 'cpu_max_m'), evNum(ev, 'cpu_limit_m'), 'm');
  },
  frequent_full_gc: function (ev, pod, diag) {
    const d = evNum(ev, 'fgc_delta') !== null ? evNum(ev, 'fgc_delta') : num(diag && diag.fgc_delta);
    return '采样窗口内 Full GC +' + d + thresholdText(evNum(ev, 'threshold'), '');
  },
  gc_time_high: pctEvidence(GC_TIME_LABEL, 'gc_time_pct'),
  old_gen_high: pctEvidence('老年代', 'old_gen_pct'),
  disk_full: pctEvidence(DISK_LABEL, 'disk_usage_pct'),
  cpu_throttled: pctEvidence('节流周期', 'throttled_pct'),
  metaspace_high: function (ev) {
    return '元空间 ' + peakOfLimit(evNum(ev, 'meta_used_mib'), evNum(ev, 'max_metaspace_mib'), 'MB');
  },
  tcp_leak: function (ev, pod) {
    const v = evNum(ev, 'tcp_close_wait');
    return 'CLOSE_WAIT ' + (v === null ? num(pod.tcp_wait) : v) + thresholdText(evNum(ev, 'threshold'), '');
  },
  leak_suspect: function (ev, pod, diag) {
    const top = threadsOf(diag, 'leak_objects')[0];
    const classes = evList(ev, 'classes');
    const name = top ? txt(top.class_name) : (classes[0] || '');
    return name === '' ? '' : '增长最多: ' + name + (top ? ' +' + fixed(num(top.inc_bytes) / 1048576, 1) + 'MB' : '') +
      (classes.length > 1 ? ' 等 ' + classes.length + ' 类' : '');
  },
  hot_thread: function (ev, pod, diag) {
    const names = evList(ev, 'threads').concat(evList(ev, 'thread'));
    const name = names[0] || (threadsOf(diag, 'hot_threads')[0] ? txt(threadsOf(diag, 'hot_threads')[0].name) : '');
    const share = evNum(ev, 'cpu_pct') !== null ? evNum(ev, 'cpu_pct') : cpuShare(diag, name);
    return name + (share === null ? '' : ' 占单核 ' + fixed(share, 1) + '%');
  },
  blocked_threads: function (ev, pod, diag) {
    const blocked = threadsOf(diag, 'block_threads');
    const n = evNum(ev, 'count') !== null ? evNum(ev, 'count') : blocked.length;
    const lock = blocked.map(function (t) { return txt(t.waiting_on); }).find(Boolean) || '';
    const holder = blocked.map(function (t) { return txt(t.lock_holder); }).find(Boolean) || '';
    return n + ' 个线程持续阻塞' + (lock ? '，等 ' + lock : '') + (holder ? '，持有者 ' + holder : '');
  },
  'node.os_error': function (ev) {
    const n = evNum(ev, 'os_log_lines');
    return n === null ? '' : '内核日志 ' + n + ' 行';
  },
  'node.high_watermark': function (ev) {
    return [['CPU', 'cpu_max_pct'], ['内存', 'mem_max_pct'], [DISK_LABEL, 'disk_usage_pct']].filter(function (k) {
      return evNum(ev, k[1]) !== null;
    }).map(function (k) { return k[0] + ' ' + fixed(evNum(ev, k[1]), 1) + '%'; }).join('，');
  }
};

/// A rule the page does not know: the evidence's figures and texts, a few.
function plainEvidence(ev) {
  return Object.keys(ev).slice(0, 3).map(function (k) {
    const v = ev[k];
    return k + ' ' + (Array.isArray(v) ? v.map(txt).join('、') : txt(v));
  }).join('，');
}

function evidenceText(f, record) {
  const diag = rec(record.jvm_diag);
  if (Object.prototype.hasOwnProperty.call(EVIDENCE_TEXTS, f.code)) return EVIDENCE_TEXTS[f.code](f.evidence || {}, record, diag);
  return plainEvidence(f.evidence || {});
}

/// What stands for a record's diagnosis where its findings are shown: the
/// findings, or when there are none (nothing found, or an older report) its
/// message as one text at the record's level.
function shownFindings(record, findings) {
  if (findings && findings.length) return findings;
  const msg = txt(record.diag_msg);
  return msg === '' ? [] : [{ code: '', level: knownLevel(record.diag_level), kind: '', message: msg }];
}

function hasFinding(findings, code) {
  return !!findings && findings.some(function (f) { return f.code === code; });
}

/// A shown finding as a `cls` element: its message, classed by its level and
/// kind, with its code.
function findingElement(cls, f) {
  return html`<span class="${cls + levelClass(f.level) + (f.kind === 'configuration' ? ' config' : '')}"${
    f.code ? html` data-code="${f.code}"` : null}>${f.message}</span>`;
}

// The pod's state where it is not simply running: its phase (Pending …)
// and the reason its container waits (CrashLoopBackOff …).
function stateChips(pod) {
  const status = txt(pod.status);
  const waiting = txt(pod.waiting_reason);
  return html`${status !== '' && status !== 'Running' ? html`<span class="state-chip">${status}</span>` : null}${
    waiting !== '' ? html`<span class="state-chip hot">${waiting}</span>` : null}`;
}

function restartCell(pod) {
  const restarts = num(pod.restarts);
  if (restarts > 0) {
    const reason = txt(pod.restart_reason);
    return html`${stateChips(pod)}<div class="restart-hot">${restarts + ' 次'}</div><div class="cell-sub" title="${reason}">${reason}</div>`;
  }
  return html`${stateChips(pod)}<span class="muted">0 次</span>`;
}

// The finding of a pod that its CPU quota throttled often.
const THROTTLE_CODE = 'cpu_throttled';

/// The pod's CPU throttling over the sampling window, or null when it is
/// unknown (no readable cpu.stat, or no period passed).
function throttleFigures(pod) {
  const pct = pod.cpu_throttled_pct;
  if (typeof pct !== 'number' || !isFinite(pct)) return null;
  const ms = pod.cpu_throttled_ms_per_s;
  return { pct: pct, msPerS: (typeof ms === 'number' && isFinite(ms)) ? ms : null };
}

function throttleText(t) {
  return '节流: ' + fixed(t.pct, 1) + '% 周期' + (t.msPerS === null ? '' : ' | ' + fixed(t.msPerS, 1) + ' ms/s');
}

// The CPU cell: the usage bar, and a mark under it when the diagnosis found
// the pod throttled.
function cpuCell(pod, findings) {
  const t = throttleFigures(pod);
  const marked = t !== null && hasFinding(findings, THROTTLE_CODE);
  return html`${renderBar(pod.cpu_max, pod.cpu_lim, 'm', false)}${
    marked ? html`<span class="throttle-mark" title="${throttleText(t)}">${'节流 ' + fixed(t.pct, 1) + '%'}</span>` : null}`;
}

const NO_CAP = '未设上限';

/// A size of the JVM's options as the running JVM has it where it said so,
/// else as the pod spec writes it.
function jvmSize(cfg, key) {
  const running = rec(cfg.running_values);
  return running && typeof running[key] === 'number' ? running[key] : num(cfg[key]);
}

function metaMaxText(mb, unit) {
  return mb > 0 ? fixed(mb, 0) + unit : NO_CAP;
}

/// Why a pod that should have JVM figures has none: its JVM answered the
/// probe but not the captures, or its spec shows a JVM that no probe reached;
/// "" when it has them or shows no JVM.
function jvmMissText(pod) {
  if (rec(pod.jvm_diag)) return '';
  if (pod.is_java === true) return 'JVM 数据未采到';
  return rec(pod.jvm_config) ? '未连上 JVM' : '';
}

function jvmBrief(pod) {
  const diag = rec(pod.jvm_diag);
  const cfg = rec(pod.jvm_config);
  if (diag) {
    const metaMax = num(diag.meta_max_mb);
    return html`<div class="jvm-brief"><div>${'YGC: +' + num(diag.ygc_delta) + ' | FGC: +' + num(diag.fgc_delta)}</div><div class="cell-sub">${
      'OldGen: ' + fixed(diag.old_gen_pct, 1) + '% | Meta: ' +
      (metaMax > 0 ? fixed(diag.meta_usage_pct, 1) + '%' : fixed(diag.meta_used_mb, 0) + 'MB')}</div>${
      typeof diag.gc_time_pct === 'number' && html`<div class="cell-sub gc-time">${'GC 耗时: ' + fixed(diag.gc_time_pct, 1) + '%'}</div>`}${
      cfg && html`<div class="cell-sub">${'配置: Xms ' + fixed(jvmSize(cfg, 'xms_mb'), 0) + ' | Xmx ' + fixed(jvmSize(cfg, 'xmx_mb'), 0) +
        ' | MetaMax ' + metaMaxText(jvmSize(cfg, 'max_metaspace_size_mb'), ' Mi')}</div>`}</div>`;
  }
  const miss = jvmMissText(pod);
  const missed = miss ? html`<div class="jvm-missed">${miss}</div>` : null;
  if (cfg) {
    return html`<div class="jvm-brief">${missed}<div>已解析JVM配置</div><div class="cell-sub">${
      '来源: ' + txt(cfg.source) + ' | Xmx ' + fixed(jvmSize(cfg, 'xmx_mb'), 0) + ' Mi'}</div></div>`;
  }
  return missed ? html`<div class="jvm-brief">${missed}</div>` : html`<span class="muted">非 Java</span>`;
}

// The diagnosis cell: a pill naming the level, then the badge with one tag
// per finding in its level's colours, a configuration risk outlined apart
// (" | " separators between them, in the text but not drawn, so that the
// badge reads as the whole message). fitTags keeps the tags to two lines and
// counts the rest as "+N"; the cell's tooltip and the detail view show the
// whole message.
function diagCell(pod, findings) {
  const lc = levelClass(pod.diag_level);
  return html`<td class="diag-cell" title="${txt(pod.diag_msg)}">${
    lc ? html`<span class="level-pill${lc}">${LEVEL_NAMES[pod.diag_level]}</span>` : null}<span class="badge${lc}">${
    shownFindings(pod, findings).map(function (f, i) {
      return html`${i ? html`<span class="tag-sep"> | </span>` : null}${findingElement('tag', f)}`;
    })}</span></td>`;
}

function podRowMarkup(index) {
  const pod = podRows[index].pod;
  const findings = podRows[index].findings;
  const name = txt(pod.name);
  const ns = txt(pod.namespace);
  return html`<tr class="pod-row" tabindex="0" data-row="${index}">${diagCell(pod, findings)}<td class="name-cell"><div class="pod-name" title="${name}">${
    name}</div><div class="cell-sub" title="${ns}">${ns}</div></td><td class="restart-cell">${restartCell(pod)}</td><td>${
    cpuCell(pod, findings)}</td><td>${renderBar(pod.mem_max, pod.mem_lim, 'Mi', false)}</td><td>${
    renderBar(pod.disk_usage_pct, 100, '%', false)}</td><td>${jvmBrief(pod)}</td><td class="detail-link">详情 ➔</td></tr>`;
}

// A node's findings as badges, or its message as one.
function nodeBadges(node, findings) {
  return shownFindings(node, findings).map(function (f) { return findingElement('badge', f); });
}

// A node card with its header and bars; rows go into its tbody as they are
// needed, and the element after the table holds the place of those not built
// (and of the table head, which comes with the first rows: 10,000 pods on
// 500 nodes make most cards wait off screen).
function nodeCard(node, index, findings) {
  const cpuCap = num(node.cpu_capacity);
  const memCap = num(node.mem_capacity);
  return html`<section class="node-card" data-card="${index}"><div class="node-head"><div class="node-title"><span class="node-name">${
    '🖥️ ' + txt(node.name)}</span>${nodeBadges(node, findings)}</div><div class="node-bars">${
    renderBar(num(node.cpu_max) / 100 * cpuCap, cpuCap, '核', true)}${
    renderBar(num(node.mem_max) / 100 * memCap, memCap, 'MB', true)}${
    renderBar(node.disk_usage_pct, 100, '%', true)}</div></div><table class="pod-table"><tbody></tbody></table><div class="rows-pending" data-card="${index}"></div></section>`;
}

// ---------- rows, built as they are needed ----------

// Rows are built when their place comes near the screen: in order within a
// card, a chunk at a time; a row once built is kept (rowCache) and reused
// when the filters show its pod again. Up to EAGER_PODS shown pods, all rows
// are also built in short slices after the first paint, so that a report of
// ordinary size is complete (and found by the browser's own search).
const CHUNK_ROWS = 25;
const FIRST_ROWS = 60;
const NEAR_PX = 800;
const EAGER_PODS = 2000;
const SLICE_MS = 30;
const rowCache = [];
let rowHeight = 80;
let rowHeightMeasured = false;
let fitWidth = 0;
let pendingObserver = null;
let renderSeq = 0;
let shownTotal = 0;

function pendingHeight(card) {
  const head = card.headed || !card.shown.length ? 0 : tableHeadPx;
  return Math.round((card.shown.length - card.built) * rowHeight + head) + 'px';
}

function addTableHead(card) {
  if (card.headed) return;
  mountBefore(card.tbody, POD_TABLE_HEAD);
  card.headed = true;
}

// Builds (or takes from the cache) the next `count` rows of a card; returns
// how many were added.
function buildRows(card, count) {
  const from = card.built;
  const to = Math.min(card.shown.length, from + count);
  if (to <= from) return 0;
  const missing = [];
  for (let i = from; i < to; i++) {
    if (!rowCache[card.shown[i]]) missing.push(card.shown[i]);
  }
  if (missing.length) {
    const holder = document.createElement('tbody');
    mount(holder, html`${missing.map(podRowMarkup)}`);
    const made = Array.prototype.slice.call(holder.children);
    for (let k = 0; k < made.length; k++) rowCache[missing[k]] = made[k];
  }
  addTableHead(card);
  const frag = document.createDocumentFragment();
  const unfitted = [];
  for (let i = from; i < to; i++) {
    const tr = rowCache[card.shown[i]];
    frag.appendChild(tr);
    if (tr.fitWidth !== fitWidth) unfitted.push(tr);
  }
  card.tbody.appendChild(frag);
  card.built = to;
  card.pending.style.height = pendingHeight(card);
  fitTags(unfitted);
  return to - from;
}

// Keeps each row's tags to the two lines the badge shows: tags from the third
// line on are hidden and counted in the badge's "+N". Reads and writes are
// done for all rows together, so the layout is computed a few times per call.
function fitTags(rows) {
  const badges = [];
  for (const tr of rows) {
    tr.fitWidth = fitWidth;
    const b = tr.cells[0].lastElementChild;
    const tags = b.getElementsByClassName('tag');
    if (b.hasAttribute('data-more')) {
      b.removeAttribute('data-more');
      for (const t of tags) t.hidden = false;
    }
    if (tags.length > 2) badges.push({ b: b, tags: tags, keep: tags.length });
  }
  if (!badges.length) return;
  for (const x of badges) {
    let lines = 0;
    let top = null;
    for (let i = 0; i < x.tags.length; i++) {
      const t = x.tags[i];
      if (t.textContent === '') continue;
      if (t.offsetTop !== top) {
        top = t.offsetTop;
        if (++lines > 2) {
          x.keep = i;
          break;
        }
      }
    }
  }
  let over = badges.filter(function (x) { return x.keep < x.tags.length; });
  // the "+N" may itself not fit on the second line: give it one more tag's place
  for (let round = 0; round < 3 && over.length; round++) {
    for (const x of over) {
      let more = 0;
      for (let i = 0; i < x.tags.length; i++) {
        x.tags[i].hidden = i >= x.keep;
        if (i >= x.keep && x.tags[i].textContent !== '') more++;
      }
      x.b.setAttribute('data-more', String(more));
    }
    over = over.filter(function (x) { return x.b.scrollHeight > x.b.clientHeight + 1 && x.keep > 1; });
    for (const x of over) x.keep--;
  }
}

function refitRows() {
  if (fitWidth === window.innerWidth) return;
  fitWidth = window.innerWidth;
  fitTags(Array.prototype.slice.call(document.querySelectorAll('#nodes-container tr.pod-row')));
}

function watchPending(card) {
  if (!pendingObserver) return;
  pendingObserver.unobserve(card.pending);
  if (card.built < card.shown.length) pendingObserver.observe(card.pending);
}

// A card's unbuilt rows came near the screen: build as many as reach the
// screen's far edge and look again (observing anew reports the element's
// state afresh).
function onPendingNear(entries) {
  for (const e of entries) {
    if (!e.isIntersecting) continue;
    const card = cards[Number(e.target.dataset.card)];
    if (!card) continue;
    const reach = (e.rootBounds ? e.rootBounds.bottom : window.innerHeight + NEAR_PX) - e.boundingClientRect.top;
    buildRows(card, Math.max(CHUNK_ROWS, Math.ceil(reach / rowHeight)));
    watchPending(card);
  }
}

// Builds at once the rows on and just below the screen, at most `budget`.
function fillVisible(budget) {
  const bottom = window.innerHeight + NEAR_PX;
  for (let i = 0; i < cardOrder.length && budget > 0; i++) {
    const card = cardOrder[i];
    if (card.built >= card.shown.length) continue;
    const r = card.pending.getBoundingClientRect();
    if (r.top > bottom) break;
    if (r.bottom < -NEAR_PX) continue;
    budget -= buildRows(card, Math.min(budget, Math.max(1, Math.ceil((bottom - r.top) / rowHeight))));
    if (card.built < card.shown.length) i--;
  }
  if (!rowHeightMeasured) {
    // the placeholders' height per row, from the rows built so far
    let h = 0;
    let n = 0;
    for (const card of cards) {
      if (!card.built) continue;
      h += card.tbody.offsetHeight;
      n += card.built;
    }
    if (n) {
      rowHeightMeasured = true;
      rowHeight = h / n;
      measureCards();
      for (const card of cards) card.pending.style.height = pendingHeight(card);
    }
  }
}

// The height an off-screen card is laid out with (content-visibility skips
// its contents): its header, and while it shows pods the table head and its
// rows, so that a jump to any place of the page lands where it aims.
let cardHeadPx = 0;
let tableHeadPx = 0;

function measureCards() {
  if (cardHeadPx) return;
  const first = cards.find(function (c) { return c.built > 0; });
  if (!first) return;
  cardHeadPx = first.el.querySelector('.node-head').offsetHeight;
  tableHeadPx = first.el.querySelector('thead').offsetHeight;
}

function sizeCards() {
  measureCards();
  if (!cardHeadPx) return;
  for (const card of cards) {
    const folded = card.el.classList.contains('collapsed');
    const h = cardHeadPx + (folded ? 0 : tableHeadPx + card.shown.length * rowHeight);
    card.el.style.containIntrinsicHeight = Math.round(folded ? h * 0.7 : h) + 'px';
  }
}

function markComplete(seq) {
  document.getElementById('nodes-container').dataset.complete = String(seq);
  if (seq === 1) performance.mark('pelorin-rows-complete');
}

// After the first paint: every remaining row in slices when few pods are
// shown, otherwise rows only as they come near the screen.
function fillRest(seq) {
  if (shownTotal > EAGER_PODS) {
    markComplete(seq);
    return;
  }
  let next = 0;
  function slice() {
    if (seq !== renderSeq) return;
    const until = performance.now() + SLICE_MS;
    while (next < cardOrder.length && performance.now() < until) {
      if (!buildRows(cardOrder[next], 4 * CHUNK_ROWS)) next++;
    }
    if (next < cardOrder.length) {
      setTimeout(slice, 0);
    } else {
      for (const card of cards) watchPending(card);
      markComplete(seq);
    }
  }
  setTimeout(slice, 0);
}

// ---------- findings summary, filters and search ----------

// filter.tag is a rule key (ruleKey); filter.sort 'worst' orders pods and
// cards worst first.
const filter = { level: '', tag: '', q: '', sort: '' };
// Every rule that a pod's finding names: key → { key, name, config, level,
// total }, and the chip order (symptoms worst first, then configuration
// rules by how many pods they concern).
const rules = new Map();
let ruleOrder = [];
// How many pods there are in all and of each level.
const levelTotals = { '': 0, danger: 0, warning: 0, success: 0 };

function sameList(a, b) {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    if (a[i] !== b[i]) return false;
  }
  return true;
}

function filtering() {
  return filter.level !== '' || filter.tag !== '' || filter.q.trim() !== '';
}

/// The lower-case text a search looks in: name, namespace, state, finding
/// texts and rule names, and the names of the threads the JVM figures name.
function searchText(entry) {
  if (entry.search === undefined) {
    const pod = entry.pod;
    const diag = rec(pod.jvm_diag);
    const words = [txt(pod.name), txt(pod.namespace), txt(pod.status), txt(pod.waiting_reason), txt(pod.restart_reason)];
    for (const f of entry.findings || []) words.push(f.message, ruleName(f));
    if (!entry.findings) words.push(txt(pod.diag_msg));
    for (const key of ['hot_threads', 'block_threads', 'cpu_threads']) {
      for (const t of threadsOf(diag, key)) words.push(txt(t.name));
    }
    entry.search = words.join('\n').toLowerCase();
  }
  return entry.search;
}

/// Whether the filters let a pod through; `skip` names one filter to leave
/// out ('level' or 'tag'), for the counts of that filter's own buttons.
function podShown(entry, q, skip) {
  return (skip === 'level' || filter.level === '' || entry.level === filter.level) &&
    (skip === 'tag' || filter.tag === '' || entry.rules.indexOf(filter.tag) >= 0) &&
    (q === '' || searchText(entry).indexOf(q) >= 0);
}

// The filter state as the address's fragment: level=…&tag=…&q=…&sort=…
// (empty parts left out).
function fragmentText() {
  const parts = [];
  if (filter.level) parts.push('level=' + encodeURIComponent(filter.level));
  if (filter.tag) parts.push('tag=' + encodeURIComponent(filter.tag));
  if (filter.q) parts.push('q=' + encodeURIComponent(filter.q));
  if (filter.sort) parts.push('sort=' + encodeURIComponent(filter.sort));
  return parts.join('&');
}

const SORT_WORST = 'worst';

function readFragment() {
  const f = { level: '', tag: '', q: '', sort: '' };
  for (const part of location.hash.replace(/^#/, '').split('&')) {
    const eq = part.indexOf('=');
    if (eq < 0) continue;
    let value;
    try {
      value = decodeURIComponent(part.slice(eq + 1).replace(/\+/g, ' '));
    } catch (e) {
      continue;
    }
    const key = part.slice(0, eq);
    if (key === 'level' && LEVELS.indexOf(value) >= 0) f.level = value;
    if (key === 'tag') f.tag = value;
    if (key === 'q') f.q = value;
    if (key === 'sort' && value === SORT_WORST) f.sort = value;
  }
  return f;
}

function writeFragment() {
  const frag = fragmentText();
  if (frag === location.hash.replace(/^#/, '')) return;
  const url = frag ? '#' + frag : location.href.split('#')[0];
  try {
    history.replaceState(history.state, '', url);
  } catch (e) {
    location.hash = frag;
  }
}

/// Orders the rule chips: symptoms worst first, then configuration rules by
/// how many pods they name.
function orderRules() {
  ruleOrder = Array.from(rules.values()).sort(function (a, b) {
    if (a.config !== b.config) return a.config ? 1 : -1;
    if (!a.config) return compareFindings(a, b) || compareKeys(a.name, b.name);
    return (b.total - a.total) || compareKeys(a.name, b.name);
  });
}

function renderFindings() {
  mount(document.getElementById('level-filters'), html`${[''].concat(LEVELS).map(function (l) {
    return html`<button type="button" class="filter-btn level-btn${levelClass(l)}" data-level="${l}" aria-pressed="false"></button>`;
  })}<button type="button" class="filter-btn sort-btn" id="sort-worst" aria-pressed="false">按严重程度排序</button><input type="search" id="pod-search" class="pod-search" placeholder="搜索 Pod / 命名空间 / 发现 / 线程" aria-label="搜索 Pod / 命名空间 / 发现 / 线程" autocomplete="off" spellcheck="false">`);
  document.getElementById('findings').hidden = false;
}

function chipRow(label, list, counts) {
  if (!list.length) return null;
  return html`<span class="chip-row-label">${label}</span>${list.map(function (r) {
    const n = counts.get(r.key) || 0;
    return html`<button type="button" class="filter-btn tag-btn${levelClass(r.level)}${r.config ? ' config' : ''}${n ? '' : ' none'}" data-tag="${r.key}" title="${r.name}" aria-pressed="${
      r.key === filter.tag ? 'true' : 'false'}">${r.name + ' (' + n + ')'}</button>`;
  })}`;
}

// The level buttons and the rule chips with the counts of the pods that the
// other filters let through; a filtered rule that no pod names (from a
// shared address) gets a chip too, so that it can be cleared.
function renderFilterButtons(q) {
  // with no other filter set, a button counts every pod of its level or rule
  const allLevels = q === '' && filter.tag === '';
  const allRules = q === '' && filter.level === '';
  const levelCounts = allLevels ? Object.assign({}, levelTotals) : { '': 0, danger: 0, warning: 0, success: 0 };
  const counts = new Map();
  if (allRules) {
    for (const r of rules.values()) counts.set(r.key, r.total);
  }
  for (let i = 0; i < podRows.length && !(allLevels && allRules); i++) {
    const entry = podRows[i];
    if (!allLevels && podShown(entry, q, 'level')) {
      levelCounts['']++;
      if (entry.level) levelCounts[entry.level]++;
    }
    if (allRules || !podShown(entry, q, 'tag')) continue;
    for (const key of entry.rules) counts.set(key, (counts.get(key) || 0) + 1);
  }
  for (const b of document.querySelectorAll('#level-filters .level-btn')) {
    const l = b.dataset.level;
    b.textContent = (l ? LEVEL_NAMES[l] : '全部') + ' (' + levelCounts[l] + ')';
    b.setAttribute('aria-pressed', l === filter.level ? 'true' : 'false');
  }
  document.getElementById('sort-worst').setAttribute('aria-pressed', filter.sort === SORT_WORST ? 'true' : 'false');
  const list = ruleOrder.slice();
  if (filter.tag !== '' && !rules.has(filter.tag)) {
    list.push({ key: filter.tag, name: filter.tag, config: false, level: '', total: 0 });
  }
  mount(document.getElementById('tag-filters'), html`${chipRow('症状', list.filter(function (r) { return !r.config; }), counts)}`);
  mount(document.getElementById('config-filters'), html`${chipRow('配置规范', list.filter(function (r) { return r.config; }), counts)}`);
}

/// A card's pods in the page's order: by name, or worst first.
function cardPods(card) {
  if (filter.sort !== SORT_WORST) return card.all;
  if (!card.worstFirst) {
    card.worstFirst = card.all.slice().sort(function (a, b) { return (podRows[b].rank - podRows[a].rank) || (a - b); });
  }
  return card.worstFirst;
}

// Puts the cards in the page's order: node-name order, or worst pod first.
function orderCards() {
  const next = filter.sort === SORT_WORST ?
    cards.slice().sort(function (a, b) { return (b.rank - a.rank) || (a.index - b.index); }) : cards;
  if (sameList(next, cardOrder)) return;
  cardOrder = next;
  const container = document.getElementById('nodes-container');
  const frag = document.createDocumentFragment();
  for (const card of cardOrder) frag.appendChild(card.el);
  container.appendChild(frag);
}

// Shows the pods the filters let through: cards whose list changed start
// over, cards with no pod left fold to their header while a filter is set.
function applyFilters() {
  const seq = ++renderSeq;
  const container = document.getElementById('nodes-container');
  container.dataset.render = String(seq);
  const q = filter.q.trim().toLowerCase();
  const active = filtering();
  orderCards();
  let shown = 0;
  for (const card of cards) {
    const all = cardPods(card);
    const list = active ? all.filter(function (i) { return podShown(podRows[i], q); }) : all;
    shown += list.length;
    if (!sameList(list, card.shown)) {
      card.shown = list;
      card.built = 0;
      card.tbody.textContent = '';
      card.pending.style.height = pendingHeight(card);
      watchPending(card);
    }
    card.el.classList.toggle('collapsed', active && list.length === 0);
  }
  shownTotal = shown;
  document.getElementById('shown-count').textContent = '显示 ' + shown + ' / ' + podRows.length + PODS_UNIT;
  renderFilterButtons(q);
  const search = document.getElementById('pod-search');
  if (search.value !== filter.q) search.value = filter.q;
  writeFragment();
  fillVisible(FIRST_ROWS);
  sizeCards();
  fillRest(seq);
}

// Runs `fn` when the browser has nothing else to do (after the frames and
// the tasks that are waiting), or soon where it cannot tell.
function whenIdle(fn) {
  if (typeof requestIdleCallback === 'function') {
    requestIdleCallback(fn, { timeout: 2000 });
  } else {
    setTimeout(fn, 0);
  }
}

// Works out every pod's search text in idle time after the first paint, so
// that the first keystroke does not wait for all of them and the first frame
// does not wait for any.
function indexSearch() {
  let next = 0;
  function slice(deadline) {
    const budget = deadline && !deadline.didTimeout ? Math.min(SLICE_MS, deadline.timeRemaining()) : SLICE_MS;
    const until = performance.now() + budget;
    do {
      searchText(podRows[next++]);
    } while (next < podRows.length && performance.now() < until);
    if (next < podRows.length) whenIdle(slice);
  }
  if (podRows.length) whenIdle(slice);
}

function wireFilters() {
  const box = document.getElementById('findings');
  box.addEventListener('click', function (e) {
    const b = e.target instanceof Element ? e.target.closest('button') : null;
    if (!b) return;
    if (b.hasAttribute('data-level')) {
      filter.level = b.dataset.level;
    } else if (b.hasAttribute('data-tag')) {
      filter.tag = filter.tag === b.dataset.tag ? '' : b.dataset.tag;
    } else if (b.id === 'sort-worst') {
      filter.sort = filter.sort === SORT_WORST ? '' : SORT_WORST;
    } else {
      return;
    }
    applyFilters();
  });
  document.getElementById('pod-search').addEventListener('input', function (e) {
    filter.q = e.target.value;
    applyFilters();
  });
  window.addEventListener('hashchange', function () {
    const f = readFragment();
    if (f.level === filter.level && f.tag === filter.tag && f.q === filter.q && f.sort === filter.sort) return;
    Object.assign(filter, f);
    applyFilters();
  });
  let resizeTimer = 0;
  window.addEventListener('resize', function () {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(refitRows, 150);
  });
}

// ---------- what needs action ----------

// One line per symptom finding of a pod or node, and per pod that no node
// took; worst first. Configuration findings are counted apart, per rule.
const TRIAGE_FIRST = 10;
const TRIAGE_STEP = 50;
// A line is two numbers, so that 10,000 pods' symptoms cost no objects: who
// (a pod's row; -1 - a card's index for a node; -1 - the number of cards
// for a pod that no node took) and which of its findings (its index there).
let triageLines = [];
let triageShown = 0;
let triagePods = 0;
// The lines as they are collected, per sort key (triageKey); within a key
// they arrive in page order, so joining the buckets sorts the list.
const triageBuckets = [];
// The lines of the pods that no node took, as the page makes them.
let unscheduledLines = [];

// The configuration side: one message per rule, and how many pods have any.
const hygieneSample = new Map();
let hygienePods = 0;

/// A line's place in the list: level first, then the rule's urgency.
function triageKey(f) {
  return (4 - levelRank(f.level)) * (SYMPTOM_ORDER.length + 1) + symptomOrder(f.code);
}

function addTriageLine(f, who, which) {
  const key = triageKey(f);
  (triageBuckets[key] || (triageBuckets[key] = [])).push(who, which);
}

function triageCount() {
  return triageLines.length / 2;
}

/// Takes one pod's findings, in one pass, into the rule chips, the triage
/// list (its symptoms) and the configuration count; returns the pod's rule
/// keys and its rank for "worst first": the level, how many danger
/// symptoms, how urgent the worst symptom's rule is, how many other symptoms.
function notePod(pod, findings, row) {
  const keys = [];
  let rank = levelRank(pod.diag_level) * 1e6;
  let top = null;
  let config = false;
  const list = findings || [];
  for (let i = 0; i < list.length; i++) {
    const f = list[i];
    const key = ruleKey(f);
    let r = rules.get(key);
    if (!r) {
      r = { key: key, name: ruleName(f), config: isConfiguration(f), level: f.level, code: f.code, total: 0 };
      rules.set(key, r);
    } else if (levelRank(f.level) > levelRank(r.level)) {
      r.level = f.level;
    }
    if (keys.indexOf(key) < 0) {
      keys.push(key);
      r.total++;
    }
    if (isConfiguration(f)) {
      config = true;
      if (!hygieneSample.has(key)) hygieneSample.set(key, f.message);
      continue;
    }
    addTriageLine(f, row, i);
    if (!top || compareFindings(f, top) < 0) top = f;
    rank += f.level === 'danger' ? 1e4 : 1;
  }
  if (config) hygienePods++;
  if (top) {
    triagePods++;
    rank += (SYMPTOM_ORDER.length + 1 - symptomOrder(top.code)) * 100;
  }
  return { keys: keys, rank: rank };
}

/// Adds the nodes' symptoms and the pods that no node took to the pods'
/// lines, and puts them worst first (level, then the rule's urgency), then in
/// page order: pods, nodes, pods that no node took.
function finishTriage(data) {
  for (const card of cards) {
    card.findings.forEach(function (f, i) {
      if (!isConfiguration(f) && f.level !== 'success') addTriageLine(f, -1 - card.index, i);
    });
  }
  unscheduledLines = arr(data.unscheduled_pods).map(rec).filter(Boolean).map(function (u) {
    return { f: { code: UNSCHEDULED_CODE, level: 'warning', message: '未调度' }, name: txt(u.name), where: txt(u.namespace),
      evidence: [txt(u.reason), txt(u.message)].filter(Boolean).join('：') };
  });
  unscheduledLines.forEach(function (l, i) { addTriageLine(l.f, -1 - cards.length, i); });
  triageLines = [].concat.apply([], triageBuckets.filter(Boolean));
}

// The line at `n` of the list, its texts worked out when it is first shown.
function triageLineAt(n) {
  const who = triageLines[2 * n];
  const which = triageLines[2 * n + 1];
  if (who >= 0) {
    const entry = podRows[who];
    const f = entry.findings[which];
    return { f: f, row: who, name: txt(entry.pod.name), where: txt(entry.pod.namespace) + ' · ' + txt(entry.node.name),
      evidence: evidenceText(f, entry.pod) };
  }
  const card = cards[-1 - who];
  if (card) {
    const f = card.findings[which];
    return { f: f, card: card.index, name: txt(card.node.name), where: '节点', evidence: evidenceText(f, card.node) };
  }
  return unscheduledLines[which];
}

function triageLine(l) {
  const target = l.row !== undefined ? html` data-row="${l.row}"` : (l.card !== undefined ? html` data-card="${l.card}"` : null);
  return html`<li class="triage-item${levelClass(l.f.level)}${target ? ' link' : ''}"${target}${target ? html` tabindex="0"` : null} data-code="${l.f.code}"><span class="level-pill${
    levelClass(l.f.level)}">${LEVEL_NAMES[l.f.level] || ''}</span><span class="t-pod"><b title="${l.name}">${l.name}</b><span class="cell-sub">${
    l.where}</span></span><span class="t-finding">${l.f.message}</span><span class="t-evidence" title="${l.evidence}">${
    l.evidence}</span><span class="t-next">${nextStep(l.f.code)}</span></li>`;
}

function renderTriageLines() {
  const list = document.getElementById('triage-list');
  const from = list.children.length;
  const total = triageCount();
  const to = Math.min(total, triageShown);
  if (to > from) {
    const lines = [];
    for (let n = from; n < to; n++) lines.push(triageLine(triageLineAt(n)));
    const holder = document.createElement('ol');
    mount(holder, html`${lines}`);
    const frag = document.createDocumentFragment();
    while (holder.firstChild) frag.appendChild(holder.firstChild);
    list.appendChild(frag);
  }
  const more = document.getElementById('triage-more');
  more.hidden = to >= total;
  more.textContent = '再显示 ' + Math.min(TRIAGE_STEP, total - to) + ' 条 (共 ' + total + ' 条)';
}

// The configuration rules apart from the symptoms: per rule its pods and one
// of its messages; a click filters the pods by the rule.
function renderHygiene() {
  const list = ruleOrder.filter(function (r) { return r.config; });
  const sample = hygieneSample;
  document.getElementById('hygiene').hidden = !list.length;
  document.getElementById('hygiene-count').textContent = list.length + ' 类，涉及 ' + hygienePods + PODS_UNIT;
  mount(document.getElementById('hygiene-list'), html`${list.map(function (r) {
    return html`<li><button type="button" class="hygiene-rule" data-tag="${r.key}"><span class="hygiene-name">${r.name}</span><span class="hygiene-pods">${
      r.total + PODS_UNIT}</span><span class="hygiene-sample">${sample.get(r.key) || ''}</span></button></li>`;
  })}`);
}

function renderUnscheduled(data) {
  const list = arr(data.unscheduled_pods).map(rec).filter(Boolean);
  const box = document.getElementById('unscheduled');
  box.hidden = !list.length;
  if (!list.length) return;
  mount(box, html`<div class="unscheduled-title">${'⏳ 未调度的 Pod (' + list.length + ')'}</div><table class="leak-table unscheduled-table"><colgroup><col style="width:14%"><col style="width:26%"><col style="width:16%"><col style="width:44%"></colgroup><thead><tr><th>命名空间</th><th>Pod</th><th>原因</th><th>调度器说明</th></tr></thead><tbody>${
    list.map(function (u) {
      return html`<tr><td>${txt(u.namespace)}</td><td class="strong">${txt(u.name)}</td><td>${txt(u.reason)}</td><td>${txt(u.message)}</td></tr>`;
    })}</tbody></table>`);
}

function renderTriage(data) {
  finishTriage(data);
  triageShown = TRIAGE_FIRST;
  document.getElementById('triage-count').textContent = triageCount() ?
    triageCount() + ' 条症状，涉及 ' + triagePods + PODS_UNIT : '未发现需要处理的症状';
  renderTriageLines();
  renderHygiene();
  renderUnscheduled(data);
  document.getElementById('triage').hidden = false;
}

/// Opens what a triage line names: a pod's detail view at its finding, or a
/// node's card.
function openTriage(target) {
  const li = target instanceof Element ? target.closest('.triage-item.link') : null;
  if (!li) return false;
  if (li.hasAttribute('data-row')) {
    const entry = podRows[Number(li.dataset.row)];
    if (!entry) return false;
    lastRow = li;
    openModal(entry.pod, entry.node, li.dataset.code);
    return true;
  }
  const card = cards[Number(li.dataset.card)];
  if (!card) return false;
  card.el.scrollIntoView({ block: 'start' });
  return true;
}

function wireTriage() {
  const box = document.getElementById('triage');
  box.addEventListener('click', function (e) {
    const t = e.target instanceof Element ? e.target : null;
    if (!t) return;
    if (t.closest('#triage-more')) {
      triageShown += TRIAGE_STEP;
      renderTriageLines();
      return;
    }
    const rule = t.closest('.hygiene-rule');
    if (rule) {
      filter.tag = rule.dataset.tag;
      applyFilters();
      document.getElementById('findings').scrollIntoView({ block: 'start' });
      return;
    }
    openTriage(t);
  });
  box.addEventListener('keydown', function (e) {
    if ((e.key === 'Enter' || e.key === ' ') && openTriage(e.target)) e.preventDefault();
  });
}

function renderNodes(data) {
  const nodes = [];
  for (const n of sortedEntries(data.nodes)) {
    const node = rec(n);
    if (node) nodes.push(node);
  }
  const container = document.getElementById('nodes-container');
  const nodeFindings = nodes.map(findingsOf);
  mount(container, html`${nodes.map(function (node, c) { return nodeCard(node, c, nodeFindings[c]); })}`);
  const els = container.children;
  for (let c = 0; c < nodes.length; c++) {
    const node = nodes[c];
    const all = [];
    let worst = 0;
    for (const p of sortedEntries(node.pods)) {
      const pod = rec(p);
      if (!pod) continue;
      const findings = findingsOf(pod);
      const noted = notePod(pod, findings, podRows.length);
      if (noted.rank > worst) worst = noted.rank;
      all.push(podRows.length);
      const level = knownLevel(pod.diag_level);
      levelTotals['']++;
      if (level) levelTotals[level]++;
      podRows.push({ pod: pod, node: node, level: level, findings: findings, rules: noted.keys, rank: noted.rank,
        search: undefined });
    }
    const el = els[c];
    const card = { node: node, findings: nodeFindings[c] || [], index: c, el: el, tbody: el.querySelector('tbody'),
      pending: el.lastElementChild, all: all, shown: [], built: 0, headed: false, rank: worst };
    cards.push(card);
    // a node without pods shows its empty table with the head
    if (!all.length) addTableHead(card);
  }
  fitWidth = window.innerWidth;
  if (typeof IntersectionObserver === 'function') {
    pendingObserver = new IntersectionObserver(onPendingNear, { rootMargin: NEAR_PX + 'px 0px' });
  }
  orderRules();
  renderTriage(data);
  renderFindings();
  Object.assign(filter, readFragment());
  wireFilters();
  wireTriage();
  applyFilters();
  indexSearch();
}

// ---------- detail view ----------

function section(title, hint, content) {
  return html`<section class="section"><div class="section-title">${title}</div>${
    hint ? html`<div class="section-hint">${hint}</div>` : null}${content}</section>`;
}

function metricBox(label, value, subs, help, extras) {
  return html`<div class="metric"><div class="metric-label">${label}</div><div class="metric-value">${value}</div>${
    subs.map(function (s) { return html`<div class="metric-sub">${s}</div>`; })}<div class="metric-help">${help}</div>${extras}</div>`;
}

function drawSparkline(data, color) {
  if (!Array.isArray(data) || data.length < 2) {
    return html`<div class="spark-empty">暂无趋势数据</div>`;
  }
  const values = data.map(num);
  let top = 1.1 * Math.max.apply(null, values);
  if (!(top > 0)) top = 100;
  const n = values.length;
  const points = values.map(function (v, i) {
    const x = i / (n - 1) * 100;
    const y = 50 - v / top * 50;
    return +x.toFixed(3) + ',' + +y.toFixed(3);
  });
  return html`<svg class="spark" viewBox="0 0 100 50" preserveAspectRatio="none"><path class="spark-area" d="${
    'M0,50 L' + points.join(' L') + ' L100,50 Z'}" fill="${color}" fill-opacity="0.05" stroke="none"></path><path class="spark-line" d="${
    'M' + points.join(' L')}" fill="none" stroke="${color}" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" vector-effect="non-scaling-stroke"></path></svg>`;
}

const SUMMARY_SENTENCES = {
  danger: '当前 Pod 存在高风险信号，建议优先处理节点压力、Pod 资源配置和 JVM 内存边界。',
  warning: '当前 Pod 存在需要关注的风险点，短期可能仍可运行，但在流量波动时更容易暴露问题。'
};
const SUMMARY_SENTENCE_CALM = '当前 Pod 运行平稳，未发现明显的资源或 JVM 风险。';
// At most this many focus items, but never fewer than the danger findings.
const FOCUS_MAX = 5;

/// The symptom findings of a record, worst first.
function symptomsOf(findings) {
  return (findings || []).filter(function (f) { return !isConfiguration(f); }).sort(compareFindings);
}

/// The one-line advice: the next step of the worst symptom, or by level.
function adviceFor(pod, findings) {
  const worst = symptomsOf(findings)[0];
  if (worst && Object.prototype.hasOwnProperty.call(NEXT_STEPS, worst.code)) return worst.message + '：' + nextStep(worst.code) + '。';
  return Object.prototype.hasOwnProperty.call(SUMMARY_SENTENCES, pod.diag_level) ?
    SUMMARY_SENTENCES[pod.diag_level] : SUMMARY_SENTENCE_CALM;
}

/// The focus items: symptoms worst first, then configuration messages; every
/// danger one, and the others up to FOCUS_MAX, with a count of those left.
function focusItems(pod, findings) {
  const shown = shownFindings(pod, findings);
  const ordered = symptomsOf(shown).concat(shown.filter(isConfiguration));
  const keep = Math.max(FOCUS_MAX, ordered.filter(function (f) { return f.level === 'danger'; }).length);
  const items = ordered.slice(0, keep).map(function (f) {
    return html`<li class="${isConfiguration(f) ? 'config' : ''}">${f.message}</li>`;
  });
  if (ordered.length > keep) items.push(html`<li class="muted">${'另有 ' + (ordered.length - keep) + ' 条，见下方'}</li>`);
  return items;
}

function summaryBox(pod, findings) {
  const msg = txt(pod.diag_msg);
  const focus = focusItems(pod, findings);
  return html`<div class="summary"><div class="summary-title">🧭 诊断摘要</div><div class="summary-line"><b>当前结论:</b>${
    msg}</div><div class="summary-line"><b>一句话说明:</b>${adviceFor(pod, findings)}</div><div class="summary-line"><b>本次启动时间:</b>${
    txt(pod.started_at) || '未获取到'}</div><div class="summary-help">先看这里判断 Pod 是否处于危险状态、问题大致出在哪一层，再往下查看资源、配置与 JVM 的详细数据。</div><ul class="focus-list">${
    focus.length ? focus : html`<li>当前没有需要特别关注的重点风险。</li>`}</ul></div>`;
}

// ---------- findings with their evidence ----------

function findingItem(f, pod) {
  const ev = evidenceText(f, pod);
  return html`<div class="finding-item${levelClass(f.level)}" data-finding="${f.code}"><div class="finding-head"><span class="level-pill${
    levelClass(f.level)}">${LEVEL_NAMES[f.level] || ''}</span><span class="finding-msg">${f.message}</span></div>${
    ev ? html`<div class="finding-evidence"><b>证据:</b>${ev}</div>` : null}<div class="finding-next"><b>下一步:</b>${nextStep(f.code)}</div></div>`;
}

function blockedThreadTable(blocked) {
  return html`<div class="sub-title" data-finding="blocked_threads">🔒 持续阻塞的线程 (T0/T7/T15 均为 BLOCKED)</div><table class="leak-table blocked-table"><colgroup><col style="width:22%"><col style="width:26%"><col style="width:16%"><col style="width:36%"></colgroup><thead><tr><th>线程</th><th>等待的锁</th><th>锁的持有者</th><th>栈顶</th></tr></thead><tbody>${
    blocked.map(function (t) {
      return html`<tr><td><div class="cpu-thread-name">${txt(t.name)}</div><div class="cell-sub">${'nid ' + txt(t.nid)}</div></td><td>${
        txt(t.waiting_on) ? code(txt(t.waiting_on)) : html`<span class="muted">线程栈未写明</span>`}</td><td class="strong">${
        txt(t.lock_holder) || '-'}</td><td>${txt(t.stack_top) ? pre(t.stack_top) : null}</td></tr>`;
    })}</tbody></table>`;
}

/// The pod's symptoms, worst first, each with its evidence and next step;
/// the deadlock's own text on top; then the threads and classes behind them.
function findingsSection(pod, findings) {
  const diag = rec(pod.jvm_diag);
  const symptoms = symptomsOf(shownFindings(pod, findings));
  const deadlocks = diag ? arr(diag.deadlocks) : [];
  const blocked = threadsOf(diag, 'block_threads');
  const leaks = threadsOf(diag, 'leak_objects');
  const hot = threadsOf(diag, 'hot_threads');
  return section('🔎 发现与证据', '本 Pod 的症状按严重程度排列，每条附上证据与下一步；配置问题见下方配置检查。', [
    deadlocks.length ? html`<div class="sub-title deadlock-title" data-finding="deadlock">💀 发现 Java 线程死锁</div>${
      deadlocks.map(function (d) { return pre(d, 'deadlock'); })}` : null,
    symptoms.length ? html`<div class="finding-list">${symptoms.map(function (f) { return findingItem(f, pod); })}</div>` :
      html`<div class="muted">未发现症状。</div>`,
    blocked.length ? blockedThreadTable(blocked) : null,
    hot.length ? html`<div class="sub-title" data-finding="hot_thread">🔥 死循环/热点线程 (T0/T7/T15 栈顶不变)</div>${
      hot.map(function (t) {
        const share = cpuShare(diag, txt(t.name));
        return html`<div class="thread"><div class="thread-head">${'[' + txt(t.nid) + '] ' + txt(t.name) +
          (share === null ? '' : ' · 占单核 ' + fixed(share, 1) + '%')}</div>${pre(t.stack_top)}</div>`;
      })}` : null,
    leaks.length ? html`<div class="sub-title" data-finding="leak_suspect">📦 内存泄漏嫌疑 (净增长 &gt; 1MB)</div><table class="leak-table"><colgroup><col style="width:60%"><col style="width:15%"><col style="width:25%"></colgroup><thead><tr><th>类名</th><th>新增实例</th><th>新增占用 (Bytes)</th></tr></thead><tbody>${
      leaks.map(function (o) {
        return html`<tr><td>${code(txt(o.class_name))}</td><td>${(num(o.inc_count) < 0 ? '' : '+') + num(o.inc_count)}</td><td class="leak-bytes">${'+' + num(o.inc_bytes)}</td></tr>`;
      })}</tbody></table>` : null
  ]);
}

const RAW_LINK_NAMES = { jstack_T0: 'Jstack T=0s', jstack_T7: 'Jstack T=7s', jstack_T15: 'Jstack T=15s',
  jmap_T0: 'Jmap T=0s', jmap_T15: 'Jmap T=15s' };

/// What the sampling did not get for a pod, each with why as far as the
/// report tells.
function samplingGaps(pod) {
  const gaps = [];
  const diag = rec(pod.jvm_diag);
  const miss = jvmMissText(pod);
  if (miss) {
    const why = txt(pod.waiting_reason) || (txt(pod.status) !== 'Running' ? txt(pod.status) : '');
    gaps.push(miss + '：' + (why ? '容器未在运行 (' + why + ')，JVM 命令无法执行' :
      (pod.is_java === true ? '线程栈、GC 统计与堆直方图均未采到' : 'jcmd / jps 未找到 Java 进程')));
  }
  if (diag) {
    const links = rec(diag.raw_links) || {};
    const lost = Object.keys(RAW_LINK_NAMES).filter(function (k) { return !txt(links[k]); });
    if (lost.length && lost.length < 5) gaps.push('未采到: ' + lost.map(function (k) { return RAW_LINK_NAMES[k]; }).join('、'));
    if (diag.gc_time_pct === null) gaps.push('GC 统计未采集完整，GC 耗时占比无法计算');
  }
  if ((diag || pod.is_java === true) && arr(pod.cpu_series).length < 2) {
    gaps.push('资源采样只得到 ' + arr(pod.cpu_series).length + ' 个点，趋势无法判断');
  }
  return gaps;
}

function gapsSection(pod) {
  const gaps = samplingGaps(pod);
  if (!gaps.length) return null;
  return html`<div class="gaps"><div class="gaps-title">⚠️ 采样缺口</div><ul class="plain-list">${
    gaps.map(function (g) { return html`<li>${g}</li>`; })}</ul></div>`;
}

function killContext(pod, node) {
  if (!(num(pod.restarts) > 0) && pod.status === 'Running') return null;
  const events = arr(pod.events).map(txt);
  const osLogs = arr(node.os_logs).map(txt);
  return html`<div class="kill"><div class="kill-title">🚨 死亡精准溯源 (Kill Context)</div><div class="kill-line"><span><b>重启次数:</b>${
    num(pod.restarts) + ' 次'}</span><span><b>退出码:</b><span class="chip">${num(pod.exit_code)}</span></span><span><b>终止原因:</b>${
    txt(pod.restart_reason)}</span>${txt(pod.waiting_reason) ? html`<span><b>等待原因:</b>${txt(pod.waiting_reason)}</span>` : null}</div>${
    events.length ? html`<div class="kill-sub">K8s 异常事件追踪:</div>${pre(events.join('\n'))}` : null}${
    osLogs.length ? html`<div class="kill-sub">Node 底层 OS 报错 (OOM/Panic):</div>${pre(osLogs.join('\n'))}` : null}</div>`;
}

function valueWithMax(v) {
  return html`${fixed(v, 0)}<small>Max</small>`;
}

function trendsSection(pod) {
  const lim = num(pod.mem_lim);
  const memMax = num(pod.mem_max);
  return section('📊 资源动态趋势 (15秒微观采样)', '用来判断 Pod 在采样期间是否真的存在资源压力：重点看峰值离上限有多近，以及曲线是否持续走高。',
    html`<div class="metrics">${[
      metricBox('CPU 使用率 (m)', valueWithMax(pod.cpu_max),
        ['Min: ' + fixed(pod.cpu_min, 0) + ' | Req: ' + fixed(pod.cpu_req, 0)].concat(
          throttleFigures(pod) ? [throttleText(throttleFigures(pod))] : []),
        '采样期间的 CPU 峰值；越接近 Limit，说明 CPU 余量越少，越容易被限流。',
        [renderBar(pod.cpu_max, pod.cpu_lim, 'm', false), drawSparkline(pod.cpu_series, cssColor('accent'))]),
      metricBox('物理内存 (MiB)', valueWithMax(pod.mem_max),
        ['当前峰值: ' + fixed(memMax, 0) + ' Mi | Limit: ' + (lim > 0 ? fixed(lim, 0) : '无') +
          ' Mi | 差值: ' + (lim > 0 ? fixed(Math.max(0, lim - memMax), 0) : '无') + ' Mi'],
        '容器的真实内存占用；峰值越接近 Limit，越容易被 OOM Kill。',
        [renderBar(pod.mem_max, pod.mem_lim, 'Mi', false), drawSparkline(pod.mem_series, cssColor('success'))]),
      metricBox('网络吞吐 (KB/s)', 'Rx: ' + fixed(seriesMax(pod.net_rx_series), 1),
        ['Tx Max: ' + fixed(seriesMax(pod.net_tx_series), 1)],
        '接收与发送的峰值速率；突然跳高通常意味着请求量或下游流量增加。',
        drawSparkline(pod.net_rx_series, cssColor('chart-violet'))),
      metricBox('磁盘 I/O (KB/s)', 'Read: ' + fixed(seriesMax(pod.disk_r_series), 1),
        ['Write Max: ' + fixed(seriesMax(pod.disk_w_series), 1)],
        '磁盘读写的峰值速率；持续偏高多与日志、缓存或数据落盘压力有关。',
        drawSparkline(pod.disk_r_series, cssColor('warning')))
    ]}</div>`);
}

function promSection(pod) {
  return section('☁️ 宏观指标 (Prometheus 过去 30 分钟)', '更长时间窗口的参考值，避免只凭 15 秒采样误判。',
    html`<div class="prom-figures"><div class="prom-figure"><div class="fig-label">30m CPU 峰值</div><div class="prom-cpu">${
      fixed(pod.prom_cpu_30m, 0) + ' m'}</div></div><div class="prom-figure"><div class="fig-label">30m 重启增量</div><div class="prom-restarts">${
      '+' + fixed(pod.prom_restarts_30m, 0) + ' 次'}</div></div></div>`);
}

const RAW_LINKS = [
  ['📄 Jstack (T=0s)', 'jstack_T0'], ['📄 Jstack (T=7s)', 'jstack_T7'], ['📄 Jstack (T=15s)', 'jstack_T15'],
  ['📄 Jmap (T=0s)', 'jmap_T0'], ['📄 Jmap (T=15s)', 'jmap_T15']
];

// A snapshot link must be a plain relative path under raw/; anything else
// (a scheme, an absolute path, a way out of the report directory) is not
// linked. Each path segment is percent-encoded so that the URL names the file.
function rawHref(path) {
  if (typeof path !== 'string' || path.indexOf('raw/') !== 0) return null;
  if (/[\\\u0000-\u001f\u007f]/.test(path)) return null;
  const parts = path.split('/');
  for (const p of parts) {
    if (p === '' || p === '.' || p === '..') return null;
  }
  return parts.map(encodeURIComponent).join('/');
}

function rawLinksSection(diag) {
  const links = rec(diag.raw_links) || {};
  return section('📁 原始现场快照全保留 (点击查看)', '三次线程栈与两次堆直方图的原始输出均保存在报告目录的 raw/ 下，可在新标签页中打开逐行核对。',
    html`<div class="raw-links">${RAW_LINKS.map(function (l) {
      const href = Object.prototype.hasOwnProperty.call(links, l[1]) ? rawHref(links[l[1]]) : null;
      if (href === null) return html`<span class="raw-link">${l[0]}</span>`;
      return html`<a class="raw-link" href="${href}" target="_blank" rel="noopener noreferrer">${l[0]}</a>`;
    })}</div>`);
}

function jvmFigure(wide, label, body) {
  return html`<div class="jvm-fig${wide ? ' wide' : ''}"><div class="fig-label">${label}</div>${body}</div>`;
}

function help(t) {
  return html`<div class="metric-help">${t}</div>`;
}

// The share of the sampling window's measured time that went to GC; null
// when it could not be measured.
function gcTimeFigure(diag) {
  const measured = typeof diag.gc_time_pct === 'number' && isFinite(diag.gc_time_pct);
  return jvmFigure(false, GC_TIME_LABEL, html`<div class="jvm-big gc-time-pct">${
    measured ? fixed(diag.gc_time_pct, 1) + '%' : '未测得'}</div><div class="jvm-delta">${
    measured ? 'T0→T15 实测时长内' : 'GC 统计未采集完整'}</div>${
    help('两次 GC 统计之间 JVM 花在垃圾回收上的时间占实际经过时间的比例；持续偏高说明堆偏小或对象分配过快。')}`);
}

// The threads that used the most CPU between the first and the last thread
// dump. Left out for a report without the list (written before it existed);
// null means the dumps carried no CPU times (JDK 8) or the JVM was dumped once.
function cpuThreadRanking(diag) {
  if (diag.cpu_threads === undefined) return null;
  const title = html`<div class="sub-title">🧮 CPU 线程排行 (T0→T15 单核占比)</div>`;
  if (!Array.isArray(diag.cpu_threads)) {
    return html`${title}<div class="muted cpu-thread-note">线程快照未带 CPU 时间（JDK 8）或未采到两次，无法排行。</div>`;
  }
  const threads = diag.cpu_threads.map(rec).filter(Boolean);
  if (!threads.length) {
    return html`${title}<div class="muted cpu-thread-note">采样窗口内没有线程占用超过单核 1% 的 CPU。</div>`;
  }
  return html`${title}<table class="leak-table cpu-thread-table"><colgroup><col style="width:24%"><col style="width:14%"><col style="width:12%"><col style="width:50%"></colgroup><thead><tr><th>线程</th><th>状态</th><th>CPU %</th><th>栈顶</th></tr></thead><tbody>${
    threads.map(function (t) {
      // A JVM-internal thread (the VM thread that runs a serial collector,
      // say) has neither a state line nor Java frames.
      const stack = txt(t.stack_top);
      return html`<tr><td><div class="cpu-thread-name">${txt(t.name)}</div><div class="cell-sub">${'nid ' + txt(t.nid)}</div></td><td>${txt(t.state) || '-'}</td><td><div class="cpu-thread-pct">${
        fixed(t.cpu_pct, 1) + '%'}</div><div class="cell-sub">${fixed(t.cpu_ms, 0) + ' ms'}</div></td><td>${
        stack ? pre(stack) : html`<span class="muted">JVM 内部线程，无 Java 栈</span>`}</td></tr>`;
    })}</tbody></table>`;
}

/// Whether the pod's full collections passed the run's threshold: the
/// diagnosis says so by its finding; a report without findings counts any.
function fullGcOver(diag, findings) {
  return findings ? hasFinding(findings, 'frequent_full_gc') : num(diag.fgc_delta) > 0;
}

function metaspaceFigure(diag) {
  const metaMax = num(diag.meta_max_mb);
  const metaUsed = num(diag.meta_used_mb);
  const helpLine = help('元空间占用比例；持续上涨常见于动态生成类或类加载器泄漏。');
  if (!(metaMax > 0)) {
    return jvmFigure(true, META_LABEL, [helpLine, html`<div class="jvm-big">${USED + fixed(metaUsed, 0) + 'MB'}</div><div class="jvm-delta">${
      '上限: ' + NO_CAP}</div>`]);
  }
  return jvmFigure(true, META_LABEL, [helpLine,
    renderPercentBar(diag.meta_usage_pct,
      buildRatioLabel('MetaUsed', fixed(metaUsed, 0), 'MB', 'MetaMax', fixed(metaMax, 0), 'MB'),
      fixed(metaMax, 0) + 'MB', fixed(Math.max(0, metaMax - metaUsed), 0) + 'MB')]);
}

function jvmSections(pod, findings) {
  const diag = rec(pod.jvm_diag);
  if (!diag) {
    return section('☕ JVM 诊断', null, html`<div class="muted">非 Java 进程或探测失败，无法提供 JVM 深度分析。</div>`);
  }
  const oldPct = num(diag.old_gen_pct);
  const fgcOver = fullGcOver(diag, findings);
  const band = html`<div class="jvm-band">${[
    jvmFigure(false, 'Young GC', html`<div class="jvm-big">${'总 ' + num(diag.ygc_total) + ' 次'}</div><div class="jvm-delta">${
      '15秒增量 +' + num(diag.ygc_delta)}</div>${help('新生代回收次数；短时间内增量很高说明对象创建非常频繁。')}`),
    jvmFigure(false, 'Full GC', html`<div class="jvm-big${fgcOver ? ' danger' : ''}">${'总 ' + num(diag.fgc_total) + ' 次'}</div><div class="jvm-delta">${
      '15秒增量 +' + num(diag.fgc_delta)}</div>${help('整堆回收次数；采样窗口内的增量达到配置的阈值 (fgc_danger) 才标红。')}`),
    gcTimeFigure(diag),
    jvmFigure(true, '老年代水位', [help('老年代占用比例；长期偏高且回收后不下降，往往是泄漏或堆偏小的信号。'),
      renderPercentBar(oldPct, buildRatioLabel('OldGen', fixed(oldPct, 1), '%', 'Total', '100', '%'),
        '100%', fixed(Math.max(0, 100 - oldPct), 1) + '%')]),
    metaspaceFigure(diag),
    jvmFigure(false, 'TCP 状态', html`<div class="jvm-big">${num(pod.tcp_est) + ' EST / ' + num(pod.tcp_wait) + ' WAIT'}</div>${
      help('WAIT 长期偏高说明连接没有被及时释放。')}`)
  ]}</div>`;
  return section('☕ JVM 深度剖析 (15秒差值与交集)', '判断 JVM 是否真的存在内存压力、GC 异常或线程阻塞：GC、内存水位与各线程的 CPU 占用。',
    [band, cpuThreadRanking(diag)]);
}

// ---------- configuration check ----------

function riskClass(level) {
  return (level === 'danger' || level === 'warning') ? level : 'safe';
}

function buildRiskBadge(levelText, levelClass) {
  return html`<span class="risk-tag ${riskClass(levelClass)}">${txt(levelText)}</span>`;
}

function dumpField(label, value, full, hlLevel) {
  return html`<div class="dump-field${full ? ' full' : ''}"><div class="dump-label">${label}</div><div class="dump-value${
    hlLevel ? ' hl ' + riskClass(hlLevel) : ''}">${value}</div></div>`;
}

function buildDumpRiskCard(title, path, dir, checkResult, volumeType, mountPath, conclusion, levelClass, levelText) {
  return html`<li class="risk-item dump-card"><div class="dump-head"><span class="dump-title">${txt(title)}</span>${
    buildRiskBadge(levelText, levelClass)}</div><div class="dump-grid">${[
    dumpField('路径', txt(path) || '-'),
    dumpField('目录', txt(dir) || '-'),
    dumpField('检查结果', txt(checkResult), false, levelClass),
    dumpField('卷 / 挂载', (txt(volumeType) || '未识别') + ' / ' + (txt(mountPath) || '-')),
    dumpField('风险结论', txt(conclusion) || '未生成结论', true, levelClass)
  ]}</div></li>`;
}

const DUMP_LEVEL_TEXT = { danger: '高风险', warning: '待确认', safe: '较安全' };
const VOLATILE_VOLUMES = ['emptyDir', 'configMap', 'secret'];
const PERSISTENT_VOLUMES = ['persistentVolumeClaim', 'hostPath'];

function dumpLevel(dirExists, mountPath, volumeType) {
  if (dirExists === false || txt(mountPath) === '' || VOLATILE_VOLUMES.indexOf(volumeType) >= 0) return 'danger';
  if (PERSISTENT_VOLUMES.indexOf(volumeType) >= 0) return 'safe';
  return 'warning';
}

function dirCheckText(dirExists) {
  if (dirExists === true) return '目录存在';
  if (dirExists === false) return '目录不存在或不可访问';
  return '未检查';
}

const DIR_MISSING_CONCLUSION = '目录在容器内不存在或不可访问，JVM 无法在此写出文件；先创建目录或改到已挂载的持久卷上';

function riskItem(content) {
  return html`<li class="risk-item">${content}</li>`;
}

// One card per configured path (heap dump, error file), sorted into the three lists.
function dumpLists(cfg) {
  const lists = { danger: [], warning: [], safe: [] };
  const paths = [
    ['HeapDumpPath', cfg.heap_dump_path, cfg.heap_dump_dir, cfg.heap_dump_dir_exists,
      cfg.heap_dump_mount_path, cfg.heap_dump_volume_type, cfg.heap_dump_risk_msg],
    ['ErrorFile', cfg.error_file, cfg.error_file_dir, cfg.error_file_dir_exists,
      cfg.error_file_mount_path, cfg.error_file_volume_type, cfg.error_file_risk_msg]
  ];
  for (const p of paths) {
    if (txt(p[1]) === '') continue;
    const level = dumpLevel(p[3], p[4], p[5]);
    // the volume's own conclusion speaks of keeping files that cannot be written
    const conclusion = p[3] === false ? DIR_MISSING_CONCLUSION : p[6];
    lists[level].push(buildDumpRiskCard(p[0], p[1], p[2], dirCheckText(p[3]), p[5], p[4], conclusion,
      level, DUMP_LEVEL_TEXT[level]));
  }
  if (cfg.heap_dump_on_oom === true && txt(cfg.heap_dump_path) === '') {
    lists.danger.push(riskItem(['已开启 ', code('HeapDumpOnOutOfMemoryError'), '，但未显式配置 ', code('HeapDumpPath'),
      '，当前无法检查实际 dump 落点。']));
  }
  return lists;
}

function jvmOptionRisks(pod, cfg) {
  const items = [];
  const xms = jvmSize(cfg, 'xms_mb');
  const xmx = jvmSize(cfg, 'xmx_mb');
  const metaMax = jvmSize(cfg, 'max_metaspace_size_mb');
  const req = num(pod.mem_req);
  const lim = num(pod.mem_lim);
  if (cfg.heap_dump_on_oom === true && txt(cfg.heap_dump_path) === '') {
    items.push(['已开启 OOM dump，但未显式指定 ', code('HeapDumpPath'), '，实际 dump 落点不明确。']);
  }
  if (metaMax <= 0 && xmx > 0) {
    items.push(['未显式配置 ', code('MaxMetaspaceSize'), '，元空间上限不可控，问题定位时容易放大内存边界不确定性。']);
  }
  if (req > 0 && xms > req) {
    items.push([code('Xms'), ' (' + fixed(xms, 0) + ' Mi) 已超过 ', code('memory request'),
      ' (' + fixed(req, 0) + ' Mi)，启动后保底资源容易偏紧。']);
  }
  if (lim > 0 && xmx + metaMax > lim) {
    items.push([code('Xmx + MetaMax'), ' 已超过 ', code('memory limit'), '，理论上高峰期更容易触发 OOM 或被系统回收。']);
  }
  return items.map(riskItem);
}

function riskPanel(level, title, tag, items) {
  if (!items.length) return null;
  return html`<div class="risk-panel ${level}"><div class="risk-panel-head"><span class="risk-panel-title">${title}</span>${
    buildRiskBadge(tag, level)}</div><ul class="risk-list">${items}</ul></div>`;
}

function na(label) {
  return html`<div class="na">${label + ': 无法计算'}</div>`;
}

function footLine(t) {
  return html`<div class="metric-foot">${t}</div>`;
}

// Figures of "jvm_config" that are not as the pod spec's option text writes them,
// by where they come from: the running JVM, or derived from MaxRAMPercentage.
const VALUE_ORIGIN_NAMES = [['xms_mb', 'Xms'], ['xmx_mb', 'Xmx'], ['metaspace_size_mb', 'MetaspaceSize'],
  ['max_metaspace_size_mb', 'MetaMax'], ['heap_dump_on_oom', 'HeapDumpOnOutOfMemoryError']];
const VALUE_ORIGIN_LABELS = [['jvm', '取自运行中 JVM'], ['max_ram', '按 MaxRAMPercentage 推算']];

function valueOriginTags(cfg) {
  const origins = rec(cfg && cfg.value_origins) || {};
  const running = rec(cfg && cfg.running_values) || {};
  const tags = VALUE_ORIGIN_LABELS.map(function (pair) {
    const names = VALUE_ORIGIN_NAMES.filter(function (n) { return origins[n[0]] === pair[0]; })
      .map(function (n) { return n[1]; });
    return names.length ? html`<span class="origin-tag">${pair[1] + ': ' + names.join('、')}</span>` : null;
  }).filter(Boolean);
  // Sizes the pod spec writes otherwise than the running JVM has them (shown
  // are the JVM's).
  const differing = VALUE_ORIGIN_NAMES.filter(function (n) {
    return typeof running[n[0]] === 'number' && fixed(running[n[0]], 0) !== fixed(cfg[n[0]], 0);
  }).map(function (n) { return n[1] + ' ' + (num(cfg[n[0]]) > 0 ? fixed(cfg[n[0]], 0) + 'Mi' : '未写'); });
  if (differing.length) {
    tags.push(html`<span class="origin-tag differs">${'Pod 定义写的是: ' + differing.join('、')}</span>`);
  }
  return tags.length ? html`<div class="origin-tags">${tags}</div>` : null;
}

function configMetrics(pod, cfg) {
  const xms = cfg ? jvmSize(cfg, 'xms_mb') : 0;
  const xmx = cfg ? jvmSize(cfg, 'xmx_mb') : 0;
  const metaMax = cfg ? jvmSize(cfg, 'max_metaspace_size_mb') : 0;
  const req = num(pod.mem_req);
  const lim = num(pod.mem_lim);
  const heapAndMeta = xmx + metaMax;
  const cc = rec(pod.config_check);
  const mi = function (v) { return fixed(v, 0) + 'Mi'; };

  return html`<div class="metrics cfg-metrics">${[
    metricBox('JVM 参数来源', (cfg && txt(cfg.source)) || '未识别',
      ['容器: ' + ((cfg && txt(cfg.container_name)) || '-')],
      'JVM 参数是从容器的 command、args 还是环境变量中解析出来的，便于回到 Pod 定义里找到并修改它们。'),
    metricBox('JVM 内存配置', 'Xms ' + fixed(xms, 0) + ' / Xmx ' + fixed(xmx, 0),
      ['Xms: ' + fixed(xms, 0) + ' Mi | Xmx: ' + fixed(xmx, 0) + ' Mi | MetaMax: ' + metaMaxText(metaMax, ' Mi')],
      '初始堆、最大堆与元空间上限（运行中 JVM 报告了的取其实际值），分别对照 Pod 的 memory request 与 memory limit。',
      [valueOriginTags(cfg),
      cfg && req > 0 ?
        renderPercentBar(xms / req * 100, buildRatioLabel('Xms', fixed(xms, 0), 'Mi', 'Request', fixed(req, 0), 'Mi'),
          mi(req), mi(Math.max(0, req - xms))) :
        na('Xms/Request'),
      cfg && lim > 0 ?
        renderPercentBar(heapAndMeta / lim * 100,
          buildRatioLabel('Xmx+Meta', fixed(heapAndMeta, 0), 'Mi', 'Limit', fixed(lim, 0), 'Mi'),
          mi(lim), mi(Math.max(0, lim - heapAndMeta))) :
        na('Xmx/Limit')]),
    metricBox('Pod 保障率', (lim > 0 ? fixed(req / lim * 100, 1) : '0.0') + '%',
      ['Request: ' + fixed(req, 0) + ' Mi | Limit: ' + fixed(lim, 0) + ' Mi | 差值 ' +
        (lim > 0 ? fixed(Math.max(0, lim - req), 0) : '0') + ' Mi'],
      'Pod 上限中有多少是被保障的；越低，越依赖节点的空闲资源，节点一紧张就容易受影响。',
      [cc && lim > 0 ?
        renderPercentBar(req / lim * 100, buildRatioLabel('Request', fixed(req, 0), 'Mi', 'Limit', fixed(lim, 0), 'Mi'),
          mi(lim), mi(Math.max(0, lim - req))) :
        na('Request/Limit'),
      footLine('辅助参考: Limit/Request ' + (cc ? fixed(cc.mem_limit_request_ratio, 2) : '0.00') + 'x')])
  ]}</div>`;
}

/// The node the pod runs on: its real memory pressure and how its pods'
/// requests and limits stand against each other and its capacity.
function nodeContextSection(pod) {
  const cc = rec(pod.config_check);
  if (!cc && !rec(pod.jvm_config)) return null;
  const p = cc ? num(cc.node_mem_pressure_pct) : 0;
  const g = cc ? num(cc.node_request_limit_ratio) * 100 : 0;
  const c = cc ? num(cc.node_limit_capacity_ratio) * 100 : 0;
  const left = function (v) { return fixed(Math.max(0, v), 1) + '%'; };
  return section('🖥️ 节点上下文', '所在节点的真实内存压力与 request / limit 声明情况，用来判断问题是否来自节点而非 Pod 本身。',
    html`<div class="metrics cfg-metrics">${[
      metricBox('节点实时压力', fixed(p, 1) + '%',
        [USED + fixed(p, 1) + '% | 剩余 ' + left(100 - p)],
        '节点真实的内存使用水位；节点本身紧张时，即使 Pod 配置合理也会受到影响。',
        cc ? renderPercentBar(p, buildRatioLabel('Used', fixed(p, 1), '%', 'Capacity', '100', '%'), '100%', left(100 - p)) : null),
      metricBox('节点配置保障', fixed(g, 1) + '%',
        ['Request/Limit ' + fixed(g, 1) + '% | 辅助参考 ' + (cc ? fixed(cc.node_limit_request_ratio, 2) : '0.00') + 'x'],
        '节点上各 Pod 的 request 相对 limit 有多扎实；越小越危险，节点紧张时这些 Pod 最先抖动、被驱逐或在争抢中落败。',
        [cc ? renderPercentBar(g, buildRatioLabel('Request', fixed(g, 1), '%', 'Limit', '100', '%'), '100%', left(100 - g)) : null,
        footLine('风险方向: 越小越危险 | ' + ((cc && txt(cc.node_guarantee_risk_msg)) || '未生成分析'))]),
      metricBox('节点容量声明', fixed(c, 1) + '%',
        ['当前声明上限占节点容量 ' + fixed(c, 1) + '%'],
        '节点上各 Pod 的 limit 之和与节点容量的接近程度；越大越危险，多个 Pod 同时冲高时可能压垮节点。',
        [cc ? renderPercentBar(c, buildRatioLabel('Limit', fixed(c, 1), '%', 'Capacity', '100', '%'), '100%', left(100 - c)) : null,
        footLine('风险方向: 越大越危险 | ' + ((cc && txt(cc.node_capacity_risk_msg)) || '未生成分析'))])
    ]}</div>`);
}

function jvmKeyOptions(cfg) {
  return html`<div class="cfg-block-title">JVM 关键参数:</div><ul class="plain-list"><li>${
    '来源: ' + (txt(cfg.source) || '-')}</li><li>${'容器: ' + (txt(cfg.container_name) || '-')}</li><li>${
    'HeapDumpOnOutOfMemoryError: ' + (cfg.heap_dump_on_oom === true ? '已开启' : '未开启')}</li><li>${
    'Xms/Xmx/MetaMax: ' + fixed(jvmSize(cfg, 'xms_mb'), 0) + ' / ' + fixed(jvmSize(cfg, 'xmx_mb'), 0) + ' / ' +
      metaMaxText(jvmSize(cfg, 'max_metaspace_size_mb'), ' Mi')}${valueOriginTags(cfg)}</li></ul><div class="cfg-block-title">JVM 原始参数:</div>${
    txt(cfg.raw) !== '' ? pre(cfg.raw) : html`<div class="muted">未解析到原始参数</div>`}${
    txt(cfg.running_flags) !== '' ?
      html`<div class="cfg-block-title">运行中 JVM 参数:</div>${pre(cfg.running_flags)}` : null}`;
}

function configConclusions(cc) {
  const messages = cc ? arr(cc.messages).map(txt) : [];
  return html`<div class="cfg-block-title">检查结论:</div><ul class="plain-list">${
    messages.length ?
      messages.map(function (m) { return html`<li>${m}</li>`; }) :
      html`<li>未发现配置风险</li>`}</ul>`;
}

function buildConfigCheckSection(pod) {
  const cfg = rec(pod.jvm_config);
  const cc = rec(pod.config_check);
  const dumps = cfg ? dumpLists(cfg) : { danger: [], warning: [], safe: [] };
  const optionRisks = cfg ? jvmOptionRisks(pod, cfg) : [];
  const panels = [
    riskPanel('danger', '🚨 JVM 参数风险重点', '优先处理', optionRisks),
    riskPanel('danger', '🚨 dump 路径高风险', '文件可能丢失', dumps.danger),
    riskPanel('warning', '⚠️ dump 路径待确认', '建议复核', dumps.warning),
    riskPanel('safe', '✅ dump 路径相对安全', '可回查概率高', dumps.safe)
  ].filter(Boolean);
  return section('⚙️ Pod 配置检查', '这一组用于判断配置是否合理：节点是否真的紧张、Pod 的保障资源是否偏低、JVM 参数是否逼近容器上限。', [
    panels.length ? html`<div class="risk-panels">${panels}</div>` : null,
    configMetrics(pod, cfg),
    cfg ? jvmKeyOptions(cfg) : null,
    configConclusions(cc)
  ]);
}

// ---------- opening and closing ----------

let lastRow = null;

// The detail view in the order an incident is worked: the summary, the
// symptoms with their evidence, restarts and sampling gaps, the JVM and
// resource figures, the configuration, the node. `focusCode` names the
// finding to show first (a triage line's).
function openModal(pod, node, focusCode) {
  pod = rec(pod) || {};
  node = rec(node) || {};
  const data = (typeof reportData !== 'undefined') ? rec(reportData) : null;
  const findings = findingsOf(pod);
  const diag = rec(pod.jvm_diag);
  const parts = [summaryBox(pod, findings), findingsSection(pod, findings), killContext(pod, node), gapsSection(pod),
    jvmSections(pod, findings), trendsSection(pod)];
  if (data && data.prom_enabled === true) parts.push(promSection(pod));
  if (rec(pod.config_check) || rec(pod.jvm_config)) parts.push(buildConfigCheckSection(pod));
  parts.push(nodeContextSection(pod));
  if (diag) parts.push(rawLinksSection(diag));

  document.getElementById('m-pod-name').textContent = txt(pod.name);
  const b = document.getElementById('m-pod-badge');
  b.className = 'badge' + levelClass(pod.diag_level);
  b.textContent = txt(pod.diag_msg);
  const body = document.getElementById('m-body');
  mount(body, html`${parts}`);
  body.scrollTop = 0;
  const modal = document.getElementById('modal');
  modal.classList.add('open');
  modal.setAttribute('aria-hidden', 'false');
  document.getElementById('m-close').focus({ preventScroll: true });
  if (focusCode) focusFinding(body, focusCode);
}

/// Scrolls the detail view to a finding's own item (or its threads' or
/// classes' list) and marks it.
function focusFinding(body, focusCode) {
  const named = Array.prototype.filter.call(body.querySelectorAll('[data-finding]'),
    function (el) { return el.dataset.finding === focusCode; });
  if (!named.length) return;
  for (const el of named) {
    if (el.classList.contains('finding-item')) el.classList.add('focused');
  }
  const top = named[0].getBoundingClientRect().top - body.getBoundingClientRect().top + body.scrollTop;
  body.scrollTop = Math.max(0, top - 16);
}

function closeModal() {
  const modal = document.getElementById('modal');
  if (!modal.classList.contains('open')) return;
  modal.classList.remove('open');
  modal.setAttribute('aria-hidden', 'true');
  document.getElementById('m-body').textContent = '';
  if (lastRow && lastRow.isConnected) lastRow.focus({ preventScroll: true });
  lastRow = null;
}

function openRow(target) {
  const tr = target instanceof Element ? target.closest('tr.pod-row') : null;
  if (!tr) return false;
  const entry = podRows[Number(tr.dataset.row)];
  if (!entry) return false;
  lastRow = tr;
  openModal(entry.pod, entry.node);
  return true;
}

function wireEvents() {
  const container = document.getElementById('nodes-container');
  container.addEventListener('click', function (e) { openRow(e.target); });
  container.addEventListener('keydown', function (e) {
    if ((e.key === 'Enter' || e.key === ' ') && openRow(e.target)) e.preventDefault();
  });
  document.getElementById('m-close').addEventListener('click', closeModal);
  document.getElementById('modal').addEventListener('click', function (e) {
    if (e.target === e.currentTarget) closeModal();
  });
  document.addEventListener('keydown', function (e) {
    if (e.key === 'Escape') closeModal();
  });
}

function renderReport() {
  performance.mark('pelorin-render-start');
  wireEvents();
  const data = (typeof reportData !== 'undefined') ? rec(reportData) : null;
  if (!data) return;
  renderHeader(data);
  renderNodes(data);
}

renderReport();

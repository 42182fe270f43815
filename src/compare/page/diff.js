'use strict';
// Renders the comparison written into the page (the #diff-data element):
// every text goes in through textContent, never as markup.
(function () {
  const UNKNOWN = '未知';
  const CHANGE_TEXT = { new: '新增', gone: '消失', level: '级别变化' };
  const data = JSON.parse(document.getElementById('diff-data').textContent) || {};

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }

  function subjectText(r) {
    return r.kind === 'node' ? '节点 ' + r.name : 'Pod ' + r.namespace + '/' + r.name;
  }

  /// A level as a coloured badge; `missing` is shown for null (unknown for a
  /// record's level, "-" for a finding that one side does not have).
  function levelBadge(level, missing = UNKNOWN) {
    const known = level === 'danger' || level === 'warning' || level === 'success';
    return el('span', 'badge lv-' + (known ? level : 'unknown'), level || missing);
  }

  function number(v) {
    if (v === null || v === undefined) return UNKNOWN;
    return Number.isInteger(v) ? String(v) : v.toFixed(1);
  }

  function row(cells) {
    const tr = el('tr');
    for (const c of cells) {
      const td = el('td', c.cls);
      if (c.node) td.appendChild(c.node);
      else td.textContent = c.text === undefined ? '' : String(c.text);
      tr.appendChild(td);
    }
    tr.dataset.search = cells.map((c) => (c.node ? c.node.textContent : c.text || '')).join(' ').toLowerCase();
    return tr;
  }

  function fill(sectionId, bodyId, items, toCells) {
    const list = Array.isArray(items) ? items : [];
    const body = document.getElementById(bodyId);
    for (const item of list) body.appendChild(row(toCells(item)));
    document.getElementById(sectionId).hidden = list.length === 0;
    return list.length;
  }

  function levelPair(a, b) {
    const span = el('span');
    span.appendChild(levelBadge(a, '-'));
    span.appendChild(document.createTextNode(' → '));
    span.appendChild(levelBadge(b, '-'));
    return span;
  }

  function presence(r) {
    return [{ text: subjectText(r) }, { text: r.node }, { node: levelBadge(r.diag_level) },
      { text: Array.isArray(r.codes) ? r.codes.join(', ') : UNKNOWN }];
  }

  function side(prefix, s) {
    s = s || {};
    document.getElementById(prefix + '-dir').textContent = s.dir || '';
    document.getElementById(prefix + '-stamp').textContent =
      '(' + (s.script_version || UNKNOWN) + ', ' + (s.processed_at || UNKNOWN) + ')';
  }

  side('old', data.old);
  side('new', data.new);

  const counts = [
    ['新增', fill('sec-appeared', 'appeared', data.appeared, presence)],
    ['消失', fill('sec-vanished', 'vanished', data.vanished, presence)],
    ['级别变化', fill('sec-levels', 'levels', data.level_changes, (l) => [
      { text: subjectText(l) }, { node: levelBadge(l.old_level) }, { node: levelBadge(l.new_level) }])],
    ['发现变化', fill('sec-findings', 'findings', data.finding_changes, (f) => [
      { text: CHANGE_TEXT[f.change] || f.change, cls: 'ch-' + f.change }, { text: subjectText(f) },
      { node: el('code', null, f.code) }, { node: levelPair(f.old_level, f.new_level) }, { text: f.message }])],
    ['指标变化', fill('sec-figures', 'figures', data.figure_changes, (f) => [
      { text: subjectText(f) }, { text: f.label }, { text: number(f.old), cls: 'num' },
      { text: number(f.new), cls: 'num' },
      { text: (f.change > 0 ? '+' : '') + number(f.change), cls: 'num ' + (f.change > 0 ? 'up' : 'down') }])],
  ];
  const unknown = [];
  for (const u of data.findings_unknown || [])
    unknown.push([{ text: subjectText(u) }, { text: 'findings' }, { text: u.old_known ? '有' : UNKNOWN }, { text: u.new_known ? '有' : UNKNOWN }]);
  for (const f of data.figures_unknown || [])
    unknown.push([{ text: subjectText(f) }, { text: f.label }, { text: number(f.old), cls: 'num' }, { text: number(f.new), cls: 'num' }]);
  fill('sec-unknown', 'unknown', unknown, (cells) => cells);

  const summary = document.getElementById('summary');
  for (const [label, n] of counts) summary.appendChild(el('span', 'chip' + (n ? '' : ' zero'), label + ' ' + n));
  document.getElementById('nothing').hidden = counts.some(([, n]) => n > 0);

  document.getElementById('filter').addEventListener('input', (e) => {
    const q = e.target.value.trim().toLowerCase();
    for (const tr of document.querySelectorAll('tbody tr'))
      tr.classList.toggle('filtered', q !== '' && !tr.dataset.search.includes(q));
  });
})();

// Opens the report page in the system's headless Chromium the way an operator
// does: index.html and a data.js side by side in a directory, loaded from
// file://. Every page records its script errors, dialogs and requests.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { chromium } = require('playwright-core');
const { CHROMIUM } = require('./need');

const SOURCE_DIR = path.resolve(__dirname, '../..');

/// The page as the binary writes it, made from the current page sources by
/// the build's own step (cmake/embed_page.cmake) into a directory of this
/// process's, removed when it exits.
function buildPage() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelorin-page-'));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  const out = path.join(dir, 'index.html');
  execFileSync('cmake', ['-DIN=' + path.join(SOURCE_DIR, 'src/report/page/index.html'), '-DHTML=' + out,
    '-P', path.join(SOURCE_DIR, 'cmake/embed_page.cmake')], { stdio: ['ignore', 'ignore', 'inherit'] });
  return out;
}

const PAGE_HTML = buildPage();
const FIXTURES = path.join(__dirname, 'fixtures');
const ARTIFACTS = path.join(__dirname, 'artifacts');

const CHROMIUM_FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run',
];

/// Starts Chromium with a fresh profile (its directory is `profile`); close()
/// stops it and removes the profile.
async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'pelorin-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 1440, height: 900 },
    deviceScaleFactor: 1,
  });
  return {
    context,
    profile,
    async close() {
      try {
        await context.close();
      } finally {
        fs.rmSync(profile, { recursive: true, force: true });
      }
    },
  };
}

/// Makes a report directory from the page and a data.js (a fixture file name,
/// raw data.js text via { text }, or null for none) and opens it; opts may set
/// viewport, the load timeout in ms and another page file (pageHtml).
async function openReport(browser, dataJs, opts = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pelorin-report-'));
  fs.copyFileSync(opts.pageHtml || PAGE_HTML, path.join(dir, 'index.html'));
  if (typeof dataJs === 'string') {
    fs.copyFileSync(path.join(FIXTURES, dataJs), path.join(dir, 'data.js'));
  } else if (dataJs && typeof dataJs.text === 'string') {
    fs.writeFileSync(path.join(dir, 'data.js'), dataJs.text);
  }
  const page = await browser.context.newPage();
  if (opts.viewport) await page.setViewportSize(opts.viewport);
  const errors = [];
  const consoleErrors = [];
  const dialogs = [];
  const requests = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') consoleErrors.push(m.text()); });
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
  page.on('request', (r) => requests.push(r.url()));
  await page.goto('file://' + path.join(dir, 'index.html'), { timeout: opts.timeout || 30000 });
  return {
    page, errors, consoleErrors, dialogs, requests, dir,
    async close() {
      await page.close();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

/// The table row of the pod whose shown name is `podName`.
async function podRow(page, podName) {
  const rows = page.locator('tr.pod-row');
  const i = await rows.evaluateAll((trs, name) => trs.findIndex((tr) => tr.querySelector('.pod-name').textContent === name),
    podName);
  if (i < 0) throw new Error('no row for pod ' + JSON.stringify(podName));
  return rows.nth(i);
}

/// Clicks a pod's row and returns the detail view's body locator.
async function openDetail(page, podName) {
  await (await podRow(page, podName)).click();
  await page.locator('#modal.open').waitFor();
  return page.locator('#m-body');
}

/// The section of the detail view whose title is `title`.
function detailSection(page, title) {
  return page.locator('#m-body > section.section').filter({
    has: page.locator('.section-title', { hasText: title }),
  });
}

/// The metric box (or figure) whose label is exactly `label`, inside `scope`.
function metricBox(scope, label) {
  return scope.locator('.metric, .jvm-fig, .prom-figure').filter({
    has: scope.page().locator('.metric-label, .fig-label').getByText(label, { exact: true }),
  });
}

/// Reads a bar element: its two label texts, secondary line, fill width (as a
/// fraction of the track) and fill colour.
async function readBar(bar) {
  return bar.evaluate((el) => {
    const fill = el.querySelector('.bar-fill');
    const track = el.querySelector('.bar-track');
    const spans = el.querySelectorAll('.bar-label > span');
    return {
      left: spans[0].textContent,
      right: spans[1].textContent,
      leftColor: getComputedStyle(spans[0]).color,
      sub: el.querySelector('.bar-sub').textContent,
      fill: fill.getBoundingClientRect().width / track.getBoundingClientRect().width,
      color: getComputedStyle(fill).backgroundColor,
    };
  });
}

function artifactPath(name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  return path.join(ARTIFACTS, name);
}

const RGB = {
  danger: 'rgb(239, 68, 68)',
  warning: 'rgb(245, 158, 11)',
  success: 'rgb(16, 185, 129)',
  track: 'rgb(226, 232, 240)',
};

module.exports = {
  PAGE_HTML, launchBrowser, openReport, podRow, openDetail, detailSection, metricBox, readBar,
  artifactPath, RGB,
};

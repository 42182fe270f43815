// The detail view's backdrop: the page behind the box is dimmed and blurred by
// 4 px all around it. The blur is drawn only where it can be seen (strips
// around the box); here the screen is compared, pixel for pixel, with the
// same view drawn with one blur over the whole window, at several window sizes.
'use strict';
const { it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const H = require('./harness');
const R = require('./fixtures/records');
const { fleetReport } = require('./fixtures/fleet');

let browser;
before(async () => { browser = await H.launchBrowser(); });
after(async () => { if (browser) await browser.close(); });

// Share of pixels of two PNG screenshots that differ by more than `tolerance`
// in some channel, and the largest difference, computed in the page.
async function compare(page, a, b, tolerance) {
  return page.evaluate(async ([x, y, tol]) => {
    const load = (s) => new Promise((res, rej) => {
      const i = new Image();
      i.onload = () => res(i);
      i.onerror = rej;
      i.src = 'data:image/png;base64,' + s;
    });
    const pixels = (img) => {
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      return g.getImageData(0, 0, img.width, img.height).data;
    };
    const pa = pixels(await load(x));
    const pb = pixels(await load(y));
    let over = 0;
    let max = 0;
    for (let i = 0; i < pa.length; i += 4) {
      const d = Math.max(Math.abs(pa[i] - pb[i]), Math.abs(pa[i + 1] - pb[i + 1]), Math.abs(pa[i + 2] - pb[i + 2]));
      if (d > tol) over++;
      if (d > max) max = d;
    }
    return { share: over / (pa.length / 4), max };
  }, [a.toString('base64'), b.toString('base64'), tolerance]);
}

const WHOLE_WINDOW_BLUR = '.modal{backdrop-filter:blur(4px)}.modal-blur{display:none}';
const NO_BLUR = '.modal-blur{display:none}';

it('blurs the page around the box as one blur over the whole window would', async () => {
  const r = await H.openReport(browser, { text: R.dataJs(fleetReport({ nodes: 6, pods: 120 })) });
  try {
    await r.page.waitForFunction(() => performance.getEntriesByName('pelorin-rows-complete').length > 0);
    // the filters and pod tables behind the box's margins, where a blur shows; the triage list's
    // plain box above them would leave too little to tell a blurred margin from a sharp one
    await r.page.addStyleTag({ content: '#triage{display:none}' });
    const sizes = [[1440, 900], [1000, 700], [1920, 1080]];
    for (const [width, height] of sizes) {
      await r.page.setViewportSize({ width, height });
      await H.openDetail(r.page, await r.page.locator('tr.pod-row .pod-name').first().textContent());
      const shot = () => r.page.screenshot({ animations: 'disabled' });
      const strips = await shot();
      const style = await r.page.addStyleTag({ content: WHOLE_WINDOW_BLUR });
      const whole = await shot();
      await style.evaluate((e, css) => { e.textContent = css; }, NO_BLUR);
      const none = await shot();
      await style.evaluate((e) => e.remove());
      await r.page.keyboard.press('Escape');
      const same = await compare(r.page, strips, whole, 16);
      assert.ok(same.share < 0.002, `${width}x${height}: ${(same.share * 100).toFixed(3)} % of pixels differ, up to ${same.max}`);
      // and the blur is really there: without it the margins look different
      const unblurred = await compare(r.page, none, whole, 16);
      assert.ok(unblurred.share > 0.005, `${width}x${height}: ${(unblurred.share * 100).toFixed(3)} % differ without blur`);
    }
    assert.deepEqual(r.errors, []);
  } finally {
    await r.close();
  }
});

// UI speed with a full radar (500 items) in Chromium against the real binary:
//   1. navigation to the drawn listing (all 500 rows in the DOM, then the next frame);
//   2. a keystroke in the search field to the redrawn listing (each keystroke redraws 500 rows).
// Usage: unshare -n -- node bench/ui_bench.mjs [runs]   (LUMODESK_BIN selects the binary)
import {
  startApp, launchBrowser, makePng, MINUTE, HOUR,
} from '../tests/e2e/ui/env.mjs';

const RUNS = Number(process.argv[2] || 10);
const KEYSTROKES = 60;
const ITEMS = 500;
const EXTS = ['pdf', 'docx', 'mp4', 'mp3', 'zip', 'txt', 'csv', 'mov', 'png'];

function fixture() {
  const png = makePng(64, 48);
  const entries = [];
  for (let i = 0; i < ITEMS; i++) {
    const ext = EXTS[i % EXTS.length];
    const where = i % 7 === 0 ? 'Downloads/WhatsApp Documents/' : 'Downloads/';
    entries.push({
      path: `${where}file-${String(i).padStart(3, '0')}.${ext}`,
      content: ext === 'png' ? png : 'x'.repeat(i),
      ageMs: i * 20 * MINUTE + HOUR,
    });
  }
  entries.push({ path: 'Downloads/WhatsApp Documents', dir: true, ageMs: 1 });
  return entries;
}

// Recorded inside the page: when the listing first holds every row, and the frame after that.
const PROBE = `(() => {
  const want = ${ITEMS};
  const obs = new MutationObserver(() => {
    const n = document.querySelectorAll('#listing .row').length;
    if (n >= want && !window.__drawnAt) {
      window.__drawnAt = performance.now();
      requestAnimationFrame(() => { window.__frameAt = performance.now(); });
      obs.disconnect();
    }
  });
  obs.observe(document, { childList: true, subtree: true });
})();`;

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { median: q(0.5), p95: q(0.95), min: s[0], max: s[s.length - 1] };
};
const fmt = (o) => Object.entries(o).map(([k, v]) => `${k} ${v.toFixed(1)} ms`).join(', ');

const app = await startApp(fixture());
const ui = await launchBrowser(app);
try {
  await ui.context.addInitScript(PROBE);
  const load = [];
  const loadFrame = [];
  const listed = [];
  const asked = [];
  for (let r = 0; r < RUNS + 1; r++) {
    await ui.page.goto(app.url);
    await ui.page.waitForFunction(() => window.__frameAt, null, { timeout: 30000 });
    const t = await ui.page.evaluate(() => {
      const res = performance.getEntriesByType('resource').find((e) => e.name.includes('/api/recent-downloads'));
      return {
        drawn: window.__drawnAt, frame: window.__frameAt,
        asked: res ? res.requestStart : NaN, listed: res ? res.responseEnd : NaN,
      };
    });
    if (r === 0) continue; // the first run warms the server's and the browser's caches
    load.push(t.drawn);
    listed.push(t.listed);
    asked.push(t.asked);
    loadFrame.push(t.frame);
  }

  // Keystroke timing: from the key event to the end of the input handlers (the redraw is
  // synchronous), to a forced style and layout, and to the next animation frame.
  const { page } = ui;
  await page.evaluate(() => {
    const input = document.getElementById('fileSearch');
    window.__keys = [];
    let pending = null;
    input.addEventListener('keydown', (e) => { pending = { start: e.timeStamp }; });
    input.addEventListener('input', () => {
      const p = pending;
      if (!p) return;
      p.drawn = performance.now();
      document.getElementById('listing').getBoundingClientRect(); // forces style and layout
      p.layout = performance.now();
      requestAnimationFrame(() => {
        p.frame = performance.now();
        p.rows = document.querySelectorAll('#listing .row').length;
        window.__keys.push(p);
      });
    });
  });
  await page.click('#fileSearch');
  for (let k = 0; k < KEYSTROKES; k++) {
    // "f" keeps all 500 names, Backspace restores the empty search: both redraw 500 rows.
    await page.keyboard.press(k % 2 === 0 ? 'f' : 'Backspace');
    await page.waitForFunction((n) => window.__keys.length >= n, k + 1);
  }
  const keys = await page.evaluate(() => window.__keys);
  const rowsPerRedraw = new Set(keys.map((k) => k.rows));

  console.log(`UI bench: ${ITEMS} radar items, ${RUNS} page loads, ${KEYSTROKES} keystrokes`);
  console.log(`navigation -> listing requested: ${fmt(stats(asked))}`);
  console.log(`navigation -> listing received: ${fmt(stats(listed))}`);
  console.log(`navigation -> listing in DOM:    ${fmt(stats(load))}`);
  console.log(`navigation -> next frame:        ${fmt(stats(loadFrame))}`);
  console.log(`keystroke -> redraw done:        ${fmt(stats(keys.map((k) => k.drawn - k.start)))}`);
  console.log(`keystroke -> layout done:        ${fmt(stats(keys.map((k) => k.layout - k.start)))}`);
  console.log(`keystroke -> next frame:         ${fmt(stats(keys.map((k) => k.frame - k.start)))}`);
  console.log(`rows per redraw: ${[...rowsPerRedraw].join(', ')}`);
} finally {
  await ui.browser.close();
  await app.stop();
}

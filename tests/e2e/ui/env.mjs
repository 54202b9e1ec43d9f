// Test environment for the UI tests: a prepared HOME, the real binary started by the shared
// harness, and Chromium. The whole run is inside a private network namespace (npm test), so
// the browser reaches the app on loopback and nothing else.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { startApp as startBinary, fakeProgram, tempDir } from '../lib/harness.mjs';

export const ARTIFACTS = process.env.LUMODESK_UI_ARTIFACTS || '/tmp/lumodesk-ui-artifacts';

// PNG files for previews; the UI tests use its default gradient.
export { makePng } from '../lib/fixtures.mjs';

// Writes files below home. Each entry: {path, content?, dir?, ageMs?}; ageMs sets the
// modification time that far in the past.
export function writeTree(home, entries) {
  const now = Date.now();
  for (const e of entries) {
    const full = path.join(home, e.path);
    if (e.dir) fs.mkdirSync(full, { recursive: true });
    else {
      fs.mkdirSync(path.dirname(full), { recursive: true });
      fs.writeFileSync(full, e.content ?? 'x');
    }
  }
  // Times last, so that creating children does not bump a folder's time.
  for (const e of entries) {
    if (e.ageMs == null) continue;
    const t = new Date(now - e.ageMs);
    fs.utimesSync(path.join(home, e.path), t, t);
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts the binary with HOME at a fresh folder holding entries. The programs it may launch
// (the openers) are stand-ins that log their name and arguments, one per line.
export async function startApp(entries = []) {
  const root = tempDir('lumo-ui-');
  const home = path.join(root, 'home');
  const bin = path.join(root, 'bin');
  const log = path.join(root, 'opened.log');
  fs.mkdirSync(home);
  for (const name of ['xdg-open', 'x-www-browser', 'www-browser']) fakeProgram(bin, name, log);
  writeTree(home, entries);
  const app = await startBinary({ home, path: bin });
  return {
    url: app.url,
    home,
    downloads: path.join(home, 'Downloads'),
    exited: app.exited,
    stderr: app.stderr,
    // Whether program was started with exactly these arguments.
    opened: (program, ...args) => {
      const text = fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '';
      return text.includes([program, ...args].join('\n') + '\n');
    },
    async stop() {
      await app.stop();
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

// locale: the browser's language, which dates on the page follow ("15 Dec 2026, 14:27" in en-GB).
export async function launchBrowser(app, { width = 1040, height = 740, locale = 'en-GB', timezoneId } = {}) {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  const context = await browser.newContext({ viewport: { width, height }, locale, timezoneId });
  // Whatever the page's Content-Security-Policy refuses (an inline style, a script, a request to
  // elsewhere) is a fault of the page: each shows as a console error, counted below.
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error(`policy violation: ${e.effectiveDirective} refused ${e.blockedURI || 'inline code'}` +
        ` (${e.sourceFile || 'page'}:${e.lineNumber})`);
    });
  });
  const page = await context.newPage();
  // Script errors and console errors. A refused request logs "Failed to load resource" by the
  // browser's own doing; tests provoke those on purpose, so they are not counted.
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) errors.push(m.text());
  });
  return { browser, context, page, errors };
}

// Closes the browser and stops the app; fails when the page logged a script or console error.
export async function closeUi(ui, app) {
  const errors = ui?.errors ?? [];
  await ui?.browser.close();
  await app?.stop();
  assert.deepEqual(errors, [], 'script or console errors on the page');
}

// Opens the page and waits until start-up has finished (the Quit tab appears last). Chromium
// fails the requests under way with ERR_NETWORK_CHANGED when interfaces come and go, as they do
// while a test makes the links of its namespaces: a load caught by that is made again (twice at
// most); any other failure is the page's own.
export async function openApp(page, app) {
  for (let attempt = 1; ; attempt++) {
    let changed = false;
    const onFailed = (request) => {
      if ((request.failure()?.errorText ?? '').includes('ERR_NETWORK_CHANGED')) changed = true;
    };
    page.on('requestfailed', onFailed);
    try {
      await page.goto(app.url);
      await page.locator('#quitBtn').waitFor({ state: 'visible' });
      return;
    } catch (err) {
      if (attempt >= 3 || !(changed || String(err).includes('ERR_NETWORK_CHANGED'))) throw err;
    } finally {
      page.off('requestfailed', onFailed);
    }
  }
}

// Waits for running transitions to end first, so that a button that just changed its style is
// shown in its new one.
export async function screenshot(page, name) {
  await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, name + '.png') });
}

export const MINUTE = 60 * 1000;
export const HOUR = 60 * MINUTE;
export const DAY = 24 * HOUR;

// Polls fn until it returns a truthy value; fails with the last value seen.
export async function until(fn, what = 'condition', timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > end) {
      const name = typeof what === 'function' ? what() : what;
      throw new Error('timed out waiting for ' + name + ' (last: ' + JSON.stringify(last) + ')');
    }
    await sleep(40);
  }
}

// Waits until the locator's trimmed text equals the expected text.
export async function waitText(locator, expected, timeoutMs = 10000) {
  let seen;
  await until(async () => {
    seen = ((await locator.textContent()) ?? '').trim();
    return seen === expected;
  }, () => JSON.stringify(expected) + ', saw ' + JSON.stringify(seen), timeoutMs);
}

export async function texts(locator) {
  return (await locator.allTextContents()).map((t) => t.trim());
}

export async function waitToast(page, expected) {
  await waitText(page.locator('#toast'), expected);
}

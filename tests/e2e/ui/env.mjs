// Test environment for the UI tests: a prepared HOME, the real binary started by the shared
// harness, and Chromium. The whole run is inside a private network namespace (npm test), so
// the browser reaches the app on loopback and nothing else.
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { chromium } from 'playwright-core';
import { startApp as startBinary, fakeProgram, tempDir } from '../lib/harness.mjs';

export const ARTIFACTS = process.env.LUMODESK_UI_ARTIFACTS || '/tmp/lumodesk-ui-artifacts';

// A tiny RGB PNG with a colour gradient, so that previews have something to show.
export function makePng(w, h) {
  const rows = [];
  for (let y = 0; y < h; y++) {
    const row = Buffer.alloc(1 + w * 3);
    for (let x = 0; x < w; x++) {
      row[1 + x * 3] = (x * 255) / w;
      row[2 + x * 3] = (y * 255) / h;
      row[3 + x * 3] = 160;
    }
    rows.push(row);
  }
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(Buffer.concat(rows))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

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

export async function launchBrowser(app, { width = 1040, height = 740 } = {}) {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  const context = await browser.newContext({ viewport: { width, height } });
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

// Opens the page and waits until start-up has finished (the Quit tab appears last).
export async function openApp(page, app) {
  await page.goto(app.url);
  await page.locator('#quitBtn').waitFor({ state: 'visible' });
}

export async function screenshot(page, name) {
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

// Test environment for the UI tests: a prepared HOME, the real binary in a private network
// namespace, and Chromium joined to that namespace so that it reaches the loopback server.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const REPO = path.resolve(here, '../../..');
export const ARTIFACTS = process.env.LUMODESK_UI_ARTIFACTS || '/tmp/lumodesk-ui-artifacts';

export function binaryPath() {
  if (process.env.LUMODESK_BIN) return process.env.LUMODESK_BIN;
  for (const dir of ['build', 'build-ui']) {
    const p = path.join(REPO, dir, 'lumodesk');
    if (fs.existsSync(p)) return p;
  }
  throw new Error('lumodesk binary not found; build it or set LUMODESK_BIN');
}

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

// Starts the binary with HOME at a fresh folder. Programs it launches (xdg-open and the
// browsers) are stand-ins that log their arguments to <root>/opened.log.
export async function startApp(entries = []) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'lumo-ui-'));
  const home = path.join(root, 'home');
  const bin = path.join(root, 'bin');
  fs.mkdirSync(home);
  fs.mkdirSync(bin);
  const log = path.join(root, 'opened.log');
  for (const name of ['xdg-open', 'x-www-browser', 'www-browser', 'nmcli']) {
    fs.writeFileSync(path.join(bin, name),
      `#!/bin/sh\nprintf '%s %s\\n' "${name}" "$*" >> '${log}'\nexit 0\n`, { mode: 0o755 });
  }
  writeTree(home, entries);
  const urlFile = path.join(root, 'url.txt');
  const proc = spawn('unshare', ['-n', '--', 'sh', '-c',
    'ip link set lo up && exec "$0" --no-open --url-file "$1"', binaryPath(), urlFile], {
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      PATH: bin + ':' + process.env.PATH,
    },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  let url = '';
  for (let i = 0; i < 200 && !url; i++) {
    if (proc.exitCode != null) break;
    try {
      url = fs.readFileSync(urlFile, 'utf8').trim();
    } catch {
      await sleep(50);
    }
  }
  if (!url) {
    proc.kill('SIGKILL');
    throw new Error('lumodesk did not start: ' + stderr);
  }
  return {
    url,
    root,
    home,
    downloads: path.join(home, 'Downloads'),
    pid: proc.pid,
    exited,
    stderr: () => stderr,
    opened: () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : ''),
    async stop() {
      if (proc.exitCode == null && proc.signalCode == null) {
        proc.kill('SIGTERM');
        const timer = setTimeout(() => proc.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(timer);
      }
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

// Chromium runs inside the app's network namespace through nsenter, so loopback is shared.
export async function launchBrowser(app, { width = 1040, height = 740 } = {}) {
  const wrapper = path.join(app.root, 'chromium.sh');
  fs.writeFileSync(wrapper,
    `#!/bin/sh\nexec nsenter --net=/proc/${app.pid}/ns/net /usr/bin/chromium "$@"\n`, { mode: 0o755 });
  const browser = await chromium.launch({
    executablePath: wrapper,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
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
export async function until(fn, what = 'condition', timeoutMs = 5000) {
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
export async function waitText(locator, expected, timeoutMs = 5000) {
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

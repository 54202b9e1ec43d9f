// Other sites cannot frame the UI or the Web Drop portal, and the UI runs under a strict
// Content-Security-Policy. Against the real binary, in Chromium: every kind of answer of the UI
// server carries the policy; every tab and the main dialogs run under it without one violation;
// and pages of other origins (another port on loopback, another host on the LAN) that frame the
// UI or the portal show nothing of them.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { createNetwork } from './lib/harness.mjs';
import { startFramer } from './lib/framer.mjs';
import {
  closeUi, launchBrowser, makePng, openApp, screenshot, startApp, texts, until, waitText, waitToast, DAY, MINUTE,
} from './ui/env.mjs';
import { installFakeSync, peerRecord } from './ui/fake_sync.mjs';

const FRAMER = path.join(path.dirname(fileURLToPath(import.meta.url)), 'lib', 'framer.mjs');
const IP = ['/usr/sbin/ip', '/sbin/ip', '/usr/bin/ip', '/bin/ip'].find((p) => fs.existsSync(p)) ?? 'ip';

// The Web Drop address and its QR code exist only while the program has a LAN address: one end of
// a veth pair inside this test's own network namespace gives it one (what is sent there reaches
// only the other end, which has no address). Never in the machine's own namespace, where it would
// change the host's interfaces.
function giveLanAddress() {
  const links = execFileSync(IP, ['-o', 'link', 'show']).toString().trim().split('\n')
    .map((l) => l.split(': ')[1]?.split('@')[0]);
  assert.deepEqual(links.filter((n) => !['lo', 'wlan0', 'wlan0-peer'].includes(n)), [],
    'the test runs in a private network namespace of its own (tests/e2e/run-files makes one)');
  if (links.includes('wlan0')) return;
  execFileSync(IP, ['link', 'add', 'wlan0', 'type', 'veth', 'peer', 'name', 'wlan0-peer']);
  execFileSync(IP, ['addr', 'add', '192.168.86.2/24', 'brd', '+', 'dev', 'wlan0']);
  execFileSync(IP, ['link', 'set', 'wlan0-peer', 'up']);
  execFileSync(IP, ['link', 'set', 'wlan0', 'up']);
}

// The policy's directives by name, each with its sources.
function directives(policy) {
  const out = {};
  for (const item of (policy ?? '').split(';')) {
    const [name, ...sources] = item.trim().split(/\s+/);
    if (name) out[name] = sources.join(' ');
  }
  return out;
}

// The UI's policy: framed by no one, and nothing runs but the page's own files.
function assertStrictPolicy(headers, what) {
  assert.equal(headers.get('x-frame-options'), 'DENY', what);
  const policy = headers.get('content-security-policy');
  const d = directives(policy);
  assert.equal(d['frame-ancestors'], "'none'", `${what}: ${policy}`);
  assert.equal(d['default-src'], "'self'", `${what}: ${policy}`);
  for (const kind of ['script-src', 'style-src']) assert.ok(!(kind in d) || d[kind] === "'self'", `${what}: ${policy}`);
  assert.ok(!policy.includes('unsafe'), `${what}: ${policy}`);
}

// One request written by hand, for answers that fetch cannot provoke; resolves to the raw answer.
function rawRequest(url, text) {
  const { hostname, port } = new URL(url);
  return new Promise((resolve, reject) => {
    let out = '';
    const sock = net.connect({ host: hostname, port: Number(port) }, () => sock.write(text));
    sock.on('data', (d) => { out += d; });
    sock.on('end', () => resolve(out));
    sock.on('error', reject);
  });
}

test('every kind of answer of the UI server carries the policy', async () => {
  const app = await startApp([{ path: 'Downloads/a.txt', ageMs: MINUTE }]);
  try {
    const cases = [
      ['the page', '/', {}, 200],
      ['HEAD of the page', '/', { method: 'HEAD' }, 200],
      ['a script', '/app.js', {}, 200],
      ['a style sheet', '/styles.css', {}, 200],
      ['an API answer', '/api/app-info', {}, 200],
      ['an API error', '/api/delete', { method: 'POST', body: '{}' }, 400],
      ['a call from another site', '/api/app-info', { headers: { Origin: 'http://127.0.0.1:9000' } }, 403],
      ['a file that is not there', '/nothing.js', {}, 404],
      ['an API path no route claims', '/api/roots/x', {}, 404],
    ];
    for (const [what, route, init, status] of cases) {
      const res = await fetch(new URL(route, app.url), init);
      await res.arrayBuffer();
      assert.equal(res.status, status, what);
      assertStrictPolicy(res.headers, what);
    }
    // Refused before any route: a request head without a host.
    const answer = await rawRequest(app.url, 'GET / HTTP/1.1\r\n\r\n');
    assert.match(answer, /^HTTP\/1\.1 400 /);
    const head = new Headers(answer.split('\r\n\r\n')[0].split('\r\n').slice(1)
      .map((l) => [l.slice(0, l.indexOf(':')), l.slice(l.indexOf(':') + 1).trim()]));
    assertStrictPolicy(head, 'a refused request head');
  } finally {
    await app.stop();
  }
});

test('the UI under its policy: every tab and the main dialogs, not one violation', async () => {
  giveLanAddress();
  const app = await startApp([
    { path: 'Downloads/photo.png', content: makePng(96, 64), ageMs: 2 * MINUTE },
    { path: 'Downloads/report.pdf', content: 'x'.repeat(4000), ageMs: 5 * MINUTE },
    { path: 'Downloads/Projects/plan.md', ageMs: 10 * MINUTE },
    { path: 'Downloads/Projects', dir: true, ageMs: 9 * MINUTE },
    { path: 'Downloads/quickjump.links', content: 'github.com\n', ageMs: 20 * DAY },
    { path: 'Documents', dir: true },
  ]);
  // Violations and console errors fail the test in closeUi.
  const ui = await launchBrowser(app);
  try {
    const { page } = ui;
    const $ = (sel, options) => page.locator(sel, options);
    const row = (name) => $('#listing .row').filter({ has: page.locator('.name', { hasText: name }) });
    const menuItem = (text) => $('#contextMenu .menu-item', { hasText: text });

    // The page runs under the policy, or nothing below would show anything.
    const res = await page.goto(app.url);
    assertStrictPolicy(new Headers(await res.allHeaders()), 'the page');
    await $('#quitBtn').waitFor({ state: 'visible' });
    await until(async () => (await texts($('#listing .row .name'))).includes('report.pdf'), 'the listing');

    // Files: previews (data: URLs) in the grid, the options and context menus, the input, move and
    // send dialogs, staging for Web Drop.
    await page.click('#viewToggle');
    const preview = $('#listing .tile', { hasText: 'photo.png' }).locator('.preview img');
    await until(async () => (await preview.count()) === 1, 'the photo preview');
    assert.match(await preview.getAttribute('src'), /^data:image\//);
    await until(() => preview.evaluate((img) => img.complete && img.naturalWidth > 0), 'the preview drawn');
    await screenshot(page, 'policy-files-grid');
    await page.click('#viewToggle');
    await page.click('#optionsBtn');
    await $('#optionsMenu').waitFor({ state: 'visible' });
    await page.keyboard.press('Escape');
    await $('#optionsMenu').waitFor({ state: 'hidden' });

    await row('report.pdf').click({ button: 'right' });
    await menuItem('Rename').click();
    await waitText($('#sharedMessage'), 'Enter a new name for "report.pdf":');
    await page.click('#sharedCancel');
    await $('#sharedDialog').waitFor({ state: 'hidden' });
    await page.click('#newFolderBtn');
    await page.fill('#sharedInput', 'Made Here');
    await page.click('#sharedOk');
    await waitToast(page, 'Folder created');
    await row('report.pdf').click({ button: 'right' });
    await menuItem('Move to Folder...').click();
    await until(async () => (await $('#moveList .folder-row').count()) > 0, 'the folders to move to');
    await screenshot(page, 'policy-move-dialog');
    await page.click('#moveClose');
    await $('#moveDialog').waitFor({ state: 'hidden' });
    await row('report.pdf').locator('[data-act="send"]').click();
    await $('#sendDialog').waitFor({ state: 'visible' });
    await page.click('#sendCancel');
    await $('#sendDialog').waitFor({ state: 'hidden' });
    await row('report.pdf').click({ button: 'right' });
    await menuItem('Stage for Browser Web Drop').click();
    await waitToast(page, 'Staged in Browser Web Drop!');

    // Notes: the editor with its palette, the cards' own colours, the compiled prompt.
    await page.click('.tab[data-tab="notes"]');
    await page.click('#newNoteBtn');
    await page.fill('#noteTitle', 'Harbour walk');
    await page.fill('#noteContent', 'Gulls and rain.');
    await page.fill('#noteTagsInput', 'travel');
    await $('#notePalette .color-dot[title="#1E3A2B"]').click();
    await page.click('#noteSave');
    await waitToast(page, 'Note saved');
    await until(async () => (await $('#noteGrid .note-card').first().evaluate((e) => e.style.backgroundColor)) === 'rgb(30, 58, 43)',
      'the card in its colour');
    await page.click('#compileBtn');
    await $('#promptDialog').waitFor({ state: 'visible' });
    await screenshot(page, 'policy-notes-prompt');
    await page.click('#promptClose');
    await $('#promptDialog').waitFor({ state: 'hidden' });

    // Wi-Fi Drop: the Web Drop QR code (a data: URL), the staged file, the rename dialog, and a
    // real request from another device in the incoming dialog.
    await page.click('.tab[data-tab="sync"]');
    const qr = $('#webDropQr');
    await qr.waitFor({ state: 'visible' });
    assert.match(await qr.getAttribute('src'), /^data:image\/png;base64,/);
    await until(() => qr.evaluate((img) => img.complete && img.naturalWidth > 0), 'the QR code drawn');
    await until(async () => (await texts($('#stagedList .staged-name'))).includes('report.pdf'), 'the staged file');
    await page.click('#renameBtn');
    await $('#sharedInput').waitFor({ state: 'visible' });
    await page.click('#sharedCancel');
    await $('#sharedDialog').waitFor({ state: 'hidden' });
    const asking = fetch('http://127.0.0.1:8922/auth/request', {
      method: 'POST',
      headers: { 'X-Sender-Name': 'Pixel+7', 'X-Sender-Platform': 'ANDROID', 'X-Filename': 'gift.bin',
        'X-Filesize': '5', 'X-Verification-PIN': '305117' },
    });
    await $('#incomingDialog').waitFor({ state: 'visible' });
    await waitText($('#incomingFile'), 'gift.bin');
    await screenshot(page, 'policy-incoming-dialog');
    await page.click('#incomingDecline');
    await $('#incomingDialog').waitFor({ state: 'hidden' });
    assert.equal((await asking).status, 403);
    await screenshot(page, 'policy-sync');

    // The hotspot's join code and its enlarged dialog, and the file picker for a peer, with the
    // Wi-Fi Drop routes played by the stand-in (no Wi-Fi device or peer here).
    const fake = await installFakeSync(page, { peers: [peerRecord({ host: '192.168.1.31', name: 'Pixel', platform: 'ANDROID' })] });
    await openApp(page, app);
    await page.click('.tab[data-tab="sync"]');
    await page.click('#hotspotBtn');
    await waitToast(page, 'Hotspot QR ready to scan!');
    await page.click('#hotspotEnlarge');
    await $('#hotspotQrDialog').waitFor({ state: 'visible' });
    await until(() => $('#hotspotQrLarge').evaluate((img) => img.complete && img.naturalWidth > 0), 'the large code drawn');
    await page.click('#hotspotQrDone');
    await $('#hotspotQrDialog').waitFor({ state: 'hidden' });
    await $('#peerList .peer-row').first().locator('button', { hasText: 'Send' }).click();
    await waitText($('#pickTitle'), 'Send to Pixel');
    await page.click('#pickClose');
    await $('#filePicker').waitFor({ state: 'hidden' });
    await fake.remove();

    // Quit: the confirm dialog, then the stopped page.
    await openApp(page, app);
    await page.click('#quitBtn');
    await waitText($('#sharedTitle'), 'Quit Lumodesk');
    await page.click('#sharedOk');
    await waitText($('body'), 'Lumodesk has been stopped. You may close this window.');
    assert.equal((await app.exited).code, 0);
  } finally {
    await closeUi(ui, app);
  }
});

// The framer in a namespace host of the LAN, at that host's address.
function startFramerOn(host) {
  const child = spawn(IP, ['netns', 'exec', host.ns, process.execPath, FRAMER, host.addrs[0]], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.endsWith('\n')) resolve({ url: out.trim(), close: async () => { child.kill(); } });
    });
    child.on('exit', (code) => reject(new Error('the framer ended with ' + code)));
  });
}

// Opens the framer's page with target in its frame, once the page and its frame have loaded;
// returns the frame and the console messages of the framing page.
async function frameFrom(context, framer, target) {
  const page = await context.newPage();
  const said = [];
  page.on('console', (m) => said.push(m.text()));
  await page.goto(`${framer.url}/?src=${encodeURIComponent(target)}`);
  const frame = await (await page.$('#victim')).contentFrame();
  return { page, frame, said };
}

test('pages of other sites frame neither the UI nor the Web Drop portal', async () => {
  const lan = createNetwork([{ name: 'elsewhere', ifaces: [{ name: 'wlan0', addr: '192.168.84.2/24' }] }]);
  // In the runner's namespace: the UI on loopback, the portal on the runner's LAN address too.
  const app = await startApp();
  const framers = [];
  let browser;
  try {
    framers.push(await startFramer('127.0.0.1'), await startFramerOn(lan.hosts.elsewhere));
    ({ browser } = await launchBrowser(app));
    const context = await browser.newContext();
    const portal = 'http://192.168.84.1:8922/';
    await until(async () => (await fetch(portal).catch(() => null))?.ok, 'the portal');
    const targets = [['the UI', app.url, '#quitBtn'], ['the portal', portal, '#picker']];
    for (const framer of framers) {
      // A page of the framer's own shows in its frame: an empty frame below means refused.
      const own = await frameFrom(context, framer, '/inner');
      assert.equal(await own.frame.locator('#inner').count(), 1, `${framer.url} frames its own page`);
      await own.page.close();

      for (const [what, target, marker] of targets) {
        const { page, frame, said } = await frameFrom(context, framer, target);
        assert.equal(await frame.locator(marker).count(), 0, `${what} shows inside a frame of ${framer.url}`);
        await until(() => said.some((t) => t.includes(new URL(target).origin) && t.includes("frame-ancestors 'none'")),
          () => `Chromium to report ${what} refused in ${framer.url}: ${JSON.stringify(said)}`);
        await page.close();
      }
    }
  } finally {
    await browser?.close();
    for (const f of framers) await f.close();
    await app.stop();
    lan.close();
  }
});

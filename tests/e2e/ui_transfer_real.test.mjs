// A transfer between two real instances, each in Chromium: A's Files tab sends a file to B,
// B's page shows the incoming dialog with the PIN that A's banner shows, the user accepts, and
// both banners end in success. And the errors a user meets, in plain words: B's disk too full
// (a tmpfs in B's own mount namespace) with "Retry", and "+ Connect" refusing a text that names
// no device and an address where nothing answers.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import { createNetwork, namedHome, startApp, tempDir } from './lib/harness.mjs';
import { launchBrowser, screenshot, texts, until, waitText, waitToast, openApp } from './ui/env.mjs';

function home(root, name, files = {}) {
  const dir = namedHome(root, name);
  for (const [file, content] of Object.entries(files)) fs.writeFileSync(path.join(dir, 'Downloads', file), content);
  return dir;
}

const fileRow = (page, name) => page.locator('#listing .row').filter({ has: page.locator('.name', { hasText: name }) });

async function open(page, app) {
  await openApp(page, app);
}

test('A\'s Files tab sends to B; B accepts in its dialog with the PIN A shows; both banners end in success', async () => {
  const lan = createNetwork([
    { name: 'a', ifaces: [{ name: 'wlan0', addr: '192.168.67.2/24' }] },
    { name: 'b', ifaces: [{ name: 'wlan0', addr: '192.168.67.3/24' }] },
  ]);
  const root = tempDir('lumodesk-ui-xfer-');
  const content = crypto.randomBytes(1 << 20);
  const apps = [];
  let ui;
  try {
    const [a, b] = [lan.hosts.a.addrs[0], lan.hosts.b.addrs[0]];
    const homeA = home(root, 'Alpha', { 'report.pdf': content });
    const homeB = home(root, 'Bravo');
    const appA = await startApp({ netns: lan.hosts.a, home: homeA, args: ['--addr', `${a}:8924`] });
    apps.push(appA);
    const appB = await startApp({ netns: lan.hosts.b, home: homeB, args: ['--addr', `${b}:8924`] });
    apps.push(appB);

    ui = await launchBrowser(appA);
    const pageA = ui.page;
    const pageB = await ui.context.newPage();
    pageB.on('pageerror', (e) => ui.errors.push(e.message));
    await open(pageA, appA);
    await open(pageB, appB);
    await until(async () => (await texts(pageA.locator('#peerBadge'))).join() === '1', 'B in A\'s badge');

    // A: the file's send button; B, the only device, comes ticked.
    await fileRow(pageA, 'report.pdf').locator('[data-act="send"]').click();
    await waitText(pageA.locator('#sendSummary'), 'Check one or more devices to send 1 item(s) simultaneously:');
    assert.deepEqual(await texts(pageA.locator('#sendPeers .peer-row .name')), ['Bravo']);
    await waitText(pageA.locator('#sendConfirm'), '📡 Send (1 Device)');
    await pageA.click('#sendConfirm');
    await waitToast(pageA, 'Sending to 1 device(s)...');

    // B's dialog and A's banner show the same PIN while B decides.
    const dialog = pageB.locator('#incomingDialog');
    await dialog.waitFor({ state: 'visible' });
    assert.equal(await pageB.locator('#incomingFrom').textContent(), 'Alpha (Linux) wants to send you:');
    assert.equal(await pageB.locator('#incomingFile').textContent(), 'report.pdf');
    assert.equal(await pageB.locator('#incomingSize').textContent(), '1.0 MB');
    const pin = (await pageB.locator('#incomingPin').textContent()).trim();
    assert.match(pin, /^\d{6}$/);
    const banner = pageA.locator('#transferBanner');
    await until(async () => ((await banner.textContent()) ?? '').includes(`Waiting for Bravo to accept (PIN: ${pin})...`),
      'A\'s banner to show the PIN');
    await screenshot(pageA, 'transfer-real-a-waiting');
    await screenshot(pageB, 'transfer-real-b-dialog');

    await pageB.locator('#incomingTrust').setChecked(false);
    await pageB.click('#incomingAccept');
    await dialog.waitFor({ state: 'hidden' });

    await until(async () => ((await banner.textContent()) ?? '').includes('Sent to Bravo!'), 'A\'s banner to end');
    const bannerB = pageB.locator('#transferBanner');
    await until(async () => ((await bannerB.textContent()) ?? '').includes('Received from Alpha'), 'B\'s banner to end');
    await screenshot(pageA, 'transfer-real-a-done');
    await screenshot(pageB, 'transfer-real-b-done');
    assert.deepEqual(fs.readFileSync(path.join(homeB, 'Downloads', 'report.pdf')), content);
    // The received file shows in B's Files tab.
    await until(async () => (await fileRow(pageB, 'report.pdf').count()) === 1, 'the file in B\'s list');
  } finally {
    const errors = ui?.errors ?? [];
    await ui?.browser.close();
    for (const app of apps) await app.stop();
    lan.close();
    fs.rmSync(root, { recursive: true, force: true });
    assert.deepEqual(errors, [], 'script errors on the pages');
  }
});

// The violations of impact serious or critical on page as it is now (axe injected first).
const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
async function axeFindings(page) {
  await page.evaluate(AXE);
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => v.id + ': ' + v.nodes.slice(0, 4).map((n) => n.target.join(' ')).join(', '));
  });
}

// Into the artefacts, and into LUMODESK_SCREENSHOTS when that is set (docs/screenshots keeps them).
async function shoot(page, name) {
  await screenshot(page, name);
  if (process.env.LUMODESK_SCREENSHOTS) {
    fs.mkdirSync(process.env.LUMODESK_SCREENSHOTS, { recursive: true });
    await page.screenshot({ path: path.join(process.env.LUMODESK_SCREENSHOTS, name + '.png') });
  }
}

test('errors in plain words: a full disk on B with Retry, and "+ Connect" that lists only a device that answers', async () => {
  const lan = createNetwork([
    { name: 'a', ifaces: [{ name: 'wlan0', addr: '192.168.68.2/24' }] },
    { name: 'b', ifaces: [{ name: 'wlan0', addr: '192.168.68.3/24' }] },
  ]);
  const root = tempDir('lumodesk-ui-errors-');
  const content = crypto.randomBytes(3 << 20);
  const apps = [];
  let ui;
  try {
    const [a, b] = [lan.hosts.a.addrs[0], lan.hosts.b.addrs[0]];
    const homeA = home(root, 'Alpha', { 'video.mp4': content });
    const homeB = home(root, 'Bravo');
    const appA = await startApp({ netns: lan.hosts.a, home: homeA, args: ['--addr', `${a}:8924`] });
    apps.push(appA);
    const appB = await startApp({ netns: lan.hosts.b, home: homeB, args: ['--addr', `${b}:8924`] });
    apps.push(appB);
    // B's receive folder: a 1 MiB tmpfs in B's own mount namespace.
    const downloadsB = path.join(homeB, 'Downloads');
    const inB = (...command) => execFileSync('nsenter', ['-t', String(appB.proc.pid), '-m', ...command]);
    inB('mount', '-t', 'tmpfs', '-o', 'size=1m', 'tmpfs', downloadsB);

    ui = await launchBrowser(appA);
    const pageA = ui.page;
    await open(pageA, appA);
    await until(async () => (await texts(pageA.locator('#peerBadge'))).join() === '1', 'B in A\'s badge');

    await fileRow(pageA, 'video.mp4').locator('[data-act="send"]').click();
    await waitText(pageA.locator('#sendConfirm'), '📡 Send (1 Device)');
    await pageA.click('#sendConfirm');
    // 3 MiB needs 3.1 MB with the margin; B has 1.0 MB and says so before a byte goes.
    await waitText(pageA.locator('#transferMessage'), 'Not enough space on Bravo (needs 3.1 MB, 1.0 MB free)');
    assert.equal(await pageA.locator('#transferAdvice').textContent(), 'Free up space on Bravo, then retry.');
    assert.equal(await pageA.locator('#transferRetry').isVisible(), true);
    assert.equal(await pageA.locator('#transferBanner').getAttribute('class'), 'transfer-banner error');
    assert.equal((await appB.api('/api/sync/state')).json.incomingRequest, null, 'nobody on B was asked');
    assert.deepEqual(await axeFindings(pageA), []);
    await shoot(pageA, 'disk-full');

    // "+ Connect": a text that names no device, and an address where nothing answers.
    await pageA.click('.tab[data-tab="sync"]');
    const connect = async (typed, toast) => {
      await pageA.fill('#peerAddress', typed);
      await pageA.click('#connectBtn');
      await waitToast(pageA, toast);
    };
    await connect('hello world', '“hello world” is not a device address. Enter the device\'s IP address, such as 192.168.1.42.');
    await connect('192.168.68.99', 'No device answered at 192.168.68.99');
    await shoot(pageA, 'no-device-answered');
    const hosts = ((await appA.api('/api/sync/state')).json.peers ?? []).map((p) => p.host);
    assert.deepEqual(hosts, [b], 'neither was listed');
    await connect(b, 'Added peer ' + b);

    // Room again: Retry sends the same file to B, whose user is asked as always.
    inB('umount', downloadsB);
    await pageA.click('.tab[data-tab="files"]');
    await pageA.click('#transferRetry');
    const asked = await until(async () => (await appB.api('/api/sync/state')).json.incomingRequest, 'the retried request on B');
    assert.equal(asked.fileName, 'video.mp4');
    await appB.api('/api/sync/accept', { requestId: asked.id, trustDevice: false });
    await waitText(pageA.locator('#transferMessage'), 'Sent to Bravo!');
    assert.equal(await pageA.locator('#transferRetry').isVisible(), false);
    assert.deepEqual(fs.readFileSync(path.join(downloadsB, 'video.mp4')), content);
  } finally {
    const errors = ui?.errors ?? [];
    await ui?.browser.close();
    for (const app of apps) await app.stop();
    lan.close();
    fs.rmSync(root, { recursive: true, force: true });
    assert.deepEqual(errors, [], 'script errors on the pages');
  }
});

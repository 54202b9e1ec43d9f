// A transfer between two real instances, each in Chromium: A's Files tab sends a file to B,
// B's page shows the incoming dialog with the PIN that A's banner shows, the user accepts, and
// both banners end in success.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { createNetwork, namedHome, startApp, tempDir } from './lib/harness.mjs';
import { launchBrowser, screenshot, texts, until, waitText, waitToast } from './ui/env.mjs';

function home(root, name, files = {}) {
  const dir = namedHome(root, name);
  for (const [file, content] of Object.entries(files)) fs.writeFileSync(path.join(dir, 'Downloads', file), content);
  return dir;
}

const fileRow = (page, name) => page.locator('#listing .row').filter({ has: page.locator('.name', { hasText: name }) });

async function open(page, app) {
  await page.goto(app.url);
  await page.locator('#quitBtn').waitFor({ state: 'visible' });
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

// The Wi-Fi Drop tab of two real instances on one LAN, each in Chromium: each lists the other
// under Nearby Devices, a rename made in A's dialog shows on B's page, and A's PIN regenerates.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { createNetwork, namedHome, startApp, tempDir } from './lib/harness.mjs';
import { launchBrowser, screenshot, texts, until, waitText, waitToast, openApp } from './ui/env.mjs';

async function openSyncTab(page, app) {
  await openApp(page, app);
  await page.click('.tab[data-tab="sync"]');
}

const peerRows = async (page) => {
  const names = await texts(page.locator('#peerList .peer-row .name'));
  const metas = await texts(page.locator('#peerList .peer-row .meta'));
  return names.map((name, i) => [name, metas[i]]);
};

test('two instances: each tab lists the other, a rename shows on the other page, the PIN regenerates', async () => {
  const lan = createNetwork([
    { name: 'a', ifaces: [{ name: 'wlan0', addr: '192.168.63.2/24' }] },
    { name: 'b', ifaces: [{ name: 'wlan0', addr: '192.168.63.3/24' }] },
  ]);
  const homes = tempDir('lumodesk-ui-homes-');
  const apps = [];
  let ui;
  try {
    const [a, b] = [lan.hosts.a.addrs[0], lan.hosts.b.addrs[0]];
    const appA = await startApp({ netns: lan.hosts.a, home: namedHome(homes, 'Alpha'), args: ['--addr', `${a}:8924`] });
    apps.push(appA);
    const appB = await startApp({ netns: lan.hosts.b, home: namedHome(homes, 'Bravo'), args: ['--addr', `${b}:8924`] });
    apps.push(appB);

    ui = await launchBrowser(appA);
    const pageA = ui.page;
    const pageB = await ui.context.newPage();
    pageB.on('pageerror', (e) => ui.errors.push(e.message));
    await openSyncTab(pageA, appA);
    await openSyncTab(pageB, appB);

    await waitText(pageA.locator('#deviceStatus'), `Alpha • ${a}:8922`);
    await waitText(pageB.locator('#deviceStatus'), `Bravo • ${b}:8922`);
    await until(async () => (await peerRows(pageA)).length === 1, 'B in A\'s list');
    await until(async () => (await peerRows(pageB)).length === 1, 'A in B\'s list');
    assert.deepEqual(await peerRows(pageA), [['Bravo', `Linux • ${b}:8922`]]);
    assert.deepEqual(await peerRows(pageB), [['Alpha', `Linux • ${a}:8922`]]);
    assert.deepEqual(await texts(pageA.locator('#peerList .peer-icon')), ['🐧']);
    assert.equal((await pageA.locator('#peerBadge').textContent()).trim(), '1');
    await screenshot(pageA, 'discovery-a-lists-b');

    // Rename through A's dialog: A's card and status line, then B's list, show the new name.
    await pageA.click('#renameBtn');
    await waitText(pageA.locator('#sharedTitle'), 'Rename Device');
    await pageA.fill('#sharedInput', '  Alpha Studio ');
    await pageA.click('#sharedOk');
    await waitText(pageA.locator('#deviceName'), 'Alpha Studio');
    await waitText(pageA.locator('#deviceStatus'), `Alpha Studio • ${a}:8922`);
    await until(async () => (await peerRows(pageB))[0]?.[0] === 'Alpha Studio', 'the new name on B\'s page');
    assert.equal((await peerRows(pageB)).length, 1);
    assert.equal((await appA.api('/api/sync/state')).json.deviceName, 'Alpha Studio');
    await screenshot(pageB, 'discovery-b-sees-rename');

    // A new PIN: shown on A's card, the same the server now states, different from the old one.
    const oldPin = (await pageA.locator('#devicePin').textContent()).trim();
    assert.match(oldPin, /^\d{6}$/);
    await pageA.click('#pinRegenerate');
    await waitToast(pageA, 'PIN regenerated');
    const newPin = (await appA.api('/api/sync/state')).json.devicePin;
    assert.notEqual(newPin, oldPin);
    await waitText(pageA.locator('#devicePin'), newPin);
    const info = await (await fetch(`http://${a}:8922/info`)).json();
    assert.equal(info.pin, newPin);
    assert.equal(info.name, 'Alpha Studio');
  } finally {
    const errors = ui?.errors ?? [];
    await ui?.browser.close();
    for (const app of apps) await app.stop();
    lan.close();
    fs.rmSync(homes, { recursive: true, force: true });
    assert.deepEqual(errors, [], 'script errors on the pages');
  }
});

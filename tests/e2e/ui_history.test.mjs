// Recent transfers between two real instances, each in Chromium: B declines a file from A, A's
// Retry sends it again and B accepts; both cards list what happened, with dates as the browser's
// language writes them; Open and Show in folder start the desktop's opener on the file this
// device stored; the list is there again after B restarts; axe finds nothing serious.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import { createNetwork, fakeProgram, namedHome, startApp, tempDir } from './lib/harness.mjs';
import { launchBrowser, screenshot, texts, until, waitToast, openApp } from './ui/env.mjs';

const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const DATE = new Intl.DateTimeFormat('en-GB', {
  day: 'numeric', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit', timeZone: 'UTC',
});

// Each row as the user reads it: name, line under it, outcome, buttons.
async function rows(page) {
  return page.locator('#historyList .history-row').evaluateAll((els) => els.map((r) => [
    r.querySelector('.name').textContent,
    r.querySelector('.meta').textContent,
    r.querySelector('.history-outcome').textContent,
    [...r.querySelectorAll('button')].map((b) => b.textContent).join(' | '),
  ]));
}

async function open(page, app) {
  await openApp(page, app);
  await page.click('.tab[data-tab="sync"]');
}

async function history(app) {
  return (await app.api('/api/sync/history')).json;
}

test('a declined file, its retry, and the received file are listed on both sides and survive a restart', async () => {
  const lan = createNetwork([
    { name: 'a', ifaces: [{ name: 'wlan0', addr: '192.168.68.2/24' }] },
    { name: 'b', ifaces: [{ name: 'wlan0', addr: '192.168.68.3/24' }] },
  ]);
  const root = tempDir('lumodesk-ui-history-');
  const apps = {};
  let ui;
  try {
    const [a, b] = [lan.hosts.a.addrs[0], lan.hosts.b.addrs[0]];
    const homeA = namedHome(root, 'Alpha');
    const homeB = namedHome(root, 'Bravo');
    const source = path.join(homeA, 'Downloads', 'notes.txt');
    fs.writeFileSync(source, 'minutes of the meeting\n');
    const logB = path.join(root, 'opened-b.log');
    const binA = path.join(root, 'bin-a');
    const binB = path.join(root, 'bin-b');
    fakeProgram(binA, 'xdg-open', path.join(root, 'opened-a.log'));
    fakeProgram(binB, 'xdg-open', logB);
    const startB = () => startApp({ netns: lan.hosts.b, home: homeB, path: binB, args: ['--addr', `${b}:8924`] });
    apps.a = await startApp({ netns: lan.hosts.a, home: homeA, path: binA, args: ['--addr', `${a}:8924`] });
    apps.b = await startB();

    ui = await launchBrowser(apps.a, { width: 1240, height: 900, timezoneId: 'UTC' });
    const pageA = ui.page;
    const pageB = await ui.context.newPage();
    pageB.on('pageerror', (e) => ui.errors.push(e.message));
    await open(pageA, apps.a);
    await open(pageB, apps.b);
    assert.deepEqual(await texts(pageA.locator('#historyList')), ['No transfers yet']);
    await until(async () => (await texts(pageA.locator('#peerBadge'))).join() === '1', 'B in A\'s badge');
    const peers = (await apps.a.api('/api/sync/state')).json.peers;
    assert.equal((await apps.a.api('/api/sync/send', { peerIds: [peers[0].id], filePaths: [source] })).status, 200);

    // B declines.
    const dialog = pageB.locator('#incomingDialog');
    await dialog.waitFor({ state: 'visible' });
    await pageB.click('#incomingDecline');
    await dialog.waitFor({ state: 'hidden' });
    await until(async () => (await rows(pageA)).length === 1, 'the declined send in A\'s list');
    const declinedAt = (await history(apps.a)).entries[0].time;
    assert.deepEqual(await rows(pageA), [
      ['notes.txt', `To Bravo • 23.0 B • ${DATE.format(declinedAt)}`, 'Declined', 'Open | Show in folder | ↻ Retry'],
    ]);
    assert.equal(await pageA.locator('#historyList .history-message').textContent(), 'Transfer declined by Bravo');
    await until(async () => (await rows(pageB)).length === 1, 'the declined request in B\'s list');
    assert.deepEqual((await rows(pageB))[0].slice(0, 3),
      ['notes.txt', `From Alpha • 23.0 B • ${DATE.format((await history(apps.b)).entries[0].time)}`, 'Declined']);
    // Nothing was stored on B, so there is nothing to open there.
    assert.equal((await rows(pageB))[0][3], '');

    // A retries the same file to the same device; B accepts this time.
    await pageA.locator('#historyList .history-row button', { hasText: 'Retry' }).click();
    await waitToast(pageA, 'Sending notes.txt to Bravo...');
    await dialog.waitFor({ state: 'visible' });
    assert.equal(await pageB.locator('#incomingFile').textContent(), 'notes.txt');
    await pageB.locator('#incomingTrust').setChecked(false);
    await pageB.click('#incomingAccept');
    await until(async () => (await rows(pageA)).length === 2, 'the retried send in A\'s list');
    await until(async () => (await rows(pageB)).length === 2, 'the received file in B\'s list');
    const stored = path.join(homeB, 'Downloads', 'notes.txt');
    assert.equal(fs.readFileSync(stored, 'utf8'), 'minutes of the meeting\n');
    assert.deepEqual((await rows(pageA)).map((r) => [r[0], r[2], r[3]]), [
      ['notes.txt', 'Sent', 'Open | Show in folder'],
      ['notes.txt', 'Declined', 'Open | Show in folder | ↻ Retry'],
    ]);
    const entryB = (await history(apps.b)).entries[0];
    assert.equal(entryB.path, stored);
    assert.deepEqual(await rows(pageB), [
      ['notes.txt', `From Alpha • 23.0 B • ${DATE.format(entryB.time)}`, 'Received', 'Open | Show in folder'],
      (await rows(pageB))[1],
    ]);

    // Open and Show in folder go to the desktop's opener with what B itself stored.
    const opened = () => (fs.existsSync(logB) ? fs.readFileSync(logB, 'utf8') : '');
    const firstRowB = pageB.locator('#historyList .history-row').first();
    await firstRowB.locator('button', { hasText: 'Open' }).click();
    await until(() => opened().includes(`xdg-open\n${stored}\n`), 'the file opened');
    await firstRowB.locator('button', { hasText: 'Show in folder' }).click();
    await until(() => opened().includes(`xdg-open\n${path.dirname(stored)}\n`), 'the folder shown');

    await pageA.evaluate(AXE);
    const findings = await pageA.evaluate(async () => {
      const r = await window.axe.run(document.querySelector('.history-card'), { resultTypes: ['violations'] });
      return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '));
    });
    assert.deepEqual(findings, []);
    await pageA.locator('.history-card').scrollIntoViewIfNeeded();
    await screenshot(pageA, 'history-a');

    // B restarts; its page, loaded again, lists the same entries from its file.
    const before = await rows(pageB);
    await apps.b.stop();
    apps.b = await startB();
    await open(pageB, apps.b);
    await until(async () => (await rows(pageB)).length === 2, 'B\'s list after the restart');
    assert.deepEqual(await rows(pageB), before);
  } finally {
    const errors = ui?.errors ?? [];
    await ui?.browser.close();
    for (const app of Object.values(apps)) await app.stop();
    lan.close();
    fs.rmSync(root, { recursive: true, force: true });
    assert.deepEqual(errors, [], 'script errors on the pages');
  }
});

// What the receiving user is asked, and what each side is told, must be what happened: requests
// from several senders wait side by side and each answer applies to its own; a request that ends
// unanswered leaves the screen with a word on why and grants nothing afterwards; silence is
// reported to the sender as silence, not as a decline.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { until } from './lib/harness.mjs';
import { lanWith, peerId, syncState } from './lib/lan.mjs';
import { launchBrowser, screenshot, waitText, waitToast, openApp } from './ui/env.mjs';

const state = syncState;


// A hostile or flaky sender from the runner's own address: asks B for a file and hangs up when
// told to, leaving the request without its asker.
function rawAsk(addr, senderName, fileName) {
  const socket = net.connect(8922, addr);
  socket.write(`POST /auth/request HTTP/1.1\r\nHost: ${addr}:8922\r\nX-Sender-Name: ${senderName}\r\n` +
    `X-Filename: ${fileName}\r\nX-Filesize: 4096\r\nX-Verification-PIN: 424242\r\n` +
    'Content-Length: 0\r\nConnection: close\r\n\r\n');
  let answer = '';
  socket.on('data', (d) => { answer += d; });
  socket.on('error', () => {});
  return { hangUp: () => socket.destroy(), answer: () => answer };
}

test('two senders at once are both asked, the oldest first; each Accept answers the request it shows', async () => {
  const net3 = lanWith([['a', '192.168.83.2/24'], ['b', '192.168.83.3/24'], ['c', '192.168.83.4/24']], 'lumodesk-consent-');
  let ui;
  try {
    const fromA = crypto.randomBytes(300 << 10);
    const fromC = crypto.randomBytes(200 << 10);
    const appA = await net3.start('a', 'Alpha', { files: { 'alpha.bin': fromA } });
    const appB = await net3.start('b', 'Bravo');
    const appC = await net3.start('c', 'Charlie', { files: { 'charlie.bin': fromC } });
    const idBfromA = await peerId(appA, appB.addr);
    const idBfromC = await peerId(appC, appB.addr);

    ui = await launchBrowser(appB);
    const page = ui.page;
    await openApp(page, appB);

    await appA.api('/api/sync/send', { peerIds: [idBfromA], filePaths: [path.join(appA.downloads, 'alpha.bin')] });
    await until(async () => (await state(appB)).incomingRequest, 'Alpha\'s request');
    await appC.api('/api/sync/send', { peerIds: [idBfromC], filePaths: [path.join(appC.downloads, 'charlie.bin')] });
    await until(async () => (await state(appB)).incomingWaiting === 1, 'Charlie\'s request waiting behind it');

    // The oldest is shown, with the other one counted; accepting it answers Alpha only.
    await waitText(page.locator('#incomingFrom'), 'Alpha (Linux) wants to send you:');
    await waitText(page.locator('#incomingMore'), '1 more waiting');
    await screenshot(page, 'consent-two-waiting');
    await page.locator('#incomingTrust').setChecked(false);
    await page.click('#incomingAccept');
    await waitText(page.locator('#incomingFrom'), 'Charlie (Linux) wants to send you:');
    assert.equal(await page.locator('#incomingMore').isVisible(), false);
    await page.click('#incomingAccept');
    await page.locator('#incomingDialog').waitFor({ state: 'hidden' });

    for (const [app, name, bytes] of [[appA, 'alpha.bin', fromA], [appC, 'charlie.bin', fromC]]) {
      const done = await until(async () => {
        const p = (await state(app)).sendProgress;
        return p && (p.isCompleted || p.isError) && p;
      }, `${name} to end`);
      assert.equal(done.message, 'Sent to Bravo!', `${name}: ${JSON.stringify(done)}`);
      assert.deepEqual(fs.readFileSync(path.join(appB.downloads, name)), bytes);
    }
    const peers = (await state(appB)).peers;
    assert.ok(peers.every((p) => !p.isTrusted), 'accepted without trust: nobody trusted');
  } finally {
    const errors = ui?.errors ?? [];
    await ui?.browser.close();
    await net3.close();
    assert.deepEqual(errors, [], 'script errors on the page');
  }
});

test('a request that ends unanswered leaves the dialog with a toast, and a late answer grants nothing', async () => {
  const net2 = lanWith([['a', '192.168.84.2/24'], ['b', '192.168.84.3/24']], 'lumodesk-consent-');
  let ui;
  try {
    const appA = await net2.start('a', 'Alpha', { files: { 'late.bin': crypto.randomBytes(64 << 10) } });
    const appB = await net2.start('b', 'Bravo');
    ui = await launchBrowser(appB);
    const page = ui.page;
    await openApp(page, appB);

    // Withdrawn: the asker hangs up while the user reads the dialog.
    const mallory = rawAsk(appB.addr, 'Mallory', 'invoice.pdf');
    await waitText(page.locator('#incomingFrom'), 'Mallory (Device) wants to send you:');
    const withdrawnId = (await state(appB)).incomingRequest.id;
    mallory.hangUp();
    await page.locator('#incomingDialog').waitFor({ state: 'hidden' });
    await waitToast(page, 'Request from Mallory was withdrawn');
    const late = await appB.api('/api/sync/accept', { requestId: withdrawnId, trustDevice: true });
    assert.equal(late.status, 400);
    assert.deepEqual(late.json, { error: 'Request from Mallory was withdrawn' });
    // Nothing was approved or trusted by it: the same address is asked again.
    const again = rawAsk(appB.addr, 'Mallory', 'invoice.pdf');
    await until(async () => (await state(appB)).incomingRequest?.senderName === 'Mallory', 'asked again');
    again.hangUp();
    await until(async () => !(await state(appB)).incomingRequest, 'the second request gone');

    // Expired: nobody answers Alpha for the whole hold. B's dialog closes with a toast, and A is
    // told there was no answer: not that Bravo declined.
    const idB = await peerId(appA, appB.addr);
    await appA.api('/api/sync/send', { peerIds: [idB], filePaths: [path.join(appA.downloads, 'late.bin')] });
    await waitText(page.locator('#incomingFrom'), 'Alpha (Linux) wants to send you:');
    const expiredId = (await state(appB)).incomingRequest.id;
    const told = await until(async () => {
      const p = (await state(appA)).sendProgress;
      return p?.isError && p;
    }, 'A to hear the outcome', 75000);
    assert.equal(told.message, 'No answer from Bravo');
    await page.locator('#incomingDialog').waitFor({ state: 'hidden' });
    await waitToast(page, 'Request from Alpha expired');
    await screenshot(page, 'consent-expired');
    // The user clicks Accept on what the screen showed a moment ago: an error, nothing granted.
    const stale = await appB.api('/api/sync/accept', { requestId: expiredId, trustDevice: true });
    assert.deepEqual(stale.json, { error: 'Request from Alpha expired' });
    assert.ok((await state(appB)).peers.every((p) => !p.isTrusted));
    assert.equal(fs.existsSync(path.join(appB.downloads, 'late.bin')), false);
  } finally {
    const errors = ui?.errors ?? [];
    await ui?.browser.close();
    await net2.close();
    assert.deepEqual(errors, [], 'script errors on the page');
  }
});

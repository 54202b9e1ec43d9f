// The Web Drop page itself in Chromium with a phone's user agent, in the runner's namespace,
// against the real binary on its own LAN host: the name with markup shows as text, each upload
// waits for the desktop user's answer with the PIN beside it (declined, then accepted, then
// passing at once within the approval window), and staged files appear and download intact.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { createNetwork, startApp } from './lib/harness.mjs';
import { launchBrowser, screenshot, texts, until, waitText } from './ui/env.mjs';

const ANDROID = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/126.0 Mobile Safari/537.36';

test('the portal on a phone: escaped name, PIN, decline and accept, staged files downloaded', async () => {
  const lan = createNetwork([{ name: 'desk', ifaces: [{ name: 'wlan0', addr: '192.168.82.3/24' }] }]);
  let app;
  let ui;
  try {
    const desk = lan.hosts.desk;
    app = await startApp({ netns: desk, args: ['--addr', `${desk.addrs[0]}:8924`] });
    await until(() => app.stderr().includes('running at'), 'the start line');
    const downloads = path.join(app.home, 'Downloads');
    const name = '<i>Desk</i> & "Co"';
    await app.api('/api/sync/device-name', { name });
    const state = async () => (await app.api('/api/sync/state')).json;
    const pin = (await state()).devicePin;

    ui = await launchBrowser(app);
    const context = await ui.browser.newContext({ userAgent: ANDROID, viewport: { width: 390, height: 844 }, acceptDownloads: true });
    const page = await context.newPage();
    page.on('pageerror', (e) => ui.errors.push(e.message));
    await page.goto(`http://${desk.addrs[0]}:8922/`);
    await waitText(page.locator('h2').first(), `Send Files to ${name}`);
    await waitText(page.locator('footer'), `Connected to ${name} (PIN: ${pin})`);
    assert.equal(await page.locator('main i').count(), 0, 'the name adds no markup');
    assert.equal(await page.evaluate(() => DEVICE_NAME), name);

    const cards = page.locator('#uploads .item');
    const choose = (file, bytes) => page.setInputFiles('#picker', { name: file, mimeType: 'application/octet-stream', buffer: bytes });
    const asked = async (n) => {
      const request = await until(async () => (await state()).incomingRequest, 'the request on the desktop');
      const shownPin = await until(async () => /PIN: (\d{6})/.exec(await cards.nth(n).locator('.pin').textContent())?.[1], 'the PIN on the card');
      assert.equal(request.verificationPin, shownPin, 'the card shows the PIN the desktop shows');
      assert.equal(request.senderName, 'Android');
      return request;
    };

    // Declined: the card says so and nothing is stored.
    await choose('first.bin', Buffer.from('no thanks'));
    const first = await asked(0);
    assert.equal(first.fileName, 'first.bin');
    await app.api('/api/sync/decline', { requestId: first.id });
    await waitText(cards.nth(0).locator('.state'), 'Declined');
    assert.ok(!fs.existsSync(path.join(downloads, 'first.bin')));

    // Accepted: uploaded byte-identical; the phone is listed as a browser peer.
    const photo = crypto.randomBytes(512 * 1024 + 3);
    await choose('photo ü.jpg', photo);
    const second = await asked(1);
    await app.api('/api/sync/accept', { requestId: second.id });
    await waitText(cards.nth(1).locator('.state'), '✔ Sent');
    assert.ok(fs.readFileSync(path.join(downloads, 'photo ü.jpg')).equals(photo));
    const peers = (await state()).peers;
    assert.equal(peers.length, 1);
    assert.equal(peers[0].name, 'Android (Web)');
    assert.ok(peers[0].id.endsWith(':web'), peers[0].id);

    // Within the approval window the next one passes without a new question.
    await choose('third.txt', Buffer.from('third'));
    await waitText(cards.nth(2).locator('.state'), '✔ Sent');
    assert.equal((await state()).incomingRequest, null);
    assert.equal(fs.readFileSync(path.join(downloads, 'third.txt'), 'utf8'), 'third');

    // Staged on the desktop: listed within the page's polling, downloaded under their names.
    const docs = path.join(app.home, 'Documents');
    fs.mkdirSync(docs, { recursive: true });
    const staged = { 'say "hi".bin': crypto.randomBytes(200 * 1024), 'Grüße 北京.txt': Buffer.from('hallo\n') };
    for (const [file, bytes] of Object.entries(staged)) {
      fs.writeFileSync(path.join(docs, file), bytes);
      await app.api('/api/sync/webdrop/add', { path: path.join(docs, file) });
    }
    const rows = page.locator('#downloads .item');
    await until(async () => (await rows.count()) === 2, 'the staged files on the page', 2500);
    assert.deepEqual(await texts(page.locator('#downloads .item .name > .name')), Object.keys(staged));
    await screenshot(page, 'webdrop-portal');
    for (const [file, bytes] of Object.entries(staged)) {
      const row = rows.filter({ hasText: file });
      const [download] = await Promise.all([page.waitForEvent('download'), row.locator('a.get').click()]);
      // Chromium itself writes a double quote in a saved file's name as "_".
      assert.equal(download.suggestedFilename(), file.replaceAll('"', '_'));
      assert.ok(fs.readFileSync(await download.path()).equals(bytes), `${file} arrives byte-identical`);
    }

    await app.api('/api/sync/webdrop/clear', {});
    await until(async () => (await rows.count()) === 0, 'the list emptied', 2500);
    await context.close();
  } finally {
    const errors = ui?.errors ?? [];
    await ui?.browser.close();
    await app?.stop();
    lan.close();
    assert.deepEqual(errors, [], 'script errors on the page');
  }
});

// A refusal the desktop user did not make reads as what it was: the desktop too busy to ask, or
// gone before anyone answered. Neither is a "Declined".
test('the portal on a phone: a busy desktop and one that quit unanswered are not declines', async () => {
  const lan = createNetwork([{ name: 'desk', ifaces: [{ name: 'wlan0', addr: '192.168.85.3/24' }] }]);
  let app;
  let ui;
  const held = [];
  try {
    const desk = lan.hosts.desk;
    app = await startApp({ netns: desk, args: ['--addr', `${desk.addrs[0]}:8924`] });
    await until(() => app.stderr().includes('running at'), 'the start line');
    const state = async () => (await app.api('/api/sync/state')).json;
    ui = await launchBrowser(app);
    const context = await ui.browser.newContext({ userAgent: ANDROID, viewport: { width: 390, height: 844 } });
    const page = await context.newPage();
    page.on('pageerror', (e) => ui.errors.push(e.message));
    await page.goto(`http://${desk.addrs[0]}:8922/`);
    const cards = page.locator('#uploads .item');
    const choose = (file) => page.setInputFiles('#picker', { name: file, mimeType: 'text/plain', buffer: Buffer.from(file) });

    // The phone's address already has as many requests waiting as the desktop holds from one host.
    for (let i = 0; i < 4; i++) {
      const socket = net.connect(8922, desk.addrs[0]);
      socket.on('error', () => {});
      socket.write('POST /auth/request HTTP/1.1\r\nHost: x\r\nX-Sender-Name: Flood\r\n' +
        `X-Filename: f${i}.bin\r\nContent-Length: 0\r\n\r\n`);
      held.push(socket);
    }
    await until(async () => (await state()).incomingWaiting === 3, 'four requests held');
    await choose('busy.txt');
    await waitText(cards.nth(0).locator('.state'), 'Busy — try again in a minute');
    for (const socket of held) socket.destroy();
    await until(async () => !(await state()).incomingRequest, 'the flood gone');

    // Asked, and the desktop quits before anyone answers.
    await choose('unanswered.txt');
    await until(async () => (await state()).incomingRequest?.fileName === 'unanswered.txt', 'the request');
    await app.stop();
    await waitText(cards.nth(1).locator('.state'), 'No answer');
    await screenshot(page, 'webdrop-portal-not-declined');
    await context.close();
  } finally {
    for (const socket of held) socket.destroy();
    const errors = ui?.errors ?? [];
    await ui?.browser.close();
    await app?.stop();
    lan.close();
    assert.deepEqual(errors, [], 'script errors on the page');
  }
});

// The Web Drop page itself in Chromium with a phone's user agent, in the runner's namespace,
// against the real binary on its own LAN host: the name with markup shows as text; the footer
// shows no PIN, since the desktop's is public on the LAN; each upload waits for the desktop
// user's answer with a PIN of its own beside it, drawn on the phone and the same in the desktop's
// question, two files never alike, and a new desktop PIN changes nothing on the page; every file
// reads as what became of it
// (declined, no answer, the computer gone and back through Retry, sent), several picked at once
// going one after another; staged files appear under names of their own and download intact;
// a picked folder sends each of its files under its own name; and axe finds nothing serious on
// the page in any of these states.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import { createNetwork, startApp } from './lib/harness.mjs';
import { launchBrowser, screenshot, texts, until, waitText } from './ui/env.mjs';

const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const ANDROID = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/126.0 Mobile Safari/537.36';
// A Pixel 8's viewport in CSS pixels.
const PHONE_VIEWPORT = { width: 412, height: 915 };

// A phone's browser on the page: script errors, console errors and anything the page's
// Content-Security-Policy refuses land in errors. A refused connection while the desktop is
// away logs "Failed to load resource" by the browser's own doing and is not counted.
async function phonePage(ui, options = {}) {
  const context = await ui.browser.newContext({ userAgent: ANDROID, viewport: PHONE_VIEWPORT, ...options });
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error(`policy violation: ${e.effectiveDirective} refused ${e.blockedURI || 'inline code'}`);
    });
  });
  const page = await context.newPage();
  page.on('pageerror', (e) => ui.errors.push(e.message));
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) ui.errors.push(m.text());
  });
  return { context, page };
}

// The violations of impact serious or critical on the page as it is now. axe is evaluated
// through the debugging protocol, which the page's policy does not govern.
async function axeFindings(page) {
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(AXE);
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => v.id + ': ' + v.nodes.slice(0, 4).map((n) => n.target.join(' ')).join(', '));
  });
}

// Every six-digit number the page shows.
async function pinsShown(page) {
  return [...new Set((await page.locator('body').innerText()).match(/\b\d{6}\b/g) ?? [])];
}

test('the portal on a phone: escaped name, each file\'s PIN, decline and accept, staged files downloaded', async () => {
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

    ui = await launchBrowser(app);
    const { context, page } = await phonePage(ui, { acceptDownloads: true });
    await page.goto(`http://${desk.addrs[0]}:8922/`);
    await waitText(page.locator('h2').first(), `Send Files to ${name}`);
    await waitText(page.locator('footer'), `Connected to ${name}`);
    assert.deepEqual(await pinsShown(page), [], 'no PIN before a file asks');
    assert.equal(await page.locator('main i').count(), 0, 'the name adds no markup');
    assert.equal(await page.evaluate(() => DEVICE_NAME), name);

    const cards = page.locator('#uploads .item');
    const choose = (file, bytes) => page.setInputFiles('#picker', { name: file, mimeType: 'application/octet-stream', buffer: bytes });
    const asked = async (n) => {
      const request = await until(async () => (await state()).incomingRequest, 'the request on the desktop');
      await waitText(cards.nth(n).locator('.state'), 'Waiting for approval');
      const shownPin = /PIN (\d{6})/.exec(await cards.nth(n).locator('.detail').textContent())?.[1];
      assert.match(shownPin ?? '', /^[1-9]\d{5}$/, 'the card shows a PIN');
      assert.equal(request.verificationPin, shownPin, 'and the desktop\'s question shows it back');
      assert.deepEqual(await pinsShown(page), [shownPin], 'one PIN on the page, this file\'s');
      assert.equal(request.senderName, 'Android phone');
      assert.equal(request.senderPlatform, 'ANDROID');
      return request;
    };

    // Declined: the card says so and nothing is stored. The desktop's own page asks in words
    // that name the phone once, with the PIN the phone shows.
    await ui.page.goto(app.url);
    await choose('first.bin', Buffer.from('no thanks'));
    const first = await asked(0);
    assert.equal(first.fileName, 'first.bin');
    await waitText(ui.page.locator('#incomingFrom'), 'Android phone wants to send you:');
    await waitText(ui.page.locator('#incomingPin'), first.verificationPin);
    await app.api('/api/sync/decline', { requestId: first.id });
    await waitText(cards.nth(0).locator('.state'), 'Declined');
    assert.ok(!fs.existsSync(path.join(downloads, 'first.bin')));

    // Accepted: uploaded byte-identical; the phone is listed as a browser peer.
    const photo = crypto.randomBytes(512 * 1024 + 3);
    await choose('photo ü.jpg', photo);
    const second = await asked(1);
    assert.notEqual(second.verificationPin, first.verificationPin, 'each file a PIN of its own');
    await app.api('/api/sync/accept', { requestId: second.id });
    await waitText(cards.nth(1).locator('.state'), '✔ Sent');
    assert.ok(fs.readFileSync(path.join(downloads, 'photo ü.jpg')).equals(photo));
    const peers = (await state()).peers;
    assert.equal(peers.length, 1);
    assert.equal(peers[0].name, 'Android phone (Web)');
    assert.equal(peers[0].platform, 'ANDROID');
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
    assert.deepEqual(await axeFindings(page), [], 'axe: serious or critical violations with files staged');
    // Each link is named for its file, not "Download" alike.
    assert.deepEqual(await page.getByRole('link').evaluateAll((links) => links.map((a) => a.getAttribute('aria-label'))),
      Object.keys(staged).map((f) => 'Download ' + f));
    for (const [file, bytes] of Object.entries(staged)) {
      const link = page.getByRole('link', { name: 'Download ' + file, exact: true });
      const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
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
    assert.deepEqual(errors, [], 'script, console or policy errors on the page');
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
    const { context, page } = await phonePage(ui);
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
    assert.deepEqual(errors, [], 'script, console or policy errors on the page');
  }
});

// The desktop's PIN is public on the LAN (/info answers it), so a request carrying it proves nothing
// about who sent it. The phone draws a PIN for each file and shows that one only, and the
// desktop's PIN changing is no business of the page.
test('the portal on a phone: each file\'s PIN is its own, the same on the desktop, and the desktop\'s PIN is not on the page', async () => {
  const lan = createNetwork([{ name: 'desk', ifaces: [{ name: 'wlan0', addr: '192.168.86.3/24' }] }]);
  let app;
  let ui;
  try {
    const desk = lan.hosts.desk;
    app = await startApp({ netns: desk, args: ['--addr', `${desk.addrs[0]}:8924`] });
    const state = async () => (await app.api('/api/sync/state')).json;
    const request = async (file) => until(async () => {
      const r = (await state()).incomingRequest;
      return r?.fileName === file && r;
    }, `the request for ${file} on the desktop`);
    const { deviceName, devicePin: before } = await state();
    ui = await launchBrowser(app);
    const { context, page } = await phonePage(ui);
    const polls = [];
    // Polls answered and read: the page asks again only 2 s after the last one.
    page.on('requestfinished', (r) => { if (new URL(r.url()).pathname === '/poll') polls.push(r.url()); });
    await page.goto(`http://${desk.addrs[0]}:8922/`);
    const footer = page.locator('footer #link');
    await waitText(footer, `Connected to ${deviceName}`);
    assert.deepEqual(await pinsShown(page), []);
    await page.evaluate(() => { window.sameDocument = true; });

    const card = (file) => page.locator('#uploads .item').filter({ has: page.locator('.name', { hasText: file }) });
    const cardPin = async (file) => {
      await waitText(card(file).locator('.state'), 'Waiting for approval');
      const detail = (await card(file).locator('.detail').textContent()).trim();
      return /^Accept it on the computer\. It shows PIN (\d{6})\.$/.exec(detail)?.[1];
    };
    await page.setInputFiles('#picker', ['x.txt', 'y.txt'].map((name) => ({ name, mimeType: 'text/plain', buffer: Buffer.from(name) })));
    const x = await request('x.txt');
    const pinX = await cardPin('x.txt');
    assert.equal(x.verificationPin, pinX, 'the desktop shows the PIN the phone shows for x.txt');
    assert.notEqual(pinX, before);

    // A new desktop PIN: the page, polled at least once since, shows what it showed.
    let after = before;
    while (after === before) after = (await app.api('/api/sync/regenerate-pin', {})).json.pin;
    const seenPolls = polls.length;
    await until(async () => polls.length >= seenPolls + 2, 'the page to poll after the new PIN');
    assert.equal((await footer.textContent()).trim(), `Connected to ${deviceName}`);
    assert.equal(await cardPin('x.txt'), pinX, 'x.txt still shows its own PIN');
    assert.deepEqual(await pinsShown(page), [pinX], 'neither desktop PIN on the page');
    assert.equal(await page.evaluate(() => window.sameDocument), true, 'the page was not reloaded');

    // The next file asks with a PIN of its own, not x.txt's and not the desktop's.
    await app.api('/api/sync/decline', { requestId: x.id });
    await waitText(card('x.txt').locator('.state'), 'Declined');
    const y = await request('y.txt');
    const pinY = await cardPin('y.txt');
    assert.equal(y.verificationPin, pinY);
    assert.ok(![pinX, before, after].includes(pinY), `y.txt's PIN ${pinY} is its own`);
    assert.deepEqual(await pinsShown(page), [pinY], 'only the PIN of the file being asked about');
    await app.api('/api/sync/decline', { requestId: y.id });
    await waitText(card('y.txt').locator('.state'), 'Declined');
    assert.deepEqual([...new Set(polls.map((u) => new URL(u).search))], [''], 'the page polls plainly');
    await context.close();

    // The draw itself: a value the page already used is drawn again, and so is one that would
    // make the PINs uneven (the top of the random range), whatever the random source returns.
    const scripted = await phonePage(ui);
    await scripted.context.addInitScript(() => {
      const values = [0, 0, 0xffffffff, 899999];
      const real = crypto.getRandomValues.bind(crypto);
      crypto.getRandomValues = (array) => {
        if (!(array instanceof Uint32Array) || array.length !== 1 || !values.length) return real(array);
        array[0] = values.shift();
        return array;
      };
    });
    await scripted.page.goto(`http://${desk.addrs[0]}:8922/`);
    const pins = [];
    for (const name of ['p.txt', 'q.txt']) {
      await scripted.page.setInputFiles('#picker', { name, mimeType: 'text/plain', buffer: Buffer.from(name) });
      const r = await request(name);
      pins.push(r.verificationPin);
      await app.api('/api/sync/decline', { requestId: r.id });
      await waitText(scripted.page.locator('#uploads .item').last().locator('.state'), 'Declined');
    }
    assert.deepEqual(pins, ['100000', '999999']);
    await scripted.context.close();
  } finally {
    const errors = ui?.errors ?? [];
    await ui?.browser.close();
    await app?.stop();
    lan.close();
    assert.deepEqual(errors, [], 'script, console or policy errors on the page');
  }
});

// Several files picked at once go one after another, each asking; the desktop quitting and coming
// back is a state with Retry, not a failure to start over from.
test('the portal on a phone: each file reads as what became of it, with Retry where it may help', async () => {
  const lan = createNetwork([{ name: 'desk', ifaces: [{ name: 'wlan0', addr: '192.168.87.3/24' }] }]);
  const apps = [];
  let ui;
  try {
    const desk = lan.hosts.desk;
    const start = async () => {
      const app = await startApp({ netns: desk, args: ['--addr', `${desk.addrs[0]}:8924`] });
      apps.push(app);
      return app;
    };
    let app = await start();
    const request = async (file) => until(async () => {
      const r = (await app.api('/api/sync/state')).json.incomingRequest;
      return r?.fileName === file && r;
    }, `the request for ${file} on the desktop`);
    ui = await launchBrowser(app);
    const { context, page } = await phonePage(ui);
    await page.goto(`http://${desk.addrs[0]}:8922/`);
    const findings = [];
    const axe = async (where) => {
      for (const f of await axeFindings(page)) findings.push(where + ' — ' + f);
    };

    // Zoom stays allowed; the invisible picker shows where the keyboard is.
    const viewport = await page.locator('meta[name="viewport"]').getAttribute('content');
    assert.doesNotMatch(viewport, /user-scalable\s*=\s*no|maximum-scale/);
    const outline = () => page.evaluate(() => {
      const s = getComputedStyle(document.querySelector('.picker'));
      return s.outlineStyle === 'none' ? 'none' : s.outlineStyle + ' ' + parseFloat(s.outlineWidth);
    });
    assert.equal(await outline(), 'none');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'picker');
    assert.equal(await outline(), 'solid 3');

    const card = (file) => page.locator('#uploads .item').filter({ has: page.locator('.name', { hasText: file }) });
    // What a card shows: its state, the text beside the name, and whether Retry is offered.
    const seen = [];
    const note = async (file, text) => {
      const c = card(file);
      await waitText(c.locator('.state'), text);
      const retry = c.getByRole('button', { name: 'Retry ' + file, exact: true });
      seen.push([file, await c.getAttribute('data-state'), text, await retry.isVisible()]);
    };
    const file = (name) => ({ name, mimeType: 'text/plain', buffer: Buffer.from('bytes of ' + name) });

    await page.setInputFiles('#picker', ['a.txt', 'b.txt', 'c.txt'].map(file));
    await note('a.txt', 'Waiting for approval');
    await note('b.txt', 'Queued');
    await note('c.txt', 'Queued');
    await screenshot(page, 'webdrop-phone-waiting');
    await axe('waiting');
    await app.api('/api/sync/decline', { requestId: (await request('a.txt')).id });
    await note('a.txt', 'Declined');
    await note('b.txt', 'Waiting for approval');
    await app.api('/api/sync/accept', { requestId: (await request('b.txt')).id });
    await note('b.txt', '✔ Sent');
    // Within the approval window that the accept opened.
    await note('c.txt', '✔ Sent');
    assert.deepEqual(fs.readdirSync(path.join(app.home, 'Downloads')).sort(), ['b.txt', 'c.txt']);

    // A new run of the desktop asks again; it quits while asked, then is not there at all.
    await app.stop();
    app = await start();
    await page.setInputFiles('#picker', file('d.txt'));
    await note('d.txt', 'Waiting for approval');
    await request('d.txt');
    await app.stop();
    await note('d.txt', 'No answer');
    await page.setInputFiles('#picker', file('e.txt'));
    await note('e.txt', 'Computer not reachable');
    await waitText(page.locator('#away'), 'Cannot reach the computer right now — still trying.');
    await screenshot(page, 'webdrop-phone-gone');
    await axe('gone');

    // Back again: Retry asks anew, and sends.
    app = await start();
    await waitText(page.locator('#away'), '');
    await card('e.txt').getByRole('button', { name: 'Retry e.txt' }).click();
    await note('e.txt', 'Waiting for approval');
    await app.api('/api/sync/accept', { requestId: (await request('e.txt')).id });
    await note('e.txt', '✔ Sent');
    await card('d.txt').getByRole('button', { name: 'Retry d.txt' }).click();
    await note('d.txt', '✔ Sent');
    assert.equal(fs.readFileSync(path.join(app.home, 'Downloads', 'd.txt'), 'utf8'), 'bytes of d.txt');
    await screenshot(page, 'webdrop-phone-states');
    await axe('sent');

    assert.deepEqual(seen, [
      ['a.txt', 'asking', 'Waiting for approval', false],
      ['b.txt', 'queued', 'Queued', false],
      ['c.txt', 'queued', 'Queued', false],
      ['a.txt', 'declined', 'Declined', false],
      ['b.txt', 'asking', 'Waiting for approval', false],
      ['b.txt', 'sent', '✔ Sent', false],
      ['c.txt', 'sent', '✔ Sent', false],
      ['d.txt', 'asking', 'Waiting for approval', false],
      ['d.txt', 'no-answer', 'No answer', true],
      ['e.txt', 'gone', 'Computer not reachable', true],
      ['e.txt', 'asking', 'Waiting for approval', false],
      ['e.txt', 'sent', '✔ Sent', false],
      ['d.txt', 'sent', '✔ Sent', false],
    ]);
    assert.deepEqual(await texts(page.locator('#uploads .item .name')), ['a.txt', 'b.txt', 'c.txt', 'd.txt', 'e.txt'],
      'a retried file keeps its card');
    assert.deepEqual(findings, [], 'axe: serious or critical violations');
    await context.close();
  } finally {
    const errors = ui?.errors ?? [];
    await ui?.browser.close();
    for (const app of apps) await app.stop();
    lan.close();
    assert.deepEqual(errors, [], 'script, console or policy errors on the page');
  }
});

// A whole folder: each of its files asks and arrives by its own name, the folders left behind,
// so that nothing the phone sends can choose a place on the desktop.
test('the portal on a phone: a picked folder sends each file under its own name', async () => {
  const lan = createNetwork([{ name: 'desk', ifaces: [{ name: 'wlan0', addr: '192.168.88.3/24' }] }]);
  let app;
  let ui;
  const folder = fs.mkdtempSync('/tmp/lumodesk-portal-folder-');
  try {
    const desk = lan.hosts.desk;
    app = await startApp({ netns: desk, args: ['--addr', `${desk.addrs[0]}:8924`] });
    const state = async () => (await app.api('/api/sync/state')).json;
    fs.mkdirSync(path.join(folder, 'Trip', 'day 1'), { recursive: true });
    fs.writeFileSync(path.join(folder, 'Trip', 'day 1', 'beach.jpg'), 'beach');
    fs.writeFileSync(path.join(folder, 'Trip', 'notes.txt'), 'notes');
    ui = await launchBrowser(app);
    const { context, page } = await phonePage(ui);
    await page.goto(`http://${desk.addrs[0]}:8922/`);
    await page.locator('#folderPick').waitFor({ state: 'visible' });
    await page.setInputFiles('#folderPicker', path.join(folder, 'Trip'));
    const request = await until(async () => (await state()).incomingRequest, 'the first file asked for');
    assert.ok(['beach.jpg', 'notes.txt'].includes(request.fileName), request.fileName);
    await app.api('/api/sync/accept', { requestId: request.id });
    const cards = page.locator('#uploads .item');
    await until(async () => (await cards.locator('.state').allTextContents()).join() === '✔ Sent,✔ Sent', 'both sent');
    assert.deepEqual((await texts(cards.locator('.name'))).sort(), ['Trip/day 1/beach.jpg', 'Trip/notes.txt']);
    const downloads = path.join(app.home, 'Downloads');
    assert.deepEqual(fs.readdirSync(downloads).sort(), ['beach.jpg', 'notes.txt']);
    assert.equal(fs.readFileSync(path.join(downloads, 'beach.jpg'), 'utf8'), 'beach');
    assert.deepEqual(await axeFindings(page), [], 'axe: serious or critical violations with the folder picker');
    await context.close();
  } finally {
    const errors = ui?.errors ?? [];
    await ui?.browser.close();
    await app?.stop();
    lan.close();
    fs.rmSync(folder, { recursive: true, force: true });
    assert.deepEqual(errors, [], 'script, console or policy errors on the page');
  }
});

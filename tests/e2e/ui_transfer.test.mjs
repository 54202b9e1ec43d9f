// Sending and receiving in Chromium: the send dialog of the Files tab, the file picker of the
// Wi-Fi Drop tab, the incoming-transfer dialog and the transfer banner. The page runs against
// the real binary (listings come from a prepared home); the Wi-Fi Drop routes are answered by
// the stand-in of ui/fake_sync.mjs, which records what the page posts.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  closeUi, startApp, launchBrowser, openApp, screenshot, makePng, texts, until, waitText, waitToast,
  MINUTE, DAY,
} from './ui/env.mjs';
import { incomingRecord, installFakeSync, peerRecord, progressRecord } from './ui/fake_sync.mjs';

const BULK = 130; // more files in one folder than the picker draws

let app;
let ui;
let fake = null;

before(async () => {
  const bulk = Array.from({ length: BULK }, (_, i) =>
    ({ path: 'Documents/Bulk/scan-' + String(i).padStart(3, '0') + '.txt', ageMs: DAY + i * MINUTE }));
  app = await startApp([
    { path: 'Downloads/report.pdf', ageMs: 1 * MINUTE },
    { path: 'Downloads/notes.txt', ageMs: 2 * MINUTE },
    { path: 'Downloads/photo.png', content: makePng(320, 200), ageMs: 3 * MINUTE },
    { path: 'Downloads/Trip/itinerary.pdf', ageMs: 5 * MINUTE },
    { path: 'Downloads/Trip', dir: true, ageMs: 4 * MINUTE },
    ...bulk,
    { path: 'Documents/Bulk/scan-notes.md', ageMs: 3 * DAY },
    { path: 'Documents/Bulk', dir: true, ageMs: DAY },
    { path: 'Desktop', dir: true },
  ]);
  ui = await launchBrowser(app);
});

afterEach(async () => {
  await fake?.remove();
  fake = null;
});

after(() => closeUi(ui, app));

const $ = (sel) => ui.page.locator(sel);
const dl = (name) => path.join(app.downloads, name);

const PIXEL = peerRecord({ host: '192.168.1.31', name: 'Pixel 7', platform: 'ANDROID' });
const MAC = peerRecord({ host: '192.168.1.33', name: 'MacBook', platform: 'MAC' });
const IPHONE_WEB = peerRecord({ host: '192.168.1.40', id: '192.168.1.40:web', name: 'iPhone (Web)', platform: 'IOS' });

// Opens the page with the stand-in and waits for the first snapshot.
async function open(options) {
  fake = await installFakeSync(ui.page, options);
  await openApp(ui.page, app);
  await waitText($('#deviceStatus'), 'Studio • 192.168.1.20:8922');
}

const posts = (route) => fake.posted(route);

async function waitPosts(route, count) {
  await until(() => posts(route).length === count, route + ' posted ' + count + ' time(s)');
  return posts(route);
}

const fileRow = (name) => $('#listing .row').filter({ has: ui.page.locator('.name', { hasText: name }) });
const sendPeerRow = (name) => $('#sendPeers .peer-row').filter({ hasText: name });
const pickRow = (name) => $('#pickList [data-idx]').filter({ has: ui.page.locator('.name', { hasText: name }) });
const nearbyRow = (name) => $('#peerList .peer-row').filter({ hasText: name });
const tickNearby = (name) => nearbyRow(name).locator('.meta').click();

test('send dialog from the Files tab: peers ticked at opening, labels, move, and the body posted', async () => {
  const { page } = ui;
  await open({ peers: [PIXEL, MAC, IPHONE_WEB] });

  // Three peers, none ticked in the Nearby Devices card: the dialog starts with none.
  await fileRow('report.pdf').locator('[data-act="send"]').click();
  await waitText($('#sendSummary'), 'Check one or more devices to send 1 item(s) simultaneously:');
  assert.deepEqual(await texts($('#sendPeers .peer-row .name')), ['Pixel 7', 'MacBook', 'iPhone (Web)']);
  assert.deepEqual(await texts($('#sendPeers .peer-row .meta')),
    ['Android • 192.168.1.31:8922', 'macOS • 192.168.1.33:8922', 'Browser on iOS • 192.168.1.40']);
  // The browser on Web Drop shows as a browser.
  assert.deepEqual(await texts($('#sendPeers .peer-icon')), ['📱', '💻', '🌐']);
  assert.equal(await $('#sendPeers .peer-row button:not(.tick)').count(), 0, 'rows carry no buttons');
  await waitText($('#sendConfirm'), '📡 Send (0)');
  assert.ok(await $('#sendConfirm').isDisabled());

  // [click, confirm label, danger style, remove box enabled]
  const steps = [
    [() => sendPeerRow('Pixel 7').click(), '📡 Send (1 Device)', false, true],
    [() => page.check('#sendRemove'), '📡 Move & Send (1 Device)', true, true],
    [() => sendPeerRow('MacBook').locator('.tick').click(), '📡 Move & Send to 2 Devices', true, true],
    // A browser peer takes the move away, and it does not come back by itself.
    [() => sendPeerRow('iPhone').click(), '📡 Send to 3 Devices', false, false],
    [() => page.click('#sendSelectAll'), '📡 Send (0)', false, true],
    [() => page.click('#sendSelectAll'), '📡 Send to 3 Devices', false, false],
    [() => sendPeerRow('iPhone').click(), '📡 Send to 2 Devices', false, true],
    [() => page.check('#sendRemove'), '📡 Move & Send to 2 Devices', true, true],
  ];
  for (const [act, label, danger, enabled] of steps) {
    await act();
    await waitText($('#sendConfirm'), label);
    assert.equal(await $('#sendConfirm').evaluate((b) => b.classList.contains('btn-danger')), danger, label);
    assert.equal(await $('#sendRemove').isEnabled(), enabled, label);
  }
  assert.equal(await $('#sendSelectAll').textContent(), 'Select All');
  await screenshot(page, 'send-dialog-move');
  await page.click('#sendConfirm');
  assert.deepEqual(await waitPosts('send', 1), [{
    peerIds: [PIXEL.id, MAC.id], filePaths: [dl('report.pdf')], deleteSource: true,
  }]);
  await waitToast(page, 'Moving to 2 device(s)...');
  assert.equal(await $('#sendDialog').isVisible(), false);

  // The batch bar sends the whole selection; the peers ticked in the Nearby Devices card come
  // ticked, and a refusal of the server shows as a toast.
  await page.click('.tab[data-tab="sync"]');
  await tickNearby('MacBook');
  await tickNearby('iPhone');
  await page.click('.tab[data-tab="files"]');
  await page.click('#selectBtn');
  await fileRow('notes.txt').click();
  await fileRow('report.pdf').click();
  await page.click('#batchSend');
  await waitText($('#sendSummary'), 'Check one or more devices to send 2 item(s) simultaneously:');
  assert.deepEqual(await texts($('#sendPeers .peer-row.selected .name')), ['MacBook', 'iPhone (Web)']);
  assert.equal(await $('#sendRemove').isDisabled(), true);
  await waitText($('#sendConfirm'), '📡 Send to 2 Devices');
  fake.failNext('send');
  await page.click('#sendConfirm');
  assert.deepEqual((await waitPosts('send', 2))[1], {
    peerIds: [MAC.id, IPHONE_WEB.id], filePaths: [dl('notes.txt'), dl('report.pdf')], deleteSource: false,
  });
  await waitToast(page, 'Send failed: refused');

  // The context menu's entry opens the same dialog; a peer that leaves meanwhile stops counting.
  await page.click('#batchClose');
  await fileRow('notes.txt').click({ button: 'right' });
  await page.locator('#contextMenu .menu-item', { hasText: '📡 Send via Wi-Fi Drop' }).click();
  await waitText($('#sendConfirm'), '📡 Send to 2 Devices');
  fake.peers = [PIXEL, MAC];
  await until(async () => (await texts($('#sendPeers .peer-row .name'))).length === 2, 'the peer gone from the dialog');
  await waitText($('#sendConfirm'), '📡 Send (1 Device)');
  await page.click('#sendConfirm');
  assert.deepEqual((await waitPosts('send', 3))[2], { peerIds: [MAC.id], filePaths: [dl('notes.txt')], deleteSource: false });
  await waitToast(page, 'Sending to 1 device(s)...');
});

test('send dialog: the only peer comes ticked; "🌐 Web Drop" stages every path and opens the tab', async () => {
  const { page } = ui;
  await open({ peers: [MAC] });
  await fileRow('photo.png').locator('[data-act="send"]').click();
  await waitText($('#sendConfirm'), '📡 Send (1 Device)');
  assert.deepEqual(await texts($('#sendPeers .peer-row.selected .name')), ['MacBook']);
  await waitText($('#sendSelectAll'), 'Deselect All');
  await screenshot(page, 'send-dialog-one-peer');
  await page.click('#sendCancel');
  assert.equal(await $('#sendDialog').isVisible(), false);
  assert.deepEqual(posts('send'), []);

  // A refused staging leaves the dialog open without a word; a second try goes through.
  await page.click('#selectBtn');
  await fileRow('notes.txt').click();
  await fileRow('photo.png').click();
  await page.click('#batchSend');
  fake.failNext('webdrop/add');
  await page.click('#sendWebDrop');
  await waitPosts('webdrop/add', 1);
  assert.ok(await $('#sendDialog').isVisible());
  await page.click('#sendWebDrop');
  const staged = await waitPosts('webdrop/add', 3);
  assert.deepEqual(staged.slice(1), [{ path: dl('notes.txt') }, { path: dl('photo.png') }]);
  await waitToast(page, 'Staged for Browser Web Drop!');
  assert.equal(await $('#sendDialog').isVisible(), false);
  assert.ok(await $('#panel-sync').isVisible());
});

test('file picker from a peer\'s "Send": recent downloads, ticks, search, and the body posted', async () => {
  const { page } = ui;
  await open({ peers: [PIXEL, MAC] });
  await page.click('.tab[data-tab="sync"]');
  await nearbyRow('Pixel 7').getByRole('button', { name: 'Send', exact: true }).click();
  await waitText($('#pickTitle'), 'Send to Pixel 7');
  await waitText($('#pickCount'), 'Tap files to select multiple, or open folders to browse');
  assert.equal(await $('#pickPathRow').isVisible(), false, 'no path bar for the recent downloads');
  assert.deepEqual(await texts($('#pickChips .chip')), ['Recent', 'Downloads', 'Documents', 'Desktop', 'Home', 'Root (/)']);
  assert.deepEqual(await texts($('#pickChips .chip.active')), ['Recent']);
  await until(async () => (await pickRow('report.pdf').count()) === 1, 'the recent downloads');
  assert.equal(await $('#pickSearch').getAttribute('placeholder'), 'Search files in current view...');
  // A file row: tick, icon box, name, size and time, "📤"; a folder: "Folder • ", "›", no tick.
  assert.match(await pickRow('report.pdf').locator('.meta').textContent(), /^1.0 B • \d{1,2} [A-Z][a-z]{2} \d{4}, \d\d:\d\d$/);
  assert.equal(await pickRow('report.pdf').locator('.pick-thumb').textContent(), '📄');
  assert.equal(await pickRow('report.pdf').locator('button').getAttribute('title'), 'Send this file now');
  assert.match(await pickRow('Trip').locator('.meta').textContent(), /^Folder • /);
  assert.equal(await pickRow('Trip').locator('.tick').count(), 0);
  assert.equal(await pickRow('Trip').locator('.chevron').textContent(), '›');
  await until(async () => (await pickRow('photo.png').locator('.pick-thumb img').count()) === 1, 'the preview');
  assert.ok(await $('#pickSend').isDisabled());
  await waitText($('#pickSend'), '📡 Send (0)');

  await pickRow('report.pdf').click();
  await waitText($('#pickCount'), '1 file selected');
  await pickRow('photo.png').locator('.tick').click();
  await waitText($('#pickCount'), '2 files selected');
  await waitText($('#pickSend'), '📡 Send (2)');
  assert.ok(await $('#pickClear').isVisible());
  await page.click('#pickClear');
  await waitText($('#pickCount'), 'Tap files to select multiple, or open folders to browse');
  assert.equal(await $('#pickClear').isVisible(), false);

  // The search narrows the rows, and Select All to the files that match it.
  await page.fill('#pickSearch', 'PDF');
  await until(async () => (await texts($('#pickList .name'))).join() === 'report.pdf,itinerary.pdf', 'pdf rows');
  await page.click('#pickSelectAll');
  await waitText($('#pickCount'), '2 files selected');
  await waitText($('#pickSelectAll'), 'Deselect All');
  await page.fill('#pickSearch', 'zzz');
  await waitText($('#pickList'), 'No files found in this folder.');
  await page.fill('#pickSearch', '');
  await waitText($('#pickSelectAll'), 'Select All');
  await pickRow('notes.txt').click();
  await waitText($('#pickSend'), '📡 Send (3)');
  await screenshot(page, 'picker-recent');
  await page.click('#pickSend');
  assert.deepEqual(await waitPosts('send', 1), [{
    peerIds: [PIXEL.id], filePaths: [dl('report.pdf'), dl('Trip/itinerary.pdf'), dl('notes.txt')], deleteSource: false,
  }]);
  await waitToast(page, 'Sending 3 file(s) to 1 device(s)...');
  assert.equal(await $('#filePicker').isVisible(), false);

  // Opening again starts clean.
  await nearbyRow('MacBook').getByRole('button', { name: 'Send', exact: true }).click();
  await waitText($('#pickTitle'), 'Send to MacBook');
  await waitText($('#pickCount'), 'Tap files to select multiple, or open folders to browse');
  assert.equal(await page.inputValue('#pickSearch'), '');
  await page.click('#pickClose');
  assert.equal(await $('#filePicker').isVisible(), false);
});

test('file picker from "📁": folders, a selection across them, grid, move, Select All beyond 120', async () => {
  const { page } = ui;
  await open({ peers: [PIXEL, MAC] });
  await page.click('.tab[data-tab="sync"]');
  await nearbyRow('MacBook').getByRole('button', { name: 'Browse folders to send to MacBook' }).click();
  await waitText($('#pickTitle'), 'Send to MacBook');
  await waitText($('#pickPath'), app.downloads);
  assert.deepEqual(await texts($('#pickChips .chip.active')), ['Downloads']);
  await pickRow('notes.txt').click();

  // Opening a folder clears the search; the selection stays.
  await page.fill('#pickSearch', 'Tri');
  await pickRow('Trip').click();
  await waitText($('#pickPath'), dl('Trip'));
  assert.equal(await page.inputValue('#pickSearch'), '');
  await pickRow('itinerary.pdf').click();
  await waitText($('#pickCount'), '2 files selected');

  // "⬆ Up" and the chips keep the search text.
  await page.fill('#pickSearch', 'scan-12');
  await page.click('#pickUp');
  await waitText($('#pickPath'), app.downloads);
  await page.locator('#pickChips .chip', { hasText: 'Documents' }).click();
  await waitText($('#pickPath'), path.join(app.home, 'Documents'));
  assert.equal(await page.inputValue('#pickSearch'), 'scan-12');
  await page.fill('#pickSearch', '');
  await pickRow('Bulk').click();
  await until(async () => (await $('#pickList [data-idx]').count()) === 120, '120 rows drawn');

  // Select All takes every matching file, those not drawn too; Deselect All gives them back.
  await page.click('#pickSelectAll');
  await waitText($('#pickCount'), (BULK + 1 + 2) + ' files selected');
  await waitText($('#pickSelectAll'), 'Deselect All');
  await page.click('#pickSelectAll');
  await waitText($('#pickCount'), '2 files selected');

  // Grid tiles: a corner tick for files, the size under the name.
  await page.click('#pickViewToggle');
  await waitText($('#pickViewToggle'), '☰ List');
  await page.fill('#pickSearch', 'notes');
  await until(async () => (await texts($('#pickList .name'))).join() === 'scan-notes.md', 'the one match');
  await pickRow('scan-notes.md').click();
  await waitText($('#pickCount'), '3 files selected');
  assert.equal(await pickRow('scan-notes.md').locator('.corner.on').textContent(), '✓');
  assert.equal(await pickRow('scan-notes.md').locator('.meta').textContent(), '1.0 B');

  await page.check('#pickRemove');
  await waitText($('#pickSend'), '📡 Move & Send (3)');
  assert.ok(await $('#pickSend').evaluate((b) => b.classList.contains('btn-danger')));
  await screenshot(page, 'picker-grid-move');
  await page.click('#pickSend');
  assert.deepEqual(await waitPosts('send', 1), [{
    peerIds: [MAC.id],
    filePaths: [dl('notes.txt'), dl('Trip/itinerary.pdf'), path.join(app.home, 'Documents/Bulk/scan-notes.md')],
    deleteSource: true,
  }]);
  await waitToast(page, 'Moving 3 file(s) to 1 device(s)...');

  // The view mode stays for the page's life; "Recent" shows no "⬆ Up" bar.
  await nearbyRow('MacBook').getByRole('button', { name: 'Send', exact: true }).click();
  await waitText($('#pickViewToggle'), '☰ List');
  assert.equal(await $('#pickPathRow').isVisible(), false);
  await page.click('#pickClose');
});

test('file picker for several peers: "📤" sends one file at once; a browser peer gets no move', async () => {
  const { page } = ui;
  await open({ peers: [PIXEL, MAC, IPHONE_WEB] });
  await page.click('.tab[data-tab="sync"]');
  await tickNearby('Pixel 7');
  await tickNearby('MacBook');
  await page.click('#peersSend');
  await waitText($('#pickTitle'), 'Send to 2 Devices');
  await pickRow('report.pdf').click();
  await pickRow('notes.txt').click();
  await waitText($('#pickSend'), '📡 Send (2) to 2 Devices');
  await page.check('#pickRemove');
  await waitText($('#pickSend'), '📡 Move & Send (2) to 2 Devices');
  await screenshot(page, 'picker-two-peers');
  await pickRow('photo.png').locator('button[title="Send this file now"]').click();
  assert.deepEqual(await waitPosts('send', 1), [{ peerIds: [PIXEL.id, MAC.id], filePaths: [dl('photo.png')], deleteSource: true }]);
  await waitToast(page, 'Moving photo.png to 2 device(s)...');
  assert.equal(await $('#filePicker').isVisible(), false);

  await page.click('#peersSelectAll'); // all three, the browser among them
  await page.click('#peersSend');
  await waitText($('#pickTitle'), 'Send to 3 Devices');
  assert.ok(await $('#pickRemove').isDisabled());
  await pickRow('report.pdf').locator('button[title="Send this file now"]').click();
  assert.deepEqual((await waitPosts('send', 2))[1],
    { peerIds: [PIXEL.id, MAC.id, IPHONE_WEB.id], filePaths: [dl('report.pdf')], deleteSource: false });
  await waitToast(page, 'Sending report.pdf to 3 device(s)...');

  // A refusal of the server is told.
  await nearbyRow('Pixel 7').getByRole('button', { name: 'Send', exact: true }).click();
  await pickRow('report.pdf').click();
  fake.failNext('send');
  await page.click('#pickSend');
  await waitToast(page, 'Send failed: refused');
});

test('incoming dialog: sender, file, size and PIN; accept with and without trust; decline', async () => {
  const { page } = ui;
  await open();
  const dialog = $('#incomingDialog');
  assert.equal(await dialog.isVisible(), false);

  await page.focus('#fileSearch');
  fake.incoming = incomingRecord({ id: 'req-1', senderName: 'Pixel 7', fileName: 'holiday.jpg', formattedSize: '2.4 MB',
    verificationPin: '305117' });
  await dialog.waitFor({ state: 'visible' });
  assert.equal(await $('#incomingTitle').textContent(), '🔐 Incoming File Transfer');
  assert.equal(await $('#incomingFrom').textContent(), 'Pixel 7 (Android) wants to send you:');
  assert.equal(await $('#incomingFile').textContent(), 'holiday.jpg');
  assert.equal(await $('#incomingSize').textContent(), '2.4 MB');
  assert.deepEqual(await texts($('.incoming-pin > span')), ['Verification PIN:', '305117']);
  assert.equal(await $('label:has(#incomingTrust)').textContent().then((t) => t.trim()),
    'Trust this device (auto-accept future transfers)');
  assert.equal(await $('#incomingTrust').isChecked(), false, 'trust starts unticked');
  assert.deepEqual(await texts(dialog.locator('.dialog-foot button')), ['Decline', 'Accept Transfer']);
  await screenshot(page, 'incoming-dialog');

  // It takes the focus from the page behind, on no button: keys typed for the page answer
  // nothing. The backdrop does not answer it either, nor does Escape, which only puts it aside.
  assert.equal(await page.evaluate(() => document.activeElement.matches('#incomingDialog .dialog')), true);
  await page.keyboard.press('Enter');
  await page.keyboard.press(' ');
  await page.mouse.click(5, 5);
  assert.ok(await dialog.isVisible());
  assert.equal(await $('#incomingReopen').isVisible(), false);

  // [request, trust box before the click, button, route, body posted]
  const cases = [
    [{ id: 'req-1' }, true, '#incomingAccept', 'accept', { requestId: 'req-1', trustDevice: true }],
    [{ id: 'req-2' }, false, '#incomingAccept', 'accept', { requestId: 'req-2', trustDevice: false }],
    [{ id: 'req-3' }, true, '#incomingDecline', 'decline', { requestId: 'req-3' }],
    [{ id: 'req-4' }, false, '#incomingDecline', 'decline', { requestId: 'req-4' }],
  ];
  for (const [req, trust, button, route, body] of cases) {
    fake.incoming = incomingRecord(req);
    await dialog.waitFor({ state: 'visible' });
    await until(async () => (await texts($('#incomingPin'))).join() === '305117', 'PIN of ' + req.id);
    if ((await $('#incomingTrust').isChecked()) !== trust) await $('#incomingTrust').setChecked(trust);
    const before = posts(route).length;
    await page.click(button);
    assert.equal(await dialog.isVisible(), false, 'hidden at once');
    if (req.id === 'req-1') {
      assert.equal(await page.evaluate(() => document.activeElement.id), 'fileSearch', 'focus given back');
    }
    assert.deepEqual((await waitPosts(route, before + 1))[before], body);
    await until(() => fake.incoming === null, 'request answered');
  }
  // Escape puts the request aside, unanswered; the top bar offers it again, with the tick the
  // user gave it.
  fake.incoming = incomingRecord({ id: 'req-6' });
  await dialog.waitFor({ state: 'visible' });
  await $('#incomingTrust').setChecked(true);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden' });
  const polled = fake.calls.filter((c) => c.route === 'state').length;
  await until(() => fake.calls.filter((c) => c.route === 'state').length >= polled + 2, 'two polls');
  assert.equal(await dialog.isVisible(), false, 'polls leave it aside');
  await $('#incomingReopen').click();
  await dialog.waitFor({ state: 'visible' });
  assert.equal(await $('#incomingReopen').isVisible(), false);
  assert.equal(await $('#incomingTrust').isChecked(), true);
  assert.equal(posts('accept').length + posts('decline').length, 4, 'Escape answers nothing');
  await page.click('#incomingAccept');
  assert.deepEqual((await waitPosts('accept', 3))[2], { requestId: 'req-6', trustDevice: true });
  await until(() => fake.incoming === null, 'request answered');

  // Every request starts unticked, also after trust was given to the one before.
  fake.incoming = incomingRecord({ id: 'req-5', senderName: 'Old box', senderPlatform: 'BEOS', platformLabel: '' });
  await waitText($('#incomingFrom'), 'Old box (BEOS) wants to send you:');
  assert.equal(await $('#incomingTrust').isChecked(), false);

  // A request that goes away (it timed out, or was answered elsewhere) hides the dialog.
  fake.incoming = null;
  await dialog.waitFor({ state: 'hidden' });
  assert.equal(posts('accept').length + posts('decline').length, 5);
});

test('incoming dialog: an answered request stays hidden while a poll still reports it; a failed answer shows it again', async () => {
  const { page } = ui;
  await open();
  const dialog = $('#incomingDialog');
  const req = incomingRecord({ id: 'req-9' });
  fake.incoming = req;
  await dialog.waitFor({ state: 'visible' });

  // The snapshot of a poll under way when Accept was clicked still holds the request.
  const statePolls = () => fake.calls.filter((c) => c.route === 'state').length;
  const heldAt = statePolls();
  const release = fake.hold();
  await until(() => statePolls() > heldAt, 'a poll held');
  await page.click('#incomingAccept');
  await waitPosts('accept', 1);
  fake.incoming = req;
  release();
  const polls = statePolls();
  await until(() => statePolls() >= polls + 2, 'two polls');
  assert.equal(await dialog.isVisible(), false);

  // A refused answer: the user reads the server's reason; while the request is still held, the
  // dialog comes back for another try.
  fake.incoming = incomingRecord({ id: 'req-10' });
  await dialog.waitFor({ state: 'visible' });
  fake.failNext('decline');
  await page.click('#incomingDecline');
  await waitPosts('decline', 1);
  await waitToast(page, 'refused');
  await dialog.waitFor({ state: 'visible' });
  await page.click('#incomingDecline');
  await waitPosts('decline', 2);
  await dialog.waitFor({ state: 'hidden' });
});

test('transfer banner: ongoing, waiting with the PIN, completed and failed records; "✕" clears it', async () => {
  const { page } = ui;
  await open();
  const banner = $('#transferBanner');
  assert.equal(await banner.isVisible(), false);
  const fill = () => $('#transferFill').evaluate((f) => f.getBoundingClientRect().width / f.parentElement.getBoundingClientRect().width);

  const waiting = 'Waiting for A MacBook Pro with a rather long name in the studio upstairs to accept (PIN: 482913)...';
  // [record, style, icon, message shown, filled share of the bar or null when hidden, screenshot]
  const cases = [
    [progressRecord({ percentage: 0.5 }), 'ongoing', '📡', '50%', 0.5, 'banner-half'],
    [progressRecord({ percentage: 0.004 }), 'ongoing', '📡', '0%', 0, null],
    [progressRecord({ message: waiting }), 'ongoing', '📡', waiting, 0, 'banner-waiting'],
    [progressRecord({ percentage: 0.37, message: 'Sending to MacBook (37%)...' }), 'ongoing', '📡',
      'Sending to MacBook (37%)...', 0.37, null],
    [progressRecord({ percentage: 1, isCompleted: true }), 'done', '✅', 'Transfer complete!', null, null],
    [progressRecord({ percentage: 1, isCompleted: true, message: 'Sent to MacBook!' }), 'done', '✅', 'Sent to MacBook!', null,
      'banner-done'],
    [progressRecord({ fileName: 'report.pdf (+2 more)', percentage: 1, message: 'Sent to 2/3 devices (1 failed; source kept)' }),
      'ongoing', '📡', 'Sent to 2/3 devices (1 failed; source kept)', 1, null],
    [progressRecord({ isError: true, message: 'Transfer declined by MacBook' }), 'error', '⚠️', 'Transfer declined by MacBook',
      null, 'banner-error'],
  ];
  for (const [record, style, icon, message, share, shot] of cases) {
    fake.progress = record;
    await waitText($('#transferMessage'), message);
    assert.ok(await banner.isVisible());
    assert.equal(await banner.getAttribute('class'), 'transfer-banner ' + style, message);
    assert.equal(await $('#transferIcon').textContent(), icon);
    assert.equal(await $('#transferFile').textContent(), record.fileName);
    assert.equal(await $('#transferBar').isVisible(), share != null, message);
    if (share != null) await until(async () => Math.abs((await fill()) - share) < 0.01, () => 'bar at ' + share);
    if (shot) await screenshot(page, shot);
  }

  // The waiting message, PIN and all, stays whole in a narrow window, and the banner stays in
  // place while the tab scrolls below it.
  fake.progress = progressRecord({ message: waiting });
  await waitText($('#transferMessage'), waiting);
  await page.setViewportSize({ width: 560, height: 420 });
  try {
    const whole = await $('#transferMessage').evaluate((m) => {
      const box = m.getBoundingClientRect();
      const outer = m.closest('.transfer-banner').getBoundingClientRect();
      return m.scrollWidth <= m.clientWidth && m.scrollHeight <= m.clientHeight + 1 &&
        box.bottom <= outer.bottom && box.right <= outer.right;
    });
    assert.ok(whole, 'the message is cut');
    assert.equal(await $('.transfer-pin').textContent(), 'PIN: 482913');
    await screenshot(page, 'banner-waiting-narrow');
    const top = (await banner.boundingBox()).y;
    await $('#tabArea').evaluate((a) => a.scrollTo(0, a.scrollHeight));
    assert.equal((await banner.boundingBox()).y, top);
  } finally {
    await page.setViewportSize({ width: 1040, height: 740 });
  }

  // "✕" asks the server to clear the record, then shows the fresh snapshot; a refusal keeps it.
  assert.equal(await $('#transferDismiss').getAttribute('title'), 'Dismiss');
  fake.failNext('clear-progress');
  await page.click('#transferDismiss');
  await waitPosts('clear-progress', 1);
  assert.ok(await banner.isVisible());
  await page.click('#transferDismiss');
  await waitPosts('clear-progress', 2);
  await banner.waitFor({ state: 'hidden' });
  assert.equal(fake.progress, null);
});

test('two banners: a file received meanwhile never hides the user\'s own send result; each "✕" clears its own', async () => {
  await open();
  const sent = progressRecord({ fileName: 'report.pdf', percentage: 1, isCompleted: true, message: 'Sent to MacBook!' });
  const got = progressRecord({ fileName: 'photo.jpg', percentage: 1, isCompleted: true, message: 'Received from Pixel 7' });
  Object.assign(fake, { sendProgress: sent, receiveProgress: got, progress: got });
  await waitText($('#transferMessage'), 'Received from Pixel 7');
  await waitText($('#transferMessage2'), 'Sent to MacBook!');
  assert.equal(await $('#transferFile2').textContent(), 'report.pdf');
  await screenshot(ui.page, 'banner-both-directions');

  await ui.page.click('#transferDismiss2');
  await waitPosts('clear-progress', 1);
  assert.deepEqual(fake.posted('clear-progress').at(-1), { direction: 'send' });
  await $('#transferBanner2').waitFor({ state: 'hidden' });
  await waitText($('#transferMessage'), 'Received from Pixel 7');
  await ui.page.click('#transferDismiss');
  await waitPosts('clear-progress', 2);
  assert.deepEqual(fake.posted('clear-progress').at(-1), { direction: 'receive' });
  await $('#transferBanner').waitFor({ state: 'hidden' });
});


test('a failed send says what happened and what to do, with "Retry" only where sending again can help', async () => {
  await open();
  const failed = progressRecord({ fileName: 'big.iso', isError: true, message: 'Not enough space on MacBook (needs 29.6 MB, 1.0 MB free)' });
  const receipt = progressRecord({ fileName: 'photo.jpg', percentage: 1, isCompleted: true, message: 'Received from Pixel 7' });
  // [words the snapshot gives, message shown, advice shown, Retry shown]
  const cases = [
    [{ kind: 'no-space', text: 'Not enough space on MacBook (needs 29.6 MB, 1.0 MB free)', advice: 'Free up space on MacBook, then retry.', canRetry: true },
      'Not enough space on MacBook (needs 29.6 MB, 1.0 MB free)', 'Free up space on MacBook, then retry.', true],
    [{ kind: 'file-missing', text: 'big.iso is no longer on this device', advice: 'It was moved or deleted. Pick the file again from where it is now.', canRetry: false },
      'big.iso is no longer on this device', 'It was moved or deleted. Pick the file again from where it is now.', false],
  ];
  for (const [words, message, advice, retry] of cases) {
    Object.assign(fake, { sendProgress: failed, progress: failed, sendError: words });
    await waitText($('#transferMessage'), message);
    assert.equal(await $('#transferAdvice').textContent(), advice);
    assert.equal(await $('#transferRetry').isVisible(), retry, words.kind);
    assert.equal(await $('#transferBanner').getAttribute('class'), 'transfer-banner error');
  }
  await screenshot(ui.page, 'banner-send-failed-no-retry');

  // The words stay with the send's banner when a file received meanwhile comes first.
  Object.assign(fake, { sendError: cases[0][0], receiveProgress: receipt, progress: receipt });
  await waitText($('#transferMessage'), 'Received from Pixel 7');
  assert.equal(await $('#transferRetry').isVisible(), false);
  assert.equal(await $('#transferAdvice').isVisible(), false);
  await waitText($('#transferMessage2'), 'Not enough space on MacBook (needs 29.6 MB, 1.0 MB free)');
  assert.equal(await $('#transferRetry2').isVisible(), true);
  await ui.page.click('#transferRetry2');
  await waitPosts('retry', 1);

  // A send under way again: its own record, no words of the earlier failure.
  const again = progressRecord({ fileName: 'big.iso', percentage: 0.25, message: 'Sending to MacBook (25%)...' });
  Object.assign(fake, { sendProgress: again, progress: again, receiveProgress: null, sendError: cases[0][0] });
  await waitText($('#transferMessage'), 'Sending to MacBook (25%)...');
  assert.equal(await $('#transferRetry').isVisible(), false);
  assert.equal(await $('#transferAdvice').isVisible(), false);
});

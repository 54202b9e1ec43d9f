// What the page says, in Chromium against the real binary and the Wi-Fi Drop stand-in: a
// transfer request with its sender's address and what accepting allows, trust never ticked
// ahead of the user; browsers on Web Drop shown as browsers; labels that fit a Linux desktop;
// names for icon-only buttons; empty listings that say why they are empty; dates in the
// browser's language.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  ARTIFACTS, closeUi, startApp, launchBrowser, openApp, texts, until, waitText, MINUTE,
} from './ui/env.mjs';
import { incomingRecord, installFakeSync, peerRecord } from './ui/fake_sync.mjs';

// 15 Dec 2026, 14:27:00 UTC
const DATED_MS = Date.UTC(2026, 11, 15, 14, 27, 0);

let app;
let ui;
let fake = null;

before(async () => {
  app = await startApp([
    { path: 'Downloads/report.pdf', ageMs: 1 * MINUTE },
    { path: 'Downloads/Trip', dir: true, ageMs: 3 * MINUTE },
    { path: 'Documents/Empty', dir: true },
  ]);
  const t = new Date(DATED_MS);
  fs.writeFileSync(path.join(app.downloads, 'minutes.txt'), 'x');
  fs.utimesSync(path.join(app.downloads, 'minutes.txt'), t, t);
  ui = await launchBrowser(app);
});

afterEach(async () => {
  await fake?.remove();
  fake = null;
});

after(() => closeUi(ui, app));

const $ = (sel) => ui.page.locator(sel);
const rowOf = (page, name) => page.locator('#listing .row').filter({ has: page.locator('.name', { hasText: name }) });

async function open(options) {
  fake = await installFakeSync(ui.page, options);
  await openApp(ui.page, app);
  await waitText($('#deviceStatus'), 'Studio • 192.168.1.20:8922');
}

async function tab(name) {
  await ui.page.click(`.tab[data-tab="${name}"]`);
  await $(`#panel-${name}.active`).waitFor();
}

// A small picture of one element, for the record: into the artefacts, and into
// LUMODESK_SCREENSHOTS when that is set (docs/screenshots keeps the ones worth keeping).
async function shoot(locator, name) {
  await locator.page().evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
  for (const dir of [ARTIFACTS, process.env.LUMODESK_SCREENSHOTS].filter(Boolean)) {
    fs.mkdirSync(dir, { recursive: true });
    await locator.screenshot({ path: path.join(dir, name + '.png') });
  }
}

const TEN_MINUTES = (name) => name + ' can send you more files for 10 minutes without asking.';
const TRUSTED = (name) => name + ' can send you files without asking until the PIN is changed or Lumodesk quits.';

test('a request shows its sender\'s address and what accepting allows; trust is never ticked ahead', async () => {
  const { page } = ui;
  await open();
  const dialog = $('#incomingDialog');
  // [request, the address line (null: none shown), tick trust before answering, answer, body]
  const cases = [
    [{ id: 'r1', senderName: 'Pixel 7', senderHost: '192.168.1.31' }, 'Sender address: 192.168.1.31', true,
      '#incomingAccept', ['accept', { requestId: 'r1', trustDevice: true }]],
    // The same sender again, right after it was trusted: unticked all the same.
    [{ id: 'r2', senderName: 'Pixel 7', senderHost: '192.168.1.31' }, 'Sender address: 192.168.1.31', false,
      '#incomingAccept', ['accept', { requestId: 'r2', trustDevice: false }]],
    [{ id: 'r3', senderName: 'Tower', senderPlatform: 'LINUX', senderHost: '10.0.0.7' }, 'Sender address: 10.0.0.7', true,
      '#incomingDecline', ['decline', { requestId: 'r3' }]],
    [{ id: 'r4', senderName: 'Old box', senderHost: '' }, null, false,
      '#incomingDecline', ['decline', { requestId: 'r4' }]],
  ];
  for (const [req, address, trust, button, [route, body]] of cases) {
    fake.incoming = incomingRecord(req);
    await dialog.waitFor({ state: 'visible' });
    await waitText($('#incomingFrom'), req.senderName + ' (' + (req.senderPlatform === 'LINUX' ? 'Linux' : 'Android') +
      ') wants to send you:');
    assert.equal(await $('#incomingTrust').isChecked(), false, req.id + ': trust starts unticked');
    if (address) await waitText($('#incomingHost'), address);
    else assert.equal(await $('#incomingHost').isVisible(), false, req.id + ': no address line');
    assert.equal((await $('#incomingAllows').textContent()).trim(), TEN_MINUTES(req.senderName));
    if (req.id === 'r1') await shoot($('#incomingDialog .dialog'), 'incoming-request');
    if (trust) {
      await $('#incomingTrust').check();
      await waitText($('#incomingAllows'), TRUSTED(req.senderName));
      // A poll redraws the dialog; the tick stays on the request it was given to.
      const polled = fake.calls.length;
      await until(() => fake.calls.filter((c, i) => i >= polled && c.route === 'state').length >= 1, 'a poll');
      assert.equal(await $('#incomingTrust').isChecked(), true);
    }
    const before = fake.posted(route).length;
    await page.click(button);
    await until(() => fake.posted(route).length > before, route + ' posted');
    assert.deepEqual(fake.posted(route)[before], body);
    await until(() => fake.incoming === null, 'answered');
    await dialog.waitFor({ state: 'hidden' });
  }
});

test('browsers on Web Drop are shown as browsers, and are shared with rather than sent to', async () => {
  const { page } = ui;
  const peers = [
    peerRecord({ host: '192.168.1.31', name: 'Pixel 7', platform: 'ANDROID' }),
    peerRecord({ host: '192.168.1.40', id: '192.168.1.40:web', name: 'Android (Web)', platform: 'ANDROID' }),
    peerRecord({ host: '192.168.1.41', id: '192.168.1.41:web', name: 'Web Client (192.168.1.41)', platform: 'UNKNOWN' }),
  ];
  await open({ peers });
  await tab('sync');
  const rows = $('#peerList .peer-row');
  await until(async () => (await rows.count()) === 3, 'three rows');
  // [name, icon, second line, first button, "📁" button's name]
  const want = [
    ['Pixel 7', '📱', 'Android • 192.168.1.31:8922', 'Send', 'Browse folders to send to Pixel 7'],
    ['Android (Web)', '🌐', 'Browser on Android • 192.168.1.40', 'Share with this browser',
      'Browse folders to share with Android (Web)'],
    ['Web Client (192.168.1.41)', '🌐', 'Browser • 192.168.1.41', 'Share with this browser',
      'Browse folders to share with Web Client (192.168.1.41)'],
  ];
  for (const [i, [name, icon, meta, button, browse]] of want.entries()) {
    const r = rows.nth(i);
    assert.equal((await r.locator('.name').textContent()).trim(), name);
    assert.equal((await r.locator('.peer-icon').textContent()).trim(), icon, name);
    assert.equal((await r.locator('.meta').textContent()).trim(), meta, name);
    assert.deepEqual(await texts(r.locator('.peer-actions button')), [button, '📁'], name);
    assert.equal(await r.locator('.peer-actions button').nth(1).getAttribute('aria-label'), browse);
  }
  await shoot(rows.nth(1), 'browser-peer-row');

  // Sharing opens the picker for the browser, where a move is not offered.
  await rows.nth(1).getByRole('button', { name: 'Share with this browser' }).click();
  await waitText($('#pickTitle'), 'Send to Android (Web)');
  assert.ok(await $('#pickRemove').isDisabled());
  await page.keyboard.press('Escape');
  await $('#filePicker').waitFor({ state: 'hidden' });
});

test('labels fit Linux, the staged-files hint names the menu entry that stages, icon buttons have names', async () => {
  const { page } = ui;
  await open();
  assert.equal(await page.locator('h1').count(), 1, 'one h1');
  assert.equal((await page.locator('h1').textContent()).trim(), 'Lumodesk');

  const report = rowOf(page, 'report.pdf');
  await report.first().waitFor();
  // [the item, its "📡" button's name (null: none), its "⋮" button's name]
  for (const [name, send, more] of [
    ['report.pdf', 'Send via Wi-Fi Drop: report.pdf', 'More actions for report.pdf'],
    ['Trip', null, 'More actions for Trip'],
  ]) {
    const r = rowOf(page, name);
    assert.equal(await r.getByRole('button', { name: more, exact: true }).count(), 1, more);
    assert.equal(await r.getByRole('button', { name: 'Send via Wi-Fi Drop: ' + name, exact: true }).count(),
      send ? 1 : 0, name);
  }

  await report.getByRole('button', { name: 'More actions for report.pdf' }).click();
  const entries = await texts($('#contextMenu .menu-item'));
  assert.ok(entries.includes('🔍 Show in Files'), entries.join(' | '));
  assert.deepEqual(entries.filter((e) => /Finder|Explorer/.test(e)), []);
  await page.keyboard.press('Escape');

  // The hint quotes an entry of that very menu, and not the "📡" that sends.
  await tab('sync');
  const hint = (await $('#stagedList .staged-empty').textContent()).trim();
  const quoted = /“([^”]+)”/.exec(hint);
  assert.ok(quoted, hint);
  assert.ok(entries.includes(quoted[1]), quoted[1] + ' is an entry of the ⋮ menu: ' + entries.join(' | '));
  assert.ok(/⋮/.test(hint) && !/📡/.test(hint), hint);

  // Every shown button with no word on it has a name of its own, on each tab.
  for (const t of ['files', 'notes', 'sync']) {
    await tab(t);
    const unnamed = await page.evaluate(() => [...document.querySelectorAll('button')]
      .filter((b) => b.getClientRects().length > 0 && !/\p{L}/u.test(b.textContent))
      .filter((b) => !(b.getAttribute('aria-label') || '').trim() && !b.getAttribute('aria-labelledby'))
      .map((b) => b.id || b.className + ' ' + b.textContent.trim()));
    assert.deepEqual(unnamed, [], t);
  }
});

test('empty listings say why: nothing there, or the filters hide it', async () => {
  const { page } = ui;
  await open();
  const empty = $('#listing .empty');
  const FILTERED = 'No files match these filters. Clear the search or reset the filters to see them.';
  await rowOf(page, 'report.pdf').first().waitFor();

  await page.fill('#fileSearch', 'no such name');
  await waitText(empty, FILTERED);
  await page.fill('#fileSearch', '');
  await page.locator('#categoryChips .chip[data-key="VIDEOS"]').click();
  await waitText(empty, FILTERED);
  await page.locator('#categoryChips .chip[data-key="ALL"]').click();

  await page.click('#modeFolders');
  await page.locator('#rootChips .chip', { hasText: 'Documents' }).click();
  await page.locator('#listing .row', { hasText: 'Empty' }).click();
  await waitText(empty, 'This folder is empty.');

  // Notes: none at all, then one that a search hides.
  await tab('notes');
  await waitText($('#noteGrid .empty'), 'No story notes yet. Click "+ New Note" to start capturing memories.');
  await page.click('#newNoteBtn');
  await page.fill('#noteTitle', 'Harbour');
  await page.fill('#noteContent', 'Boats at dawn #sea');
  await page.click('#noteSave');
  await $('#noteGrid .note-card').first().waitFor();
  await page.fill('#noteSearch', 'mountain');
  await waitText($('#noteGrid .empty'), 'No notes match this search or tag.');
  await page.fill('#noteSearch', 'se'); // the start of the tag finds it
  await $('#noteGrid .note-card').first().waitFor();
  await page.fill('#noteSearch', '');

  // The Downloads folder emptied on disk: the radar says so.
  await tab('files');
  await page.click('#modeRadar');
  for (const name of fs.readdirSync(app.downloads)) fs.rmSync(path.join(app.downloads, name), { recursive: true });
  await page.click('#refreshBtn');
  await waitText(empty, 'Your Downloads folder is empty.');
});

test('dates read in the browser\'s language and time zone', async () => {
  fs.writeFileSync(path.join(app.downloads, 'minutes.txt'), 'x');
  const t = new Date(DATED_MS);
  fs.utimesSync(path.join(app.downloads, 'minutes.txt'), t, t);
  // [language, time zone, the row's line under the name]
  const cases = [
    ['en-GB', 'UTC', '1.0 B • 15 Dec 2026, 14:27'],
    ['en-GB', 'Asia/Tokyo', '1.0 B • 15 Dec 2026, 23:27'],
    ['de-DE', 'Europe/Berlin', '1.0 B • 15. Dez. 2026, 15:27'],
  ];
  for (const [locale, timezoneId, meta] of cases) {
    const other = await launchBrowser(app, { locale, timezoneId });
    try {
      await openApp(other.page, app);
      await waitText(rowOf(other.page, 'minutes.txt').locator('.meta'), meta);
    } finally {
      await closeUi(other, null);
    }
  }
});

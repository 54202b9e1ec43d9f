// The Browser Web Drop card in Chromium: its address and QR code, the files staged for browsers
// (staged from the Files tab's context menu and batch bar, removed, cleared), and QR texts pasted
// into the "+ Connect" field. The page runs against the real binary, so the Files tab lists real
// files; the Wi-Fi Drop routes are answered by the stand-in ui/fake_sync.mjs. The start-at-login
// switch beside them is the real program's, writing into the test's HOME.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { binaryPath } from './lib/harness.mjs';
import {
  closeUi, startApp, launchBrowser, openApp, screenshot, texts, until, waitText, waitToast, MINUTE,
} from './ui/env.mjs';
import { installFakeSync, qrImage } from './ui/fake_sync.mjs';

const NONE_STAGED = 'No files staged. Use “🌐 Stage for Browser Web Drop” in a file’s ⋮ menu to offer it here.';

let app;
let ui;
let fake = null;

before(async () => {
  app = await startApp([
    { path: 'Downloads/holiday photo.jpg', content: 'x'.repeat(2048), ageMs: 1 * MINUTE },
    { path: 'Downloads/report.pdf', content: 'pdf', ageMs: 2 * MINUTE },
    { path: 'Downloads/notes.txt', content: 'n'.repeat(1536), ageMs: 3 * MINUTE },
    { path: 'Downloads/Albums/a.jpg', ageMs: 5 * MINUTE },
    { path: 'Downloads/Albums', dir: true, ageMs: 4 * MINUTE },
  ]);
  ui = await launchBrowser(app);
  await ui.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.url });
});

afterEach(async () => {
  await fake?.remove();
  fake = null;
});

after(() => closeUi(ui, app));

const $ = (sel, options) => ui.page.locator(sel, options);
const dl = (name) => path.join(app.downloads, name);
const row = (name) => $('#listing .row').filter({ has: ui.page.locator('.name', { hasText: name }) });
const stagedRows = async () => {
  const names = await texts($('#stagedList .staged-name'));
  const sizes = await texts($('#stagedList .staged-size'));
  return names.map((n, i) => [n, sizes[i]]);
};
const qrRequests = () => fake.calls.filter((c) => c.route === 'qr').length;
const polls = () => fake.calls.filter((c) => c.route === 'state').length;

async function open(options) {
  fake = await installFakeSync(ui.page, options);
  await openApp(ui.page, app);
  await until(async () => (await texts($('#listing .row .name'))).includes('report.pdf'), 'listing');
}

async function pollsLater(n) {
  const start = polls();
  await until(() => polls() >= start + n, n + ' more polls');
}

test('the card shows the Web Drop address with its QR code, fetched once per address', async () => {
  const { page } = ui;
  await open({ device: { localIp: '192.168.1.20' } });
  await page.click('.tab[data-tab="sync"]');
  const url = 'http://192.168.1.20:8922/';
  await waitText($('#webDropUrl'), url);
  await until(async () => (await $('#webDropQr').getAttribute('src')) === qrImage(url), 'the Web Drop QR image');
  assert.ok(await $('#webDropQr').isVisible());
  assert.equal(await $('.webdrop-card .card-title').textContent(), 'Browser Web Drop');
  assert.equal(await $('.webdrop-card .card-text').textContent(), 'Scan this QR code with any phone camera or ' +
    'open the URL in a browser on the same Wi-Fi to send or receive files instantly.');
  assert.equal((await $('.staged-title').textContent()).trim(), 'Staged Files for Browser Download');
  assert.deepEqual(await texts($('#stagedList > *')), [NONE_STAGED]);

  await page.click('#webDropCopy');
  await waitToast(page, 'Web Drop URL copied!');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), url);
  await screenshot(page, 'webdrop-card-empty');

  // Polls with the same address fetch nothing more; a new address (the hotspot's, say) does.
  await pollsLater(2);
  assert.equal(qrRequests(), 1);
  fake.device.localIp = '192.168.1.77';
  const next = 'http://192.168.1.77:8922/';
  await waitText($('#webDropUrl'), next);
  await until(async () => (await $('#webDropQr').getAttribute('src')) === qrImage(next), 'the new QR image');
  await pollsLater(2);
  assert.equal(qrRequests(), 2);
});

test('a QR image that cannot be made keeps the card without one and is not asked for again', async () => {
  const { page } = ui;
  fake = await installFakeSync(page);
  fake.failNext('qr');
  await openApp(page, app);
  await page.click('.tab[data-tab="sync"]');
  await waitText($('#webDropUrl'), 'http://192.168.1.20:8922/');
  await pollsLater(2);
  assert.equal(qrRequests(), 1);
  assert.equal(await $('#webDropQr').isVisible(), false);
});

test('staging from the Files tab: context menu and batch bar, then remove and clear in the card', async () => {
  const { page } = ui;
  await open();

  // One file from its context menu.
  await row('report.pdf').click({ button: 'right' });
  await $('#contextMenu .menu-item', { hasText: '🌐 Stage for Browser Web Drop' }).click();
  await waitToast(page, 'Staged in Browser Web Drop!');
  assert.deepEqual(fake.posted('webdrop/add'), [{ path: dl('report.pdf') }]);

  // A refused staging shows nothing.
  fake.failNext('webdrop/add');
  await row('notes.txt').locator('[data-act="more"]').click();
  await $('#contextMenu .menu-item', { hasText: '🌐 Stage for Browser Web Drop' }).click();
  await until(() => fake.posted('webdrop/add').length === 2, 'the refused staging');
  await pollsLater(1);
  assert.equal(await $('#toast').textContent(), 'Staged in Browser Web Drop!');

  // Several from the batch bar, one after the other in selection order; staging a file twice
  // lists it once (the server keeps no duplicates).
  await row('holiday photo.jpg').click({ modifiers: ['Control'] });
  await row('notes.txt').click({ modifiers: ['Control'] });
  await row('report.pdf').click({ modifiers: ['Control'] });
  await page.click('#batchActions');
  await $('#batchMenu .menu-item', { hasText: '🌐 Stage in Browser Web Drop' }).click();
  await waitToast(page, 'Staged selected files in Browser Web Drop!');
  assert.deepEqual(fake.posted('webdrop/add').slice(2),
    [{ path: dl('holiday photo.jpg') }, { path: dl('notes.txt') }, { path: dl('report.pdf') }]);
  await page.click('#batchClose');

  await page.click('.tab[data-tab="sync"]');
  await until(async () => (await stagedRows()).length === 3, 'three staged files');
  assert.deepEqual(await stagedRows(), [['report.pdf', '3 B'], ['holiday photo.jpg', '2.0 KB'], ['notes.txt', '1.5 KB']]);
  assert.deepEqual(await $('#stagedList .staged-remove').evaluateAll((bs) => bs.map((b) => b.title)),
    ['Remove', 'Remove', 'Remove']);
  await screenshot(page, 'webdrop-card-staged');

  // "✕" removes that file only.
  await $('#stagedList .staged-row').filter({ hasText: 'holiday photo.jpg' }).locator('.staged-remove').click();
  await until(async () => (await stagedRows()).length === 2, 'one file removed');
  assert.deepEqual(fake.posted('webdrop/remove'), [{ path: dl('holiday photo.jpg') }]);
  assert.deepEqual((await stagedRows()).map(([n]) => n), ['report.pdf', 'notes.txt']);

  // A refused removal changes nothing on screen.
  fake.failNext('webdrop/remove');
  await $('#stagedList .staged-row').first().locator('.staged-remove').click();
  await until(() => fake.posted('webdrop/remove').length === 2, 'the refused removal');
  await pollsLater(1);
  assert.deepEqual((await stagedRows()).map(([n]) => n), ['report.pdf', 'notes.txt']);

  await page.click('#stagedClear');
  await until(async () => (await texts($('#stagedList > *')))[0] === NONE_STAGED, 'the list emptied');
  assert.deepEqual(fake.posted('webdrop/clear'), [{}]);
});

test('a batch staging that fails stops at the failure without a message', async () => {
  const { page } = ui;
  await open();
  await row('holiday photo.jpg').click({ modifiers: ['Control'] });
  await row('notes.txt').click({ modifiers: ['Control'] });
  fake.failNext('webdrop/add');
  await page.click('#batchActions');
  await $('#batchMenu .menu-item', { hasText: '🌐 Stage in Browser Web Drop' }).click();
  await until(() => fake.posted('webdrop/add').length === 1, 'the first staging');
  await pollsLater(2);
  assert.deepEqual(fake.posted('webdrop/add'), [{ path: dl('holiday photo.jpg') }]);
  assert.equal(await $('#toast').textContent(), ''); // nothing shown since the page loaded
  await page.click('#batchClose');
});

test('the "+ Connect" field hands QR texts to the server and shows each of its three notices', async () => {
  const { page } = ui;
  await open();
  await page.click('.tab[data-tab="sync"]');
  // [pasted text, notice]; the link adds its device as a peer.
  const cases = [
    ['  WIFI:S:Cafe Guest;T:WPA;P:latte42;;  ', 'Wi-Fi QR parsed — SSID: Cafe Guest | Password: latte42'],
    ['http://192.168.1.5:8922/portal?x=1', 'Added peer at 192.168.1.5:8922'],
    ['lumodesk://studio.local:8922', 'Unrecognized QR text: lumodesk://studio.local:8922'],
  ];
  for (const [pasted, notice] of cases) {
    const before = fake.posted('qr-input').length;
    await page.fill('#peerAddress', pasted);
    await page.click('#connectBtn');
    await waitToast(page, notice);
    assert.deepEqual(fake.posted('qr-input').slice(before), [{ raw: pasted.trim() }]);
    assert.equal(await page.inputValue('#peerAddress'), '');
  }
  assert.deepEqual(fake.posted('manual-peer'), []);
  await until(async () => (await texts($('#peerList .peer-row .name'))).length === 1, 'the peer from the link');
  assert.deepEqual(await texts($('#peerList .peer-row .meta')), ['Device • 192.168.1.5:8922']);
  await screenshot(page, 'webdrop-qr-notice');

  // A refused request ends without a notice.
  fake.failNext('qr-input');
  await page.fill('#peerAddress', 'WIFI:S:Other;;');
  await page.click('#connectBtn');
  await until(() => fake.posted('qr-input').length === 4, 'the refused paste');
  await pollsLater(2);
  assert.equal(await $('#toast').textContent(), 'Unrecognized QR text: lumodesk://studio.local:8922');
});

// With only loopback there is no address a phone could open: the card says what to do instead of
// showing a URL and QR code that would lead the phone to itself, and shows both once a network
// is there; losing it again takes the old image away.
test('with no LAN address the card asks for a network instead of showing an address', async () => {
  const { page } = ui;
  await open({ device: { localIp: '127.0.0.1' } });
  await page.click('.tab[data-tab="sync"]');
  const noLan = $('#webDropNoLan');
  await waitText(noLan, 'Connect to a Wi-Fi or wired network first');
  assert.equal(await noLan.isVisible(), true);
  assert.equal(await $('#webDropUrlRow').isVisible(), false);
  assert.equal(await $('#webDropQrFrame').isVisible(), false);
  await pollsLater(2);
  assert.equal(qrRequests(), 0, 'no image of an address that is not there');
  await screenshot(page, 'webdrop-card-no-lan');

  fake.device.localIp = '192.168.1.20';
  const url = 'http://192.168.1.20:8922/';
  await waitText($('#webDropUrl'), url);
  await until(async () => (await $('#webDropQr').getAttribute('src')) === qrImage(url), 'the QR image');
  assert.equal(await noLan.isVisible(), false);
  assert.equal(await $('#webDropQr').isVisible(), true);

  fake.device.localIp = '127.0.0.1';
  await until(() => noLan.isVisible(), 'the message again');
  assert.equal(await $('#webDropQr').isVisible(), false);
  assert.equal(await $('#webDropQr').getAttribute('src'), qrImage(url), 'the image element keeps only its last source');
  // Back on the same network: the image is asked for again, not taken as already shown.
  const asked = qrRequests();
  fake.device.localIp = '192.168.1.20';
  await until(() => qrRequests() === asked + 1, 'the QR image asked for again');
  await until(() => $('#webDropQr').isVisible(), 'the QR image shown again');
});

// The switch writes and removes the real program's autostart entry in its HOME, and shows the
// file as it stands: after a change made outside the page, and after a refused change.
test('start at login writes the entry that starts this program without a window, and removes it', async () => {
  const { page } = ui;
  await open();
  const entry = path.join(app.home, '.config', 'autostart', 'lumodesk.desktop');
  const toggle = $('#autostartSwitch');
  const sync = () => page.click('.tab[data-tab="sync"]');
  const files = () => page.click('.tab[data-tab="files"]');
  // A click on the switch's label, as a user turns it.
  const flip = () => page.locator('.autostart-label').click();
  await sync();
  await until(async () => !(await toggle.isDisabled()), 'the switch ready');
  assert.equal(await toggle.isChecked(), false);
  assert.equal(await page.getByRole('switch', { name: 'Start at login' }).count(), 1);

  await flip();
  await waitToast(page, 'Lumodesk will start when you log in');
  assert.equal(await toggle.isChecked(), true);
  const text = fs.readFileSync(entry, 'utf8');
  assert.match(text, /^\[Desktop Entry\]\n/);
  const exec = /^Exec=(.*)$/m.exec(text)[1];
  assert.equal(exec, `"${fs.realpathSync(binaryPath())}" -no-open`);
  assert.equal(fs.statSync(entry).mode & 0o777, 0o644);
  await screenshot(page, 'webdrop-card-autostart');

  // Removed outside the page: the tab shows it when it opens again.
  fs.rmSync(entry);
  await files();
  await sync();
  await until(async () => !(await toggle.isChecked()), 'the switch off');

  // The folder cannot be made: the reason shows, and the switch stays as the file is.
  fs.rmSync(path.dirname(entry), { recursive: true });
  fs.writeFileSync(path.dirname(entry), 'a file, not a folder');
  await flip();
  await waitToast(page, `Start at login: mkdir ${path.dirname(entry)}: not a directory`);
  await until(async () => !(await toggle.isChecked()) && !(await toggle.isDisabled()), 'the switch off again');
  fs.rmSync(path.dirname(entry));

  await flip();
  await until(() => fs.existsSync(entry), 'the entry written');
  await until(async () => await toggle.isChecked(), 'the switch on');
  await flip();
  await waitToast(page, 'Lumodesk will no longer start at login');
  assert.equal(fs.existsSync(entry), false);
  assert.equal(await toggle.isChecked(), false);
});

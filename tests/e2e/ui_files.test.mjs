// The shell and the Files tab in Chromium against the real binary: start-up, the radar and
// folder modes, filters, previews, and Quit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  closeUi, startApp, launchBrowser, openApp, screenshot, makePng, texts, until, waitText,
  MINUTE, HOUR, DAY,
} from './ui/env.mjs';

const MARKUP_NAME = '<img src=x onerror=window.__xss=1>.txt';

let app;
let ui;

before(async () => {
  app = await startApp([
    { path: 'Downloads/report.pdf', ageMs: 1 * MINUTE },
    { path: 'Downloads/photo.png', content: makePng(480, 320), ageMs: 2 * MINUTE },
    { path: 'Downloads/quickjump.links', content: 'GitHub | github.com\nWikipedia | wikipedia.org\n', ageMs: 3 * MINUTE },
    { path: 'Downloads/' + MARKUP_NAME, ageMs: 4 * MINUTE },
    { path: 'Downloads/Projects/plan.txt', ageMs: 6 * MINUTE },
    { path: 'Downloads/Projects', dir: true, ageMs: 5 * MINUTE },
    { path: 'Downloads/WhatsApp Images/beach.png', content: makePng(64, 64), ageMs: 2 * HOUR },
    { path: 'Downloads/WhatsApp Images', dir: true, ageMs: 2 * HOUR + MINUTE },
    { path: 'Downloads/song.mp3', ageMs: 30 * HOUR },
    { path: 'Downloads/archive.zip', ageMs: 10 * DAY },
    { path: 'Downloads/.secret.txt', ageMs: 1 * MINUTE },
    { path: 'Documents', dir: true },
    { path: 'Desktop', dir: true },
  ]);
  ui = await launchBrowser(app);
});

after(() => closeUi(ui, app));

const rowNames = () => texts(ui.page.locator('#listing .row .name'));

test('start-up shows the radar by bucket, Quick Jump, version and Quit', async () => {
  const { page } = ui;
  await openApp(page, app);
  await waitText(page.locator('#versionPill'), 'v1.0.8 (9)');
  assert.equal(await page.title(), 'Lumodesk - Downloads Radar & Cross-Device Drop');
  assert.equal(await page.locator('#quitBtn').getAttribute('title'), 'Stop Lumodesk background server');
  assert.equal(await page.locator('#quitBtn').textContent(), '⏻ Quit');

  assert.deepEqual(await texts(page.locator('#listing .group-head')), [
    'Just Now (< 30m) (6)', 'Today (2)', 'Yesterday (1)', 'Older (1)',
  ]);
  assert.deepEqual((await rowNames()).slice(0, 3), ['report.pdf', 'photo.png', 'quickjump.links']);

  // A name made of markup stays text.
  assert.ok((await rowNames()).includes(MARKUP_NAME));
  assert.equal(await page.evaluate(() => window.__xss), undefined);

  // The WhatsApp download carries its source badge; plain downloads carry none.
  const beach = page.locator('#listing .row', { hasText: 'beach.png' });
  assert.equal(await beach.locator('.src-badge').textContent(), 'WhatsApp');
  assert.equal(await page.locator('#listing .row', { hasText: 'report.pdf' }).locator('.src-badge').count(), 0);
  assert.match(await page.locator('#listing .row', { hasText: 'Projects' }).first().locator('.meta').textContent(), /^Folder • \d{1,2} [A-Z][a-z]{2} \d{4}, \d\d:\d\d$/);

  // Quick Jump: links from the links file and recent files, newest first, at most 14.
  await until(async () => (await page.locator('.qj-pill').count()) > 0, 'quick jump pills');
  const pills = await texts(page.locator('.qj-pill'));
  assert.ok(pills.length <= 14);
  assert.ok(pills.some((t) => t.startsWith('🔗GitHub')), pills.join(' | '));
  assert.ok(pills.some((t) => t.startsWith('⚡report.pdf')), pills.join(' | '));
  await screenshot(page, 'files-radar-list');

  // Choosing a link pill asks the server to open it in the default browser.
  await page.locator('.qj-pill', { hasText: 'GitHub' }).click();
  await until(() => app.opened('xdg-open', 'https://github.com'), 'github opened');
});

test('folder mode: root chips, opening folders and Up', async () => {
  const { page } = ui;
  await openApp(page, app);
  await page.click('#modeFolders');
  assert.deepEqual(await texts(page.locator('#rootChips .chip')),
    ['Downloads', 'Documents', 'Desktop', 'Home', 'Root (/)']);
  await waitText(page.locator('#rootChips .chip.active'), 'Downloads');
  await waitText(page.locator('#pathLabel'), app.downloads);
  assert.equal(await page.locator('#categoryChips').isVisible(), false);
  // Folders come first in a folder listing.
  await until(async () => (await rowNames())[0] === 'Projects', 'Projects first');

  await page.locator('#listing .row', { hasText: 'Projects' }).click();
  await waitText(page.locator('#pathLabel'), path.join(app.downloads, 'Projects'));
  await until(async () => JSON.stringify(await rowNames()) === '["plan.txt"]', 'plan.txt only');
  assert.equal(await page.locator('#rootChips .chip.active').count(), 0);

  await page.click('#upBtn');
  await waitText(page.locator('#pathLabel'), app.downloads);
  await page.click('#upBtn');
  await waitText(page.locator('#pathLabel'), app.home);
  await waitText(page.locator('#rootChips .chip.active'), 'Home');

  await page.locator('#rootChips .chip', { hasText: 'Documents' }).click();
  await waitText(page.locator('#pathLabel'), path.join(app.home, 'Documents'));
  await waitText(page.locator('#listing .empty'),
    'This folder is empty.');
  await screenshot(page, 'files-folders');
});

test('filters: search, category chips, source and type pickers, hidden files, reset', async () => {
  const { page } = ui;
  await openApp(page, app);
  await until(async () => (await rowNames()).length === 10, 'full radar');

  await page.fill('#fileSearch', 'SONG');
  assert.deepEqual(await rowNames(), ['song.mp3']);
  await page.fill('#fileSearch', '');

  await page.locator('#categoryChips .chip', { hasText: 'Images' }).click();
  assert.deepEqual(await rowNames(), ['photo.png', 'beach.png']);
  assert.deepEqual(await texts(page.locator('#activeFilters .chip')), ['Type: Images ✕', 'Reset All']);
  assert.ok(await page.locator('#optionsBtn.filter-on').isVisible());
  await waitText(page.locator('#qjTitle'), 'Quick Jump • Images');

  // Source picker: defaults first, then names from the radar, each once.
  await page.click('#optionsBtn');
  await screenshot(page, 'files-options-menu');
  await page.locator('#optionsMenu .menu-item', { hasText: 'Source App...' }).click();
  await waitText(page.locator('#pickerTitle'), 'Filter by Source App');
  assert.deepEqual(await texts(page.locator('#pickerList .picker-label')), [
    'All Apps (Reset)', 'Chrome', 'WhatsApp', 'WeChat', 'Telegram', 'Slack', 'Messenger', 'Browser', 'Downloads',
  ]);
  await waitText(page.locator('#pickerList .picker-row.checked .picker-label'), 'All Apps (Reset)');
  await screenshot(page, 'files-source-picker');
  await page.locator('#pickerList .picker-row', { hasText: 'WhatsApp' }).click();
  assert.deepEqual(await rowNames(), ['beach.png']);
  assert.deepEqual(await texts(page.locator('#activeFilters .chip')),
    ['App: WhatsApp ✕', 'Type: Images ✕', 'Reset All']);
  await waitText(page.locator('#qjTitle'), 'Quick Jump • App: WhatsApp • Images');

  // The filters keep applying in folder mode, where the chips are hidden.
  await page.click('#modeFolders');
  await until(async () => JSON.stringify(await rowNames()) === '[]', 'no WhatsApp images at the top');
  await page.click('#modeRadar');

  // The type picker lists all eight types; "Other" is reachable only here.
  await page.click('#optionsBtn');
  await page.locator('#optionsMenu .menu-item', { hasText: 'File Type...' }).click();
  assert.deepEqual(await texts(page.locator('#pickerList .picker-label')), [
    'All File Types', 'Documents', 'Images', 'Videos', 'Audio', 'Archives', 'Installers', 'Other',
  ]);
  await page.locator('#pickerList .picker-row', { hasText: 'Other' }).click();
  assert.equal(await page.locator('#categoryChips .chip.active').count(), 0);
  await page.locator('#activeFilters .chip', { hasText: 'App: WhatsApp' }).click();
  // Every file here has a known type; only the folders are OTHER.
  assert.deepEqual(await rowNames(), ['Projects', 'WhatsApp Images']);

  await page.locator('#activeFilters .chip', { hasText: 'Reset All' }).click();
  assert.equal(await page.locator('#activeFilters').isVisible(), false);
  await waitText(page.locator('#categoryChips .chip.active'), 'All');
  await waitText(page.locator('#qjTitle'), 'Quick Jump');
  assert.equal((await rowNames()).length, 10);

  // Hidden files come from the server only on request.
  await page.click('#optionsBtn');
  await page.locator('#optionsMenu .menu-item', { hasText: 'Show Hidden / System Files' }).click();
  await until(async () => (await rowNames()).includes('.secret.txt'), 'hidden file listed');
  assert.deepEqual(await texts(page.locator('#activeFilters .chip')), ['Hidden Files: Shown ✕', 'Reset All']);
  await page.locator('#activeFilters .chip', { hasText: 'Hidden Files' }).click();
  await until(async () => !(await rowNames()).includes('.secret.txt'), 'hidden file gone');

  // The Quick Jump view filter changes the title and the pills only.
  await page.click('#optionsBtn');
  await page.locator('#optionsMenu .menu-item', { hasText: 'Links & URLs' }).click();
  await waitText(page.locator('#qjTitle'), 'Quick Jump • Links');
  assert.ok((await texts(page.locator('.qj-pill .qj-icon'))).every((t) => t === '🔗'));
  assert.equal(await page.locator('#activeFilters').isVisible(), false);
  assert.ok(await page.locator('#optionsBtn.filter-on').isVisible());
});

test('menus open and close like drop-downs', async () => {
  const { page } = ui;
  await openApp(page, app);
  const menu = page.locator('#optionsMenu');
  await page.click('#optionsBtn');
  assert.ok(await menu.isVisible());
  await page.click('#optionsBtn');
  assert.equal(await menu.isVisible(), false);
  await page.click('#optionsBtn');
  await page.keyboard.press('Escape');
  assert.equal(await menu.isVisible(), false);
  await page.click('#optionsBtn');
  await page.click('#qjTitle');
  assert.equal(await menu.isVisible(), false);
});

test('grid view shows previews for images and icons for the rest', async () => {
  const { page } = ui;
  await openApp(page, app);
  await page.click('#viewToggle');
  await waitText(page.locator('#viewToggle'), '☰ List');
  const photo = page.locator('#listing .tile', { hasText: 'photo.png' });
  await until(async () => (await photo.locator('.preview img').count()) === 1, 'photo preview');
  assert.match(await photo.locator('.preview img').getAttribute('src'), /^data:image\/jpeg;base64,/);
  assert.equal(await page.locator('#listing .tile', { hasText: 'song.mp3' }).locator('.preview').textContent(), '🎵');
  // A folder tile has no send button.
  assert.equal(await page.locator('#listing .tile', { hasText: 'Projects' }).locator('[data-act="send"]').count(), 0);
  await screenshot(page, 'files-radar-grid');
  await page.click('#viewToggle');
  await waitText(page.locator('#viewToggle'), '🖼️ Grid');
  // The list row reuses the cached preview at once.
  assert.equal(await page.locator('#listing .row', { hasText: 'photo.png' }).locator('.thumb img').count(), 1);
});

test('tabs switch panels; the Wi-Fi Drop tab holds the About card', async () => {
  const { page } = ui;
  await openApp(page, app);
  await page.click('.tab[data-tab="sync"]');
  assert.ok(await page.locator('#panel-sync').isVisible());
  assert.equal(await page.locator('#panel-files').isVisible(), false);
  await waitText(page.locator('#aboutVersion'), 'Lumodesk Desktop • v1.0.8 (Build 9)');
  await waitText(page.locator('#aboutBuilt'), 'Built 2026-12-06');
  await screenshot(page, 'sync-tab');
  await page.click('#aboutWebsite');
  await until(() => app.opened('xdg-open', 'https://lumodesk.app'), 'website opened');
  await page.click('.tab[data-tab="files"]');
  assert.ok(await page.locator('#panel-files').isVisible());
});

test('the send dialog opens from a file with no peers listed', async () => {
  const { page } = ui;
  await openApp(page, app);
  await page.locator('#listing .row', { hasText: 'report.pdf' }).locator('[data-act="send"]').click();
  await waitText(page.locator('#sendSummary'), 'Check one or more devices to send 1 item(s) simultaneously:');
  await waitText(page.locator('#sendPeers'),
    'No peers discovered yet. Open Wi-Fi Drop tab or stage for Browser Web Drop below.');
  assert.ok(await page.locator('#sendConfirm').isDisabled());
  await waitText(page.locator('#sendConfirm'), '📡 Send (0)');
  await screenshot(page, 'dialog-send');
  await page.click('#sendCancel');
  assert.equal(await page.locator('#sendDialog').isVisible(), false);
});

test('Quit stops the server and leaves only the stopped message', async () => {
  const { page } = ui;
  await openApp(page, app);
  await page.click('#quitBtn');
  await waitText(page.locator('#sharedTitle'), 'Quit Lumodesk');
  await waitText(page.locator('#sharedMessage'), 'Stop Lumodesk and close Wi-Fi Drop?');
  assert.ok(await page.locator('#sharedOk.btn-danger').isVisible());
  await screenshot(page, 'dialog-confirm-quit');
  await page.click('#sharedCancel');
  assert.equal(await page.locator('#sharedDialog').isVisible(), false);

  await page.click('#quitBtn');
  await page.click('#sharedOk');
  await waitText(page.locator('body'), 'Lumodesk has been stopped. You may close this window.');
  await screenshot(page, 'stopped');
  // The page stays quiet: clicks and Escape find nothing to close (errors fail the file).
  await page.mouse.click(20, 20);
  await page.keyboard.press('Escape');
  const { code } = await app.exited;
  assert.equal(code, 0);
});

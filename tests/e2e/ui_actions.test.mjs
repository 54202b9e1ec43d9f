// Acting on files in Chromium against the real binary: selection and the batch bar, the context
// menu, rename, new folder, delete, and the move dialog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  closeUi, startApp, launchBrowser, openApp, screenshot, texts, until, waitText, waitToast, MINUTE, DAY,
} from './ui/env.mjs';

let app;
let ui;

before(async () => {
  app = await startApp([
    { path: 'Downloads/a.txt', ageMs: 1 * MINUTE },
    { path: 'Downloads/b.txt', ageMs: 2 * MINUTE },
    { path: 'Downloads/c.txt', ageMs: 3 * MINUTE },
    { path: 'Downloads/d.txt', ageMs: 4 * MINUTE },
    { path: 'Downloads/e.pdf', ageMs: 5 * MINUTE },
    { path: 'Downloads/data', dir: true, ageMs: 6 * MINUTE }, // protected by its name
    { path: 'Downloads/Projects/notes.md', ageMs: 8 * MINUTE },
    { path: 'Downloads/Projects', dir: true, ageMs: 7 * MINUTE },
    { path: 'Downloads/quickjump.links', content: 'github.com\n', ageMs: 20 * DAY },
  ]);
  ui = await launchBrowser(app);
});

after(() => closeUi(ui, app));

const rowNames = () => texts(ui.page.locator('#listing .row .name'));
const row = (name) => ui.page.locator('#listing .row', { has: ui.page.locator('.name', { hasText: new RegExp('^' + name.replace('.', '\\.') + '$') }) });
const dl = (...parts) => path.join(app.downloads, ...parts);

async function load() {
  await openApp(ui.page, app);
  // d.txt stays in Downloads through every test below.
  await until(async () => (await rowNames()).includes('d.txt'), 'listing');
}

async function selected() {
  const names = [];
  for (const r of await ui.page.locator('#listing .row.selected .name').all()) names.push((await r.textContent()).trim());
  return names;
}

test('selection: select mode, Ctrl and Shift ranges never remove, All and Deselect', async () => {
  const { page } = ui;
  await load();
  assert.equal(await page.locator('#batchBar').isVisible(), false);

  // Ctrl-click selects without select mode and turns it on.
  await row('a.txt').click({ modifiers: ['Control'] });
  await waitText(page.locator('#batchCount'), '1 selected');
  assert.equal(await row('a.txt').locator('.tick.on').count(), 1);

  // Shift extends from the anchor (a) to d; shift inside the range removes nothing.
  await row('d.txt').click({ modifiers: ['Shift'] });
  assert.deepEqual(await selected(), ['a.txt', 'b.txt', 'c.txt', 'd.txt']);
  await row('b.txt').click({ modifiers: ['Shift'] });
  assert.deepEqual(await selected(), ['a.txt', 'b.txt', 'c.txt', 'd.txt']);
  // A plain click in select mode toggles and moves the anchor.
  await row('b.txt').click();
  assert.deepEqual(await selected(), ['a.txt', 'c.txt', 'd.txt']);
  await row('e.pdf').click({ modifiers: ['Shift'] });
  assert.deepEqual(await selected(), ['a.txt', 'b.txt', 'c.txt', 'd.txt', 'e.pdf']);
  await waitText(page.locator('#batchCount'), '5 selected');
  await page.click('#batchActions');
  await screenshot(page, 'files-batch-menu');
  await page.keyboard.press('Escape');

  // Items hidden by a filter stay selected and counted; All adds only the visible ones.
  await page.fill('#fileSearch', 'Projects');
  await waitText(page.locator('#batchCount'), '5 selected');
  await waitText(page.locator('#batchAll'), 'All');
  await page.click('#batchAll');
  await waitText(page.locator('#batchCount'), '6 selected');

  // "✕" leaves select mode and clears everything.
  await page.click('#batchClose');
  assert.equal(await page.locator('#batchBar').isVisible(), false);

  // All compares the whole selection's size with the visible count: one selected item and one
  // visible (other) item read as "Deselect", which clears the hidden selection.
  await page.fill('#fileSearch', '');
  await row('a.txt').click({ modifiers: ['Meta'] });
  await waitText(page.locator('#batchCount'), '1 selected');
  await page.fill('#fileSearch', 'b.txt');
  await waitText(page.locator('#batchAll'), 'Deselect');
  await page.click('#batchAll');
  await waitText(page.locator('#batchCount'), '0 selected');
  await page.fill('#fileSearch', '');

  // Turning select mode off clears the selection; on again starts empty.
  await row('c.txt').click();
  assert.equal(await selected().then((s) => s.length), 1);
  await page.click('#selectBtn');
  assert.equal(await page.locator('#batchBar').isVisible(), false);
  await page.click('#selectBtn');
  await waitText(page.locator('#batchCount'), '0 selected');
  assert.equal(await page.locator('#listing .row .tick').count(), await page.locator('#listing .row').count());
  await page.click('#selectBtn');
});

test('context menu entries depend on the kind of item', async () => {
  const { page } = ui;
  await load();
  // Every node of the menu in order, dividers as "—", so that stray text shows up too.
  const entries = () => page.locator('#contextMenu').evaluate((m) => [...m.childNodes].map((n) =>
    (n.nodeType === 1 && n.classList.contains('menu-divider') ? '—' : n.textContent.trim())));
  const common = ['—', '🔍 Show in Files', '📋 Copy Full Path', '✎ Rename', '📦 Move to Folder...'];

  await row('b.txt').click({ button: 'right' });
  assert.deepEqual(await entries(), [
    '☑ Select', '📄 Open File', '📡 Send via Wi-Fi Drop', '🌐 Stage for Browser Web Drop',
    ...common, '—', '🗑 Delete',
  ]);
  await screenshot(page, 'files-context-menu');
  const box = await page.locator('#contextMenu').boundingBox();
  assert.ok(box.x + box.width <= 1040 - 8 && box.y + box.height <= 740 - 8, JSON.stringify(box));

  await page.locator('#contextMenu .menu-item', { hasText: 'Open File' }).click();
  assert.equal(await page.locator('#contextMenu').isVisible(), false);
  await until(() => app.opened('xdg-open', dl('b.txt')), 'file opened');

  await row('Projects').locator('[data-act="more"]').click();
  assert.deepEqual(await entries(), ['☑ Select', '📂 Open Folder', ...common, '—', '🗑 Delete']);
  assert.equal(await row('Projects').locator('[data-act="send"]').count(), 0);
  await page.locator('#contextMenu .menu-item', { hasText: 'Show in Files' }).click();
  await until(() => app.opened('xdg-open', dl('Projects')), 'folder revealed');

  // A protected folder has no delete entry.
  await row('data').click({ button: 'right' });
  assert.deepEqual(await entries(), ['☑ Select', '📂 Open Folder', ...common]);

  // Select from the menu turns select mode on; the entry then reads Deselect.
  await page.locator('#contextMenu .menu-item', { hasText: 'Select' }).click();
  await waitText(page.locator('#batchCount'), '1 selected');
  await row('data').click({ button: 'right' });
  assert.equal((await entries())[0], '☐ Deselect');
  await page.locator('#contextMenu .menu-item', { hasText: 'Deselect' }).click();
  await waitText(page.locator('#batchCount'), '0 selected');
  await page.click('#batchClose');

  // From the keyboard: Enter on "⋮" puts the focus on the first entry, and Escape gives it back
  // to the button, so the menu does not strand the focus at the end of the page.
  const more = row('d.txt').locator('[data-act="more"]');
  await more.focus();
  await page.keyboard.press('Enter');
  assert.ok(await page.locator('#contextMenu').isVisible());
  assert.equal(await page.evaluate(() => document.activeElement.textContent), '☑ Select');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#contextMenu').isVisible(), false);
  assert.ok(await more.evaluate((b) => b === document.activeElement));
});

test('rename, new folder and delete flows report through toasts', async () => {
  const { page } = ui;
  await load();

  await row('b.txt').click({ button: 'right' });
  await page.locator('#contextMenu .menu-item', { hasText: 'Rename' }).click();
  await waitText(page.locator('#sharedMessage'), 'Enter a new name for "b.txt":');
  await until(() => page.evaluate(() => document.activeElement.id === 'sharedInput'), 'input focus');
  assert.equal(await page.inputValue('#sharedInput'), 'b.txt');
  await screenshot(page, 'dialog-input-rename');
  await page.fill('#sharedInput', '  b2.txt ');
  await page.keyboard.press('Enter');
  await waitToast(page, 'Renamed successfully');
  await until(async () => (await rowNames()).includes('b2.txt'), 'renamed row');
  assert.ok(fs.existsSync(dl('b2.txt')) && !fs.existsSync(dl('b.txt')));

  // Escape cancels; nothing is renamed.
  await row('c.txt').click({ button: 'right' });
  await page.locator('#contextMenu .menu-item', { hasText: 'Rename' }).click();
  await page.fill('#sharedInput', 'never.txt');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#sharedDialog').isVisible(), false);
  assert.ok(fs.existsSync(dl('c.txt')));

  // A refused request shows the server's own text.
  await row('c.txt').click({ button: 'right' });
  await page.locator('#contextMenu .menu-item', { hasText: 'Rename' }).click();
  await page.fill('#sharedInput', 'd.txt');
  await page.click('#sharedOk');
  await waitToast(page, 'Rename failed: a file or folder with that name already exists');

  await page.click('#newFolderBtn');
  await waitText(page.locator('#sharedTitle'), 'New Folder');
  assert.equal(await page.inputValue('#sharedInput'), 'New Folder');
  await page.fill('#sharedInput', 'Made Here');
  await page.click('#sharedOk');
  await waitToast(page, 'Folder created');
  assert.ok(fs.statSync(dl('Made Here')).isDirectory());
  await page.click('#newFolderBtn');
  await page.fill('#sharedInput', 'Made Here');
  await page.click('#sharedOk');
  await waitToast(page, 'Failed: folder already exists');

  await row('e.pdf').click({ button: 'right' });
  await page.locator('#contextMenu .menu-item', { hasText: 'Delete' }).click();
  await waitText(page.locator('#sharedMessage'), 'Permanently delete "e.pdf"?');
  await page.click('#sharedOk');
  await waitToast(page, 'Deleted e.pdf');
  assert.ok(!fs.existsSync(dl('e.pdf')));
  await until(async () => !(await rowNames()).includes('e.pdf'), 'row gone');
});

test('batch delete counts a protected item as a failure', async () => {
  const { page } = ui;
  await load();
  await row('a.txt').click({ modifiers: ['Control'] });
  await row('data').click({ modifiers: ['Control'] });
  await page.click('#batchActions');
  await page.locator('#batchMenu .menu-item', { hasText: 'Delete Selected' }).click();
  await waitText(page.locator('#sharedMessage'), 'Permanently delete 2 selected item(s)?');
  await page.click('#sharedOk');
  await waitToast(page, 'Deleted 1 item(s)');
  assert.ok(!fs.existsSync(dl('a.txt')));
  assert.ok(fs.existsSync(dl('data')));
  assert.equal(await page.locator('#batchBar').isVisible(), false);
});

test('move dialog: hides moved folders, creates and enters a subfolder, moves there', async () => {
  const { page } = ui;
  await load();
  await row('Projects').click({ modifiers: ['Control'] });
  await row('c.txt').click({ modifiers: ['Control'] });
  await page.click('#batchActions');
  await page.locator('#batchMenu .menu-item', { hasText: 'Move to Folder...' }).click();

  await waitText(page.locator('#moveSummary'), 'Choose destination folder for 2 selected items');
  await waitText(page.locator('#movePath'), app.downloads);
  await waitText(page.locator('#moveConfirm'), '📦 Move to "Downloads"');
  await waitText(page.locator('#moveRoots .chip.active'), 'Downloads');
  await until(async () => (await page.locator('#moveList .folder-row').count()) > 0, 'folders');
  const folders = await texts(page.locator('#moveList .folder-row .name'));
  assert.ok(!folders.includes('Projects'), folders.join(','));
  assert.ok(folders.includes('data') && folders.includes('Made Here'), folders.join(','));

  await page.fill('#moveFilter', 'zzz');
  await waitText(page.locator('#moveList'), 'No subfolders match your filter.');
  await page.fill('#moveFilter', '');
  await screenshot(page, 'dialog-move');

  await page.click('#moveNewFolder');
  await waitText(page.locator('#sharedMessage'), 'Create a new folder inside "Downloads":');
  await page.fill('#sharedInput', 'Archive 2026');
  await page.click('#sharedOk');
  await waitToast(page, 'Created "Archive 2026"');
  await waitText(page.locator('#movePath'), dl('Archive 2026'));
  await waitText(page.locator('#moveConfirm'), '📦 Move to "Archive 2026"');
  await waitText(page.locator('#moveList'),
    'No subfolders here — click "Move" below to place files in this folder, or "+ New Folder" above.');

  await page.click('#moveConfirm');
  await waitToast(page, 'Moved 2 item(s) to "Archive 2026"');
  assert.equal(await page.locator('#moveDialog').isVisible(), false);
  assert.ok(fs.existsSync(dl('Archive 2026', 'Projects', 'notes.md')));
  assert.ok(fs.existsSync(dl('Archive 2026', 'c.txt')));
  assert.equal(await page.locator('#batchBar').isVisible(), false);

  // Moving an item into the folder that holds it moves nothing.
  await row('d.txt').click({ button: 'right' });
  await page.locator('#contextMenu .menu-item', { hasText: 'Move to Folder...' }).click();
  await waitText(page.locator('#moveSummary'), 'Choose destination folder for "d.txt"');
  await page.click('#moveConfirm');
  await waitToast(page, 'Selected item(s) are already in that folder');
  assert.ok(fs.existsSync(dl('d.txt')));

  // Up climbs to the home folder; Cancel closes.
  const openForD = async () => {
    await row('d.txt').click({ button: 'right' });
    await page.locator('#contextMenu .menu-item', { hasText: 'Move to Folder...' }).click();
  };
  await openForD();
  await page.click('#moveUp');
  await waitText(page.locator('#movePath'), app.home);
  await waitText(page.locator('#moveRoots .chip.active'), 'Home');
  await page.click('#moveCancel');
  assert.equal(await page.locator('#moveDialog').isVisible(), false);

  // A click on the backdrop closes, but not a drag that began in the filter field and was
  // released over the backdrop.
  await openForD();
  const field = await page.locator('#moveFilter').boundingBox();
  await page.mouse.move(field.x + 10, field.y + field.height / 2);
  await page.mouse.down();
  await page.mouse.move(5, 5);
  await page.mouse.up();
  assert.ok(await page.locator('#moveDialog').isVisible());
  await page.mouse.click(5, 5);
  assert.equal(await page.locator('#moveDialog').isVisible(), false);
});

test('a click while the other mode\'s listing is on its way acts on the row that was clicked', async () => {
  const { page } = ui;
  await load();
  let release;
  const held = new Promise((r) => { release = r; });
  const hold = async (route) => {
    await held;
    await route.continue();
  };
  await page.route('**/api/dir?*', hold);
  try {
    await page.click('#modeFolders');
    // The radar rows stay until the folder listing arrives; Ctrl-click selects the one clicked.
    await row('d.txt').click({ modifiers: ['Control'] });
    await waitText(page.locator('#batchCount'), '1 selected');
    assert.deepEqual(await selected(), ['d.txt']);
  } finally {
    release();
  }
  await waitText(page.locator('#pathLabel'), app.downloads);
  await until(async () => JSON.stringify(await selected()) === '["d.txt"]', 'd.txt selected in the folder');
  await page.unroute('**/api/dir?*', hold);
  await page.click('#batchClose');
  await page.click('#modeRadar');
});

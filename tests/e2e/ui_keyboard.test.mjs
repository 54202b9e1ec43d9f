// The page from the keyboard and for screen readers, in Chromium against the real binary with
// the Wi-Fi Drop stand-in: every dialog takes the focus when it opens, keeps Tab inside, closes
// with Escape and gives the focus back to what opened it; dialogs stacked on dialogs hand the
// keyboard down in order; and axe finds nothing serious on any tab, with no dialog and with each.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { closeUi, startApp, launchBrowser, openApp, until, waitText, MINUTE } from './ui/env.mjs';
import { HOTSPOT_IP, incomingRecord, installFakeSync, peerRecord, wifiPayload } from './ui/fake_sync.mjs';

const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

let app;
let ui;
let fake = null;

before(async () => {
  app = await startApp([
    { path: 'Downloads/report.pdf', ageMs: 1 * MINUTE },
    { path: 'Downloads/notes.txt', ageMs: 2 * MINUTE },
    { path: 'Downloads/Trip', dir: true, ageMs: 3 * MINUTE },
    { path: 'Documents', dir: true },
  ]);
  ui = await launchBrowser(app);
});

afterEach(async () => {
  await fake?.remove();
  fake = null;
});

after(() => closeUi(ui, app));

const $ = (sel) => ui.page.locator(sel);
const PIXEL = peerRecord({ host: '192.168.1.31', name: 'Pixel 7', platform: 'ANDROID' });
const PHONE_WEB = peerRecord({ host: '192.168.1.40', id: '192.168.1.40:web', name: 'Android (Web)', platform: 'ANDROID' });
const HOSTING = {
  isHosting: true, isInterfaceUp: true, ssid: 'Studio Net', password: 'p4ss', hotspotIp: HOTSPOT_IP,
  qrCodePayload: wifiPayload('Studio Net', 'p4ss'),
};

async function open() {
  fake = await installFakeSync(ui.page, { peers: [PIXEL, PHONE_WEB], hotspot: HOSTING });
  await openApp(ui.page, app);
  await waitText($('#deviceStatus'), 'Studio • 10.42.0.1:8922');
  await $('#listing .row').first().waitFor();
}

// Switching to the Files tab reloads its listing, which replaces the rows: wait until the new
// ones are drawn, so that a control focused next is not swapped away under the focus.
async function tab(name) {
  const listed = name === 'files'
    ? ui.page.waitForResponse((r) => /\/api\/(recent-downloads|dir)\b/.test(r.url())) : null;
  await ui.page.click(`.tab[data-tab="${name}"]`);
  await $(`#panel-${name}.active`).waitFor();
  if (listed) {
    await listed;
    await ui.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  }
}

const row = (name) => $('#listing .row').filter({ has: ui.page.locator('.name', { hasText: name }) });

// Focuses a control and presses Enter on it, as a keyboard user opens things.
async function press(locator) {
  await locator.focus();
  await ui.page.keyboard.press('Enter');
}

// Opens the file's "⋮" menu from the keyboard and picks an entry; the menu gives the focus back
// to "⋮" as it closes, so "⋮" is what opened the dialog.
async function fromFileMenu(name, entry) {
  const more = row(name).locator('[data-act="more"]');
  await press(more);
  await press($('#contextMenu .menu-item').filter({ hasText: entry }));
  return more;
}

// Where the focus is: inside the dialog, and a name for the element.
function focusIn(modal) {
  return ui.page.evaluate((sel) => {
    const a = document.activeElement;
    return {
      inside: !!a && document.querySelector(sel).contains(a),
      at: [...document.querySelectorAll('*')].indexOf(a),
      key: a ? a.id || a.getAttribute('aria-label') || a.textContent.trim().slice(0, 40) || a.className : '',
    };
  }, modal);
}

// The controls of the dialog that Tab can reach: enabled and shown.
function controls(modal) {
  return ui.page.evaluate((sel) => [...document.querySelector(sel).querySelectorAll(
    'button, input, textarea, select, a[href], [tabindex]:not([tabindex="-1"])')]
    .filter((n) => !n.disabled && n.getClientRects().length > 0).length, modal);
}

async function settledControls(modal) {
  let last = await controls(modal);
  for (;;) {
    await new Promise((r) => setTimeout(r, 250));
    const now = await controls(modal);
    if (now === last) return now;
    last = now;
  }
}

// [name, tab, open (returns the control that opened it), the dialog, the control that takes the
//  focus (null: the dialog's box), a check after Escape]
const DIALOGS = [
  ['send', 'files', () => press(row('report.pdf').locator('[data-act="send"]'))
    .then(() => row('report.pdf').locator('[data-act="send"]')), '#sendDialog', null],
  ['move', 'files', () => fromFileMenu('report.pdf', 'Move to Folder'), '#moveDialog', '#moveFilter'],
  ['rename', 'files', () => fromFileMenu('report.pdf', 'Rename'), '#sharedDialog', '#sharedInput',
    async () => assert.ok(fs.existsSync(path.join(app.downloads, 'report.pdf')), 'not renamed')],
  ['delete', 'files', () => fromFileMenu('notes.txt', 'Delete'), '#sharedDialog', null,
    async () => assert.ok(fs.existsSync(path.join(app.downloads, 'notes.txt')), 'not deleted')],
  ['new folder', 'files', () => press($('#newFolderBtn')).then(() => $('#newFolderBtn')), '#sharedDialog',
    '#sharedInput', async () => assert.ok(!fs.existsSync(path.join(app.downloads, 'New Folder')), 'none made')],
  ['source picker', 'files', async () => {
    await press($('#optionsBtn'));
    await press($('#optionsMenu .menu-item').filter({ hasText: 'Source App...' }));
    return $('#optionsBtn');
  }, '#pickerDialog', null],
  ['note editor', 'notes', () => press($('#newNoteBtn')).then(() => $('#newNoteBtn')), '#noteDialog', '#noteTitle'],
  ['prompt', 'notes', () => press($('#compileBtn')).then(() => $('#compileBtn')), '#promptDialog', null],
  ['file picker', 'sync', async () => {
    const send = $('#peerList .peer-row').filter({ hasText: 'Pixel 7' }).getByRole('button', { name: 'Send', exact: true });
    await press(send);
    // Its listing arrives after it opens: the notes folder saved before the table is in it.
    await $('#filePicker').getByText('LumoMemos').first().waitFor();
    return send;
  }, '#filePicker', '#pickSearch'],
  ['enlarged QR', 'sync', () => press($('#hotspotEnlarge')).then(() => $('#hotspotEnlarge')), '#hotspotQrDialog', null],
  ['incoming', 'sync', async () => {
    await $('#peersRefresh').focus();
    fake.incoming = incomingRecord({ id: 'req-k' });
    return $('#peersRefresh');
  }, '#incomingDialog', null, async () => {
    // Put aside, not answered: the top bar still offers it.
    assert.equal(fake.posted('accept').length + fake.posted('decline').length, 0);
    assert.ok(await $('#incomingReopen').isVisible());
    fake.incoming = null;
    await $('#incomingReopen').waitFor({ state: 'hidden' });
  }],
];

async function saveNote() {
  // The prompt needs a note to compile.
  const reply = await ui.page.evaluate(() => fetch('/api/notes', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ id: '', title: 'Harbour', content: 'The boats at dawn #sea', tags: ['sea'],
      colorHex: '#25282A', isPinned: false }),
  }).then((r) => r.status));
  assert.equal(reply, 200);
}

test('every dialog takes the focus, keeps Tab inside, closes with Escape and gives the focus back', async () => {
  const { page } = ui;
  await open();
  await saveNote();
  for (const [name, tabName, openIt, modal, initial, afterEscape] of DIALOGS) {
    await tab(tabName);
    const opener = await openIt();
    await $(modal).waitFor({ state: 'visible' });
    // The dialog is drawn before it takes the focus; the focus is on its box or its first field.
    await until(async () => (await focusIn(modal)).inside, name + ': focus inside');
    const want = initial ?? `${modal} .dialog`;
    assert.ok(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), want),
      name + ': focus on ' + want + ', not ' + (await focusIn(modal)).key);

    // Tab and Shift+Tab go round every control of the dialog and never leave it. A dialog may
    // still be filling itself in (the file picker's listing arrives after it opens): counted
    // once the count holds still.
    const n = await settledControls(modal);
    assert.ok(n > 0, name + ': has controls');
    for (const key of ['Tab', 'Shift+Tab']) {
      const seen = new Map();
      for (let i = 0; i < n + 2; i++) {
        await page.keyboard.press(key);
        const f = await focusIn(modal);
        assert.ok(f.inside, `${name}: ${key} #${i + 1} left the dialog for ${f.key}`);
        seen.set(f.at, f.key);
      }
      assert.equal(seen.size, n, `${name}: ${key} reaches each of the ${n} controls: ${[...seen.values()].join(' | ')}`);
    }

    await page.keyboard.press('Escape');
    await $(modal).waitFor({ state: 'hidden' });
    assert.ok(await opener.evaluate((el) => el === document.activeElement),
      name + ': focus back on the opener, not ' + (await focusIn('body')).key);
    if (afterEscape) await afterEscape();
  }
  // Escape never answered a request nor changed a file; nothing was sent.
  assert.deepEqual(fake.posted('send'), []);
});

test('stacked dialogs: Escape closes the top one only and the focus goes back down in order', async () => {
  const { page } = ui;
  await open();
  const more = await fromFileMenu('report.pdf', 'Move to Folder');
  await $('#moveDialog').waitFor({ state: 'visible' });
  await press($('#moveNewFolder'));
  await $('#sharedDialog').waitFor({ state: 'visible' });
  await until(async () => (await focusIn('#sharedDialog')).inside, 'input dialog has the focus');
  // Tab stays in the top dialog, not the one below it.
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press('Tab');
    assert.ok((await focusIn('#sharedDialog')).inside, 'Tab stayed in the input dialog');
  }
  await page.keyboard.press('Escape');
  await $('#sharedDialog').waitFor({ state: 'hidden' });
  assert.ok(await $('#moveDialog').isVisible(), 'the move dialog stays');
  assert.ok(await $('#moveNewFolder').evaluate((el) => el === document.activeElement), 'focus on "+ New Folder"');

  // A request arriving meanwhile opens above the move dialog; putting it aside hands the keyboard
  // back to the move dialog.
  fake.incoming = incomingRecord({ id: 'req-s' });
  await $('#incomingDialog').waitFor({ state: 'visible' });
  await until(async () => (await focusIn('#incomingDialog')).inside, 'the request has the focus');
  await page.keyboard.press('Escape');
  await $('#incomingDialog').waitFor({ state: 'hidden' });
  assert.ok(await $('#moveDialog').isVisible());
  assert.ok((await focusIn('#moveDialog')).inside, 'focus back in the move dialog');
  await page.keyboard.press('Escape');
  await $('#moveDialog').waitFor({ state: 'hidden' });
  assert.ok(await more.evaluate((el) => el === document.activeElement), 'focus back on "⋮"');
  assert.equal(fake.posted('accept').length + fake.posted('decline').length, 0);
});

test('Escape in the note editor asks before it throws typed text away', async () => {
  const { page } = ui;
  await open();
  await tab('notes');
  await press($('#newNoteBtn'));
  await $('#noteDialog').waitFor({ state: 'visible' });
  await page.keyboard.type('A letter to keep');
  await page.keyboard.press('Escape');
  await waitText($('#sharedTitle'), 'Discard Changes');
  // Escape on the question keeps the editor and the text.
  await page.keyboard.press('Escape');
  await $('#sharedDialog').waitFor({ state: 'hidden' });
  assert.ok(await $('#noteDialog').isVisible());
  assert.equal(await $('#noteTitle').inputValue(), 'A letter to keep');
  assert.ok((await focusIn('#noteDialog')).inside, 'focus back in the editor');
  // Saying so throws it away.
  await page.keyboard.press('Escape');
  await page.click('#sharedOk');
  await $('#noteDialog').waitFor({ state: 'hidden' });
  assert.ok(await $('#newNoteBtn').evaluate((el) => el === document.activeElement));
});

// The violations of impact serious or critical on the page as it is now.
async function axeFindings() {
  return ui.page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => v.id + ': ' + v.nodes.slice(0, 4).map((n) => n.target.join(' ')).join(', '));
  });
}

test('axe finds nothing serious on any tab, with no dialog open and with each', async () => {
  const { page } = ui;
  await open();
  await saveNote();
  // Evaluated through the debugging protocol, which the page's policy does not govern; the
  // policy served stays as it is (an inline script would be a violation and fail the test).
  await page.evaluate(AXE);
  const findings = [];
  const check = async (where) => {
    for (const f of await axeFindings()) findings.push(where + ' — ' + f);
  };
  for (const t of ['files', 'notes', 'sync']) {
    await tab(t);
    await check(t);
  }
  for (const [name, tabName, openIt, modal] of DIALOGS) {
    await tab(tabName);
    await openIt();
    await $(modal).waitFor({ state: 'visible' });
    // The tab behind the dialog changes under it, as a click on a tab button would.
    for (const t of ['files', 'notes', 'sync']) {
      await page.evaluate((n) => document.querySelector(`.tab[data-tab="${n}"]`).click(), t);
      await $(`#panel-${t}.active`).waitFor();
      await check(t + ' + ' + name);
    }
    await page.keyboard.press('Escape');
    await $(modal).waitFor({ state: 'hidden' });
    if (name === 'incoming') fake.incoming = null;
  }
  // The drop-down and floating menus, opened over the Files tab.
  await tab('files');
  const MENUS = [
    ['options menu', () => page.click('#optionsBtn'), '#optionsMenu'],
    ['file menu', () => row('report.pdf').locator('[data-act="more"]').click(), '#contextMenu'],
    ['batch menu', async () => {
      await page.click('#selectBtn');
      await page.click('#batchActions');
    }, '#batchMenu'],
  ];
  for (const [name, openIt, menu] of MENUS) {
    await openIt();
    await $(menu).waitFor({ state: 'visible' });
    await check('files + ' + name);
    await page.keyboard.press('Escape');
    await $(menu).waitFor({ state: 'hidden' });
  }
  assert.deepEqual(findings, []);
});

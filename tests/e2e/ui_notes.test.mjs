// The Notes tab in Chromium against the real binary: editor, colours, pins, tags, search,
// deletion and the compiled prompt.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  closeUi, startApp, launchBrowser, openApp, screenshot, texts, until, waitText, waitToast,
} from './ui/env.mjs';

let app;
let ui;

before(async () => {
  app = await startApp([{ path: 'Downloads/quickjump.links', content: 'github.com\n' }]);
  ui = await launchBrowser(app);
  await ui.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.url });
});

after(() => closeUi(ui, app));

const notesDir = () => path.join(app.downloads, 'LumoMemos');
const noteFiles = () => (fs.existsSync(notesDir()) ? fs.readdirSync(notesDir()) : []);
const cardTitles = () => texts(ui.page.locator('#noteGrid .note-title'));

async function openNotes() {
  await openApp(ui.page, app);
  await ui.page.click('.tab[data-tab="notes"]');
  await ui.page.locator('#noteGrid > *').first().waitFor();
}

async function writeNote({ title, content, tags, color }) {
  const { page } = ui;
  await page.fill('#noteTitle', title);
  await page.fill('#noteContent', content);
  await page.fill('#noteTagsInput', tags);
  if (color) await page.locator(`#notePalette .color-dot[title="${color}"]`).click();
  await page.click('#noteSave');
  await waitToast(page, 'Note saved');
}

test('notes: create, edit colour, tags, search, pin, prompt and delete', async () => {
  const { page } = ui;
  await openNotes();
  await waitText(page.locator('#noteGrid'), 'No story notes yet. Click "+ New Note" to start capturing memories.');

  // An empty editor saves nothing.
  await page.click('#newNoteBtn');
  await waitText(page.locator('#noteEditorTitle'), 'New Story Note');
  assert.equal(await page.locator('#noteDelete').isVisible(), false);
  await page.click('#noteSave');
  assert.equal(await page.locator('#noteDialog').isVisible(), false);
  assert.deepEqual(noteFiles(), []);

  await page.click('#newNoteBtn');
  await writeNote({ title: "Grandpa's bakery", content: 'Opened in 1962 <b>#family</b>', tags: '#history, childhood, , #family' });
  await until(async () => (await cardTitles()).includes("Grandpa's bakery"), 'first card');
  assert.equal(noteFiles().length, 1);
  const text = fs.readFileSync(path.join(notesDir(), noteFiles()[0]), 'utf8');
  assert.match(text, /^tags: history, childhood, family$/m);
  // Markup in a note is shown as text.
  await waitText(page.locator('#noteGrid .note-content'), 'Opened in 1962 <b>#family</b>');

  // Editing: the fields come back, a palette colour is chosen and kept.
  await page.locator('#noteGrid .note-card').first().click();
  await waitText(page.locator('#noteEditorTitle'), 'Edit Note');
  assert.equal(await page.inputValue('#noteTagsInput'), 'history, childhood, family');
  await waitText(page.locator('#notePalette .color-dot.active'), '');
  assert.equal(await page.locator('#notePalette .color-dot.active').getAttribute('title'), '#25282A');
  await page.locator('#notePalette .color-dot[title="#1E3A2B"]').click();
  assert.equal(await page.locator('#notePalette .color-dot.active').getAttribute('title'), '#1E3A2B');
  await screenshot(page, 'dialog-note-editor');
  await page.click('#noteSave');
  await waitToast(page, 'Note saved');
  await until(async () => (await page.locator('#noteGrid .note-card').first().evaluate((e) => e.style.backgroundColor)) === 'rgb(30, 58, 43)', 'card colour');
  assert.equal(noteFiles().length, 1, 'an edit rewrites the same file');

  await page.click('#newNoteBtn');
  await writeNote({ title: 'Wedding', content: 'Rain all morning, sun by noon.', tags: 'Travel', color: '#36234D' });
  await until(async () => (await cardTitles()).length === 2, 'two cards');

  // Tags sort by character code, upper case first.
  assert.deepEqual(await texts(page.locator('#noteTags .chip')), ['#Travel', '#childhood', '#family', '#history']);

  // The search matches tags too, not only titles and content.
  await page.fill('#noteSearch', 'HIST');
  assert.deepEqual(await cardTitles(), ["Grandpa's bakery"]);
  await page.fill('#noteSearch', '');

  // A chosen tag filters the cards, and the prompt takes it as topic while covering all notes.
  await page.locator('#noteTags .chip', { hasText: '#Travel' }).click();
  assert.deepEqual(await cardTitles(), ['Wedding']);
  await screenshot(page, 'notes-tab');
  await page.click('#compileBtn');
  await page.locator('#promptDialog').waitFor({ state: 'visible' });
  await waitText(page.locator('#promptTitle'), '✨ Compiled Gemini Biography Prompt');
  const prompt = await page.inputValue('#promptText');
  assert.match(prompt, /^## Focus Theme \/ Chapter: Travel$/m);
  assert.match(prompt, /^Total Memories \/ Highlights: 2$/m);
  await screenshot(page, 'dialog-prompt');
  await page.click('#promptCopy');
  await waitToast(page, 'Prompt copied to clipboard!');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), prompt);
  await page.click('#promptClose');
  await page.locator('#noteTags .chip', { hasText: '#Travel' }).click();
  assert.equal((await cardTitles()).length, 2);

  // Pinning moves the note first and marks it, without opening the editor.
  await page.locator('#noteGrid .note-card', { hasText: 'Wedding' }).locator('.pin').click();
  await until(async () => (await cardTitles())[0] === '📌 Wedding', 'pinned first');
  assert.equal(await page.locator('#noteDialog').isVisible(), false);
  await waitText(page.locator('#noteGrid .note-card').first().locator('.pin'), '★');

  // Deleting asks first, then removes the file.
  await page.locator('#noteGrid .note-card', { hasText: 'bakery' }).click();
  await page.click('#noteDelete');
  await waitText(page.locator('#sharedMessage'), 'Delete "Grandpa\'s bakery"?');
  await page.click('#sharedOk');
  await until(async () => JSON.stringify(await cardTitles()) === '["📌 Wedding"]', 'one card left');
  assert.equal(noteFiles().length, 1);
  assert.equal(await page.locator('#noteDialog').isVisible(), false);

  await page.locator('#noteGrid .note-card').first().click();
  await page.click('#noteDelete');
  await page.click('#sharedOk');
  await waitText(page.locator('#noteGrid'), 'No story notes yet. Click "+ New Note" to start capturing memories.');

  // With no notes the server refuses the prompt, and its text is shown as is.
  await page.click('#compileBtn');
  await waitToast(page, 'no notes selected');
  assert.equal(await page.locator('#promptDialog').isVisible(), false);
});

test('a hand-edited colour that is not a colour shows the default and loads nothing', async () => {
  const { page } = ui;
  fs.mkdirSync(notesDir(), { recursive: true });
  fs.writeFileSync(path.join(notesDir(), 'note_hand.md'),
    '---\ntitle: Hand made\ntags: \ncolor: url(/probe.png)\npinned: false\nupdated: 1700000000000\n---\n\nWritten in an editor.\n');
  await openNotes();
  const card = page.locator('#noteGrid .note-card', { hasText: 'Hand made' });
  const look = await card.evaluate((e) => {
    const cs = getComputedStyle(e);
    return [cs.backgroundColor, cs.backgroundImage];
  });
  assert.deepEqual(look, ['rgb(37, 40, 42)', 'none']);
});

// WCAG contrast of two opaque [r, g, b] colours.
function contrast(a, b) {
  const lum = (c) => {
    const [r, g, bl] = c.map((v) => {
      const s = v / 255;
      return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// A computed CSS colour painted over an opaque backdrop.
function over(css, backdrop) {
  const m = /^rgba?\(([\d.]+), ([\d.]+), ([\d.]+)(?:, ([\d.]+))?\)$/.exec(css);
  assert.ok(m, 'not an rgb() colour: ' + css);
  const alpha = m[4] === undefined ? 1 : Number(m[4]);
  return [1, 2, 3].map((i, k) => Number(m[i]) * alpha + backdrop[k] * (1 - alpha));
}

test('note text stays readable on any colour a hand-edited note carries', async () => {
  const { page } = ui;
  // Colour in the file, and whether the text should come out dark. The palette's colours keep
  // the light text they always had.
  const cases = [
    ['#fde68a', true],
    ['#FFFFFF', true],
    ['gold', true],
    ['hsl(200, 60%, 85%)', true],
    ['#fde68a33', false], // mostly see-through: the dark page shows through
    ['#000', false],
    ['#25282A', false],
    ['#4B2323', false],
    ['#36234D', false],
  ];
  fs.mkdirSync(notesDir(), { recursive: true });
  for (const f of noteFiles()) fs.rmSync(path.join(notesDir(), f));
  cases.forEach(([color], i) => fs.writeFileSync(path.join(notesDir(), `note_tone${i}.md`),
    `---\ntitle: Tone ${i}\ntags: t${i}\ncolor: ${color}\npinned: false\nupdated: ${1700000000000 - i}\n---\n\nWords on ${color}.\n`));
  await openNotes();
  await until(async () => (await cardTitles()).length === cases.length, 'all cards');
  await screenshot(page, 'notes-colours');

  for (const [i, [color, dark]] of cases.entries()) {
    const card = page.locator('#noteGrid .note-card', { hasText: `Tone ${i}` });
    const look = await card.evaluate((c) => {
      const css = (sel) => getComputedStyle(sel ? c.querySelector(sel) : c);
      return {
        page: getComputedStyle(document.body).backgroundColor,
        card: css().backgroundColor,
        title: css('.note-title').color,
        content: css('.note-content').color,
        time: css('.note-time').color,
        tagBack: css('.note-tag').backgroundColor,
        tag: css('.note-tag').color,
      };
    });
    const bg = over(look.card, over(look.page, [0, 0, 0]));
    const title = over(look.title, bg);
    const what = `${color}: ${JSON.stringify(look)}`;
    assert.equal(contrast(title, [0, 0, 0]) < contrast(title, [255, 255, 255]), dark, what);
    assert.ok(contrast(title, bg) >= 4.5, what);
    assert.ok(contrast(over(look.content, bg), bg) >= 4.5, what);
    assert.ok(contrast(over(look.time, bg), bg) >= 3, what);
    const tagBg = over(look.tagBack, bg);
    assert.ok(contrast(over(look.tag, tagBg), tagBg) >= 3, what);
    if (!dark && color.startsWith('#') && color.length === 7) {
      assert.equal(look.title, 'rgb(230, 232, 236)', what);
    }
  }
});

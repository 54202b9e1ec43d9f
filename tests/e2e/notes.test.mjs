// Notes, the prompt compiler and Quick Jump through the real binary: one round trip of each
// route, with the files they leave in the prepared home folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startApp, tempDir } from './lib/harness.mjs';

let app;
let home;

before(async () => {
  home = path.join(tempDir(), 'home');
  const downloads = path.join(home, 'Downloads');
  fs.mkdirSync(path.join(downloads, 'LumoMemos'), { recursive: true });
  fs.writeFileSync(path.join(downloads, 'report.pdf'), 'x'.repeat(2048));
  fs.writeFileSync(path.join(downloads, 'LumoMemos', 'shopping.txt'), 'milk\neggs #groceries\n');
  fs.mkdirSync(path.join(home, 'Documents'));
  fs.writeFileSync(path.join(home, 'Documents', 'links.txt'), '# mine\nDocs | docs.example.dev\n');
  app = await startApp({ home });
});

after(async () => {
  await app?.stop();
  fs.rmSync(path.dirname(home), { recursive: true, force: true });
});

const memos = () => path.join(home, 'Downloads', 'LumoMemos');

test('notes: save, list, pin, compile a prompt and delete', async () => {
  const saved = await app.api('/api/notes', {
    title: 'Wedding --- day\nin June', content: 'They met in 1968. #family', tags: ['love'], isPinned: false,
  });
  assert.equal(saved.status, 200, saved.text);
  assert.match(saved.json.id, /^note_Wedding_---_day_in_June_\d+\.md$/);
  assert.equal(saved.json.title, 'Wedding --- day in June');
  assert.deepEqual(saved.json.tags, ['love', 'family']);
  assert.equal(saved.json.filePath, path.join(memos(), saved.json.id));
  const text = fs.readFileSync(saved.json.filePath, 'utf8');
  assert.match(text, /^---\ntitle: Wedding --- day in June\ntags: love, family\ncolor: #25282A\npinned: false\nupdated: \d+\n---\n\nThey met in 1968\. #family\n$/);

  const listed = await app.api('/api/notes');
  assert.equal(listed.status, 200);
  assert.deepEqual(listed.json.map((n) => n.id), [saved.json.id, 'shopping.txt']);
  assert.deepEqual(listed.json[0], saved.json);

  const pinned = await app.api('/api/notes/pin', { id: 'shopping.txt' });
  assert.equal(pinned.status, 200, pinned.text);
  assert.equal(pinned.json.isPinned, true);
  assert.match(pinned.json.id, /^note_shopping_\d+\.md$/);
  assert.equal(fs.readFileSync(path.join(memos(), 'shopping.txt'), 'utf8'), 'milk\neggs #groceries\n');

  const prompt = await app.api('/api/notes/gemini-prompt', { noteIds: [saved.json.id, pinned.json.id, 'gone.md'], topic: '  ' });
  assert.equal(prompt.status, 200, prompt.text);
  const p = prompt.json.prompt;
  assert.ok(p.startsWith('# 📖 Family Biography & Oral History Notes\nCompiled on: '), p);
  assert.match(p, /\nTotal Memories \/ Highlights: 2\n\n/);
  assert.ok(p.indexOf('### Memory #1: shopping\n**Tags / Context:** #groceries\n') > 0, p);
  assert.ok(p.indexOf('### Memory #2: Wedding --- day in June\n**Tags / Context:** #love, #family\n') > 0, p);
  assert.ok(p.endsWith('-'.repeat(60)));

  const refused = await app.api('/api/notes/delete', { id: '../report.pdf' });
  assert.equal(refused.status, 400);
  assert.equal(refused.text, '{"error":"invalid note id"}\n');
  assert.ok(fs.existsSync(path.join(home, 'Downloads', 'report.pdf')));

  const deleted = await app.api('/api/notes/delete', { id: saved.json.id });
  assert.equal(deleted.status, 200);
  assert.equal(deleted.text, '{"ok":true}\n');
  assert.ok(!fs.existsSync(saved.json.filePath));

  const bad = await app.api('/api/notes', '{');
  assert.equal(bad.status, 400);
  assert.equal(typeof bad.json.error, 'string');
  assert.deepEqual(fs.readdirSync(memos()).sort(), [pinned.json.id, 'shopping.txt'].sort());
});

test('quick jump: recent downloads and the links of links files', async () => {
  const res = await app.api('/api/quickjump');
  assert.equal(res.status, 200, res.text);
  const file = res.json.find((it) => it.type === 'file' && it.title === 'report.pdf');
  assert.ok(file, res.text);
  assert.equal(file.subtitle, '2.0 KB');
  assert.equal(file.fileItem.path, path.join(home, 'Downloads', 'report.pdf'));
  assert.ok(!('url' in file));
  const link = res.json.find((it) => it.type === 'url');
  assert.deepEqual(Object.keys(link), ['id', 'type', 'title', 'subtitle', 'timestamp', 'url']);
  assert.equal(link.id, 'url_0_docs.example.dev');
  assert.equal(link.url, 'https://docs.example.dev');
  assert.equal(link.title, 'Docs');
  // A links file with links was found, so no default file is written.
  assert.ok(!fs.existsSync(path.join(home, 'Downloads', 'quickjump.links')));
});

// A body over the API's bound is refused with its reason, and the client gets that answer
// instead of a reset while it is still sending.
test('notes: a 100 MB save is answered 413 with the reason', async () => {
  const res = await fetch(`${app.url}api/notes`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: Buffer.alloc(100 * 1024 * 1024, 'x'),
  });
  assert.equal(res.status, 413);
  assert.deepEqual(await res.json(), { error: 'http: request body too large' });
  assert.equal((await app.api('/api/notes')).status, 200);
});

// The file browser through the real program: listings, file operations with a stand-in opener,
// and previews, over HTTP as the UI uses them.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { makePng } from './lib/fixtures.mjs';
import { fakeProgram, startApp } from './lib/harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function write(file, content = 'x', mtimeMs) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, content);
  if (mtimeMs) fs.utimesSync(file, mtimeMs / 1000, mtimeMs / 1000);
  return file;
}

const q = (p) => encodeURIComponent(p);

// Width and height from a JPEG's start-of-frame marker.
function jpegSize(buf) {
  for (let i = 2; i + 9 < buf.length;) {
    if (buf[i] !== 0xff) return null;
    const marker = buf[i + 1];
    const len = buf.readUInt16BE(i + 2);
    if (marker >= 0xc0 && marker <= 0xc2) return [buf.readUInt16BE(i + 7), buf.readUInt16BE(i + 5)];
    i += 2 + len;
  }
  return null;
}

test('recent downloads and folder listings', async () => {
  const app = await startApp();
  try {
    const dl = path.join(app.home, 'Downloads');
    assert.equal((await app.api('/api/recent-downloads')).text, '{"items":[]}\n');
    assert.deepEqual((await app.api('/api/default-download-path')).json, { path: dl });

    write(path.join(dl, 'new.txt'), 'nn', 3_000_000_000);
    write(path.join(dl, 'old.txt'), 'o', 2_000_000_000);
    write(path.join(dl, 'a/b/c.txt'), 'c', 1_000_000_000);
    write(path.join(dl, 'a/b/c/d.txt'), 'd', 4_000_000_000);
    write(path.join(dl, '.cache/x.txt'), 'x', 5_000_000_000);
    fs.utimesSync(path.join(dl, 'a'), 500_000, 500_000); // seconds: older than every file

    const recent = await app.api('/api/recent-downloads');
    assert.equal(recent.status, 200);
    assert.deepEqual(recent.json.items.map((i) => i.name), ['new.txt', 'old.txt', 'c.txt', 'a']);
    const withHidden = await app.api('/api/recent-downloads?hidden=1');
    assert.deepEqual(withHidden.json.items.map((i) => i.name).sort(),
      ['.cache', 'a', 'c.txt', 'new.txt', 'old.txt', 'x.txt']);

    const dir = await app.api(`/api/dir?path=${q(dl)}`);
    assert.deepEqual(dir.json.items.map((i) => i.name), ['a', 'new.txt', 'old.txt']);
    const item = dir.json.items[1];
    assert.deepEqual(Object.keys(item), ['id', 'name', 'path', 'size', 'formattedSize', 'lastModified',
      'timestamp', 'timeBucket', 'isDirectory', 'isProtected', 'extension', 'source', 'category']);
    assert.equal(item.formattedSize, '2.0 B');
    assert.equal(item.category, 'DOCUMENTS');

    const notDir = await app.api(`/api/dir?path=${q(path.join(dl, 'new.txt'))}`);
    assert.equal(notDir.status, 400);
    assert.match(notDir.json.error, /not a directory$/);

    const roots = await app.api('/api/roots');
    assert.deepEqual(roots.json.map((r) => r.name), ['Downloads', 'Home', 'Root (/)']);
  } finally {
    await app.stop();
  }
});

test('file operations, with a stand-in opener', async () => {
  const bin = path.join(process.env.TMPDIR ?? '/tmp', `lumodesk-files-bin-${process.pid}`);
  const log = path.join(bin, 'opened.log');
  fakeProgram(bin, 'xdg-open', log);
  const app = await startApp({ path: bin });
  try {
    const dl = path.join(app.home, 'Downloads');
    const a = write(path.join(dl, 'a.txt'), 'A');
    write(path.join(dl, 'Box/a.txt'), 'existing');

    assert.equal((await app.api('/api/open', { path: a })).text, '{"ok":true}\n');
    assert.equal((await app.api('/api/reveal', { path: a })).status, 200);
    for (let i = 0; i < 250 && (fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '').split('\n').length < 5; i++) await sleep(20);
    assert.equal(fs.readFileSync(log, 'utf8'), `xdg-open\n${a}\nxdg-open\n${dl}\n`);

    const missing = await app.api('/api/open', { path: path.join(dl, 'none') });
    assert.equal(missing.status, 400);
    assert.equal(missing.json.error, `stat ${path.join(dl, 'none')}: no such file or directory`);

    const moved = await app.api('/api/move', { sourcePaths: [a], destDir: path.join(dl, 'Box') });
    assert.deepEqual(moved.json, { moved: 1 });
    const names = fs.readdirSync(path.join(dl, 'Box')).sort();
    assert.equal(names.length, 2);
    assert.match(names[1], /^a_\d{13}\.txt$/);
    assert.equal(fs.readFileSync(path.join(dl, 'Box/a.txt'), 'utf8'), 'existing');

    const taken = await app.api('/api/rename', { path: path.join(dl, 'Box', names[1]), newName: 'a.txt' });
    assert.equal(taken.text, '{"error":"a file or folder with that name already exists"}\n');
    assert.equal((await app.api('/api/mkdir', { parentPath: dl, name: 'Box' })).json.error, 'folder already exists');
    write(path.join(dl, 'setup.exe'));
    assert.equal((await app.api('/api/delete', { path: path.join(dl, 'setup.exe') })).json.error,
      'protected system or application file cannot be deleted');
    assert.equal((await app.api('/api/delete', { path: path.join(dl, 'Box') })).status, 200);
    assert.equal(fs.existsSync(path.join(dl, 'Box')), false);

    // Paths that the checks and the system would read differently never reach an operation.
    write(path.join(dl, 'tool.sh'));
    write(path.join(dl, 'r1/data/x/keep.txt'));
    const refused = [
      ['/api/delete', { path: `${dl}/tool.sh\u0000.txt` }],
      ['/api/delete', { path: `${dl}/r1/data\u0000` }],
      ['/api/rename', { path: `${dl}/tool.sh\u0000.txt`, newName: 'x.txt' }],
      ['/api/move', { sourcePaths: [`${dl}/r1/data\u0000`], destDir: path.join(dl, 'Elsewhere') }],
    ];
    for (const [route, body] of refused) {
      assert.equal((await app.api(route, body)).text, '{"error":"invalid argument"}\n', route);
    }
    assert.equal((await app.api(`/api/dir?path=${q('/tmp')}%00/etc`)).json.error, 'invalid argument');
    assert.deepEqual((await app.api('/api/move', { sourcePaths: [`${dl}/r1/data/x/..`], destDir: path.join(dl, 'Elsewhere') })).json,
      { moved: 0 });
    assert.ok(fs.existsSync(path.join(dl, 'tool.sh')));
    assert.ok(fs.existsSync(path.join(dl, 'r1/data/x/keep.txt')));
  } finally {
    await app.stop();
    fs.rmSync(bin, { recursive: true, force: true });
  }
});

test('previews are JPEG data URLs made from the content', async () => {
  const app = await startApp();
  try {
    const dl = path.join(app.home, 'Downloads');
    const wide = write(path.join(dl, 'wide.bin'), makePng(900, 300, [10, 200, 30]));
    const res = await app.api(`/api/thumb?path=${q(wide)}`);
    assert.equal(res.status, 200);
    assert.match(res.json.dataUrl, /^data:image\/jpeg;base64,/);
    const jpeg = Buffer.from(res.json.dataUrl.split(',')[1], 'base64');
    assert.deepEqual(jpegSize(jpeg), [360, 120]);

    const text = write(path.join(dl, 'photo.jpg'), 'not an image');
    assert.equal((await app.api(`/api/thumb?path=${q(text)}`)).text, '{"dataUrl":""}\n');
  } finally {
    await app.stop();
  }
});

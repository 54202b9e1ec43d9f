// The program's own files when they are damaged or strange: a settings file, a note file and a
// links file that are cut off, empty, binary or 50 MB. The program starts, reads what it can,
// passes over what is not its own, and writes none of them unless the user changes something
// that lives there.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { startApp, tempDir } from './lib/harness.mjs';

const BIG = 50 << 20;

// The device name that stands in for an unusable settings file: the host name less ".local",
// then less ".lan".
function hostDeviceName() {
  const name = os.hostname().trim().replace(/\.local$/, '').replace(/\.lan$/, '');
  return name || 'Linux Desktop';
}

// A 50 MB file of valid content: the bound, not a parse error, is what turns it away.
function bigText(head, fill, tail) {
  return head + fill.repeat(Math.ceil((BIG - head.length - tail.length) / fill.length)) + tail;
}

// Each kind of damage to each file, and what the program makes of the note.
const kinds = [
  {
    kind: 'cut off',
    settings: '{"deviceName": "Studio", "hotspotSsid": "Home", "hotspotPass',
    note: '---\ntitle: Half a note\ntags: trip, pla',
    links: 'GitHub | github.com\nhttps://exa',
    noteListed: { title: 'broken', content: '---\ntitle: Half a note\ntags: trip, pla' },
    wantLinks: ['https://github.com', 'https://exa'],
  },
  {
    kind: 'empty',
    settings: '',
    note: '',
    links: '',
    noteListed: { title: 'broken', content: '' },
    wantLinks: null, // no link in any file: the default links, and the empty file stays
  },
  {
    kind: 'binary',
    settings: crypto.randomBytes(4096),
    note: Buffer.concat([Buffer.from('---\ntitle: Bin\n---\n\n'), crypto.randomBytes(4096), Buffer.from([0xe2, 0x82])]),
    links: crypto.randomBytes(4096),
    noteListed: { title: 'Bin' },
    wantLinks: undefined, // whatever the bytes make: only the file's fate is checked
  },
  {
    kind: '50 MB',
    settings: bigText('{"deviceName": "Huge", "pad": "', 'x', '"}'),
    note: bigText('---\ntitle: Huge\n---\n\n', 'All work and no play. ', '\n'),
    links: bigText('GitHub | github.com\n', '# padding\n', ''),
    noteListed: null, // above the note bound: left out, the other notes still listed
    wantLinks: null, // above the links-file bound: passed over
  },
];

const stamp = (file) => {
  const st = fs.statSync(file);
  return { sha: crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex'), size: st.size, mtimeMs: st.mtimeMs };
};

for (const k of kinds) {
  test(`a settings file, a note file and a links file ${k.kind}: the program starts and rewrites none of them`, async () => {
    const home = path.join(tempDir('lumodesk-badfiles-'), 'home');
    const files = {
      settings: path.join(home, '.config', 'lumodesk', 'config.json'),
      note: path.join(home, 'Downloads', 'LumoMemos', 'broken.md'),
      links: path.join(home, 'Downloads', 'quickjump.links'),
    };
    for (const [which, file] of Object.entries(files)) {
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, k[which]);
    }
    const good = path.join(home, 'Downloads', 'LumoMemos', 'good.md');
    fs.writeFileSync(good, '---\ntitle: Good\n---\n\nfine\n');
    const before = Object.fromEntries(Object.entries(files).map(([w, f]) => [w, stamp(f)]));

    const app = await startApp({ home });
    try {
      const snap = (await app.api('/api/sync/state')).json;
      assert.equal(snap.deviceName, hostDeviceName(), 'an unusable settings file reads as empty');
      assert.equal(snap.hotspot.ssid ?? '', '');

      const notes = await app.api('/api/notes');
      assert.equal(notes.status, 200);
      const listed = notes.json.find((n) => n.id === 'broken.md');
      if (k.noteListed === null) {
        assert.equal(listed, undefined);
      } else {
        assert.ok(listed, 'the damaged note is listed');
        for (const [key, value] of Object.entries(k.noteListed)) assert.equal(listed[key], value, key);
      }
      assert.ok(notes.json.some((n) => n.id === 'good.md'), 'the other notes are listed');

      const quick = await app.api('/api/quickjump');
      assert.equal(quick.status, 200);
      const urls = quick.json.filter((i) => i.type === 'url').map((i) => i.url);
      if (k.wantLinks === null) {
        assert.equal(urls.length, 5, `the default links: ${urls}`);
      } else if (k.wantLinks) {
        assert.deepEqual(urls.sort(), [...k.wantLinks].sort());
      }

      // Unrelated actions: another note pinned, the listings again, discovery off and on.
      const pinned = await app.api('/api/notes/pin', { id: 'good.md' });
      assert.equal(pinned.status, 200, pinned.text);
      await app.api('/api/notes');
      await app.api('/api/quickjump');
      await app.api('/api/sync/discovery', { enabled: false });
      await app.api('/api/sync/discovery', { enabled: true });
      for (const [which, file] of Object.entries(files)) assert.deepEqual(stamp(file), before[which], `${which} untouched`);

      // A rename is meant to write the settings file: a new, valid one with just the name.
      await app.api('/api/sync/device-name', { name: 'Renamed' });
      assert.deepEqual(JSON.parse(fs.readFileSync(files.settings, 'utf8')), { deviceName: 'Renamed' });
      assert.deepEqual(stamp(files.note), before.note);
      assert.deepEqual(stamp(files.links), before.links);
    } finally {
      await app.stop();
      fs.rmSync(path.dirname(home), { recursive: true, force: true });
    }
  });
}

// Web Drop against the real binary on its own host: the runner plays a phone's browser on the
// same LAN. It opens the portal, asks before it uploads as the page does, and the desktop's user
// accepts through the UI routes; files staged on the desktop are listed by /poll and come back
// byte-identical from /download (which streams them with sendfile), whole or one range.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { createNetwork, startApp, until } from './lib/harness.mjs';

const ANDROID = 'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/126.0 Mobile Safari/537.36';

test('a phone browser uploads after the user accepted and downloads what the desktop staged', async () => {
  const lan = createNetwork([{ name: 'desk', ifaces: [{ name: 'wlan0', addr: '192.168.81.3/24' }] }]);
  let app;
  try {
    const desk = lan.hosts.desk;
    app = await startApp({ netns: desk, args: ['--addr', `${desk.addrs[0]}:8924`] });
    await until(() => app.stderr().includes('running at'), 'the start line');
    const peer = `http://${desk.addrs[0]}:8922`;
    const phone = (route, init = {}) =>
      fetch(`${peer}${route}`, { ...init, headers: { 'User-Agent': ANDROID, ...(init.headers ?? {}) } });
    const downloads = path.join(app.home, 'Downloads');

    // The portal shows a device name with markup as text, and not the device PIN: that one is
    // public on the LAN, and each upload's request carries a PIN the phone draws for it.
    const markup = '<b>Desk</b> & "Co"';
    await app.api('/api/sync/device-name', { name: markup });
    const pin = (await app.api('/api/sync/state')).json.devicePin;
    const portal = await phone('/');
    assert.equal(portal.status, 200);
    assert.equal(portal.headers.get('content-type'), 'text/html; charset=utf-8');
    const html = await portal.text();
    const shown = '&lt;b&gt;Desk&lt;/b&gt; &amp; &#34;Co&#34;';
    assert.ok(html.includes(`Send Files to ${shown}</h2>`));
    assert.ok(html.includes(`Connected to ${shown}</div>`));
    assert.ok(!html.includes('(PIN:') && !html.includes(`PIN ${pin}`), 'no device PIN on the page');
    assert.ok(!html.includes('<b>'), 'no markup from the name');

    // Upload: asked first, stored after the accept, byte-identical.
    const photo = crypto.randomBytes(300 * 1024 + 7);
    const name = 'Pixel photo ü.jpg';
    const headers = {
      'X-Sender-Name': 'Android', 'X-Filename': encodeURIComponent(name), 'X-Filesize': String(photo.length),
    };
    const refused = await phone('/transfer', { method: 'POST', headers, body: photo });
    assert.equal(refused.status, 403, 'nothing is stored before the ask');
    const asking = phone('/auth/request', { method: 'POST', headers: { ...headers, 'X-Verification-PIN': '482913' } });
    const request = await until(async () => (await app.api('/api/sync/state')).json.incomingRequest, 'the request');
    assert.equal(request.verificationPin, '482913');
    assert.equal(request.senderName, 'Android');
    assert.equal(request.fileName, name);
    await app.api('/api/sync/accept', { requestId: request.id });
    const answer = await asking;
    assert.equal(answer.status, 200);
    assert.equal(await answer.text(), 'ACCEPTED');
    const stored = await phone('/transfer', { method: 'POST', headers, body: photo });
    assert.equal(stored.status, 200);
    assert.ok(fs.readFileSync(path.join(downloads, name)).equals(photo));
    const peers = (await app.api('/api/sync/state')).json.peers;
    assert.deepEqual(peers.map((p) => [p.id, p.name, p.platform]), [['192.168.81.1:web', 'Android (Web)', 'ANDROID']]);

    // Staged on the desktop: listed by /poll, downloaded whole and by one range.
    const docs = path.join(app.home, 'Documents');
    fs.mkdirSync(docs, { recursive: true });
    const big = crypto.randomBytes(3 * 1024 * 1024 + 11);
    const files = { 'report "final".bin': big, 'Grüße 北京.txt': Buffer.from('hallo\n') };
    for (const [file, bytes] of Object.entries(files)) {
      fs.writeFileSync(path.join(docs, file), bytes);
      const snap = await app.api('/api/sync/webdrop/add', { path: path.join(docs, file) });
      assert.equal(snap.status, 200);
      assert.ok(snap.json.sharedFiles.some((f) => f.name === file));
    }
    const poll = await (await phone('/poll')).json();
    assert.deepEqual(poll, {
      files: Object.entries(files).map(([file, bytes]) => ({ name: file, size: bytes.length })), hasFiles: true,
    });

    for (const [file, bytes] of Object.entries(files)) {
      const res = await phone(`/download?name=${encodeURIComponent(file)}`);
      assert.equal(res.status, 200, file);
      assert.ok(Buffer.from(await res.arrayBuffer()).equals(bytes), `${file} arrives byte-identical`);
      const disposition = res.headers.get('content-disposition');
      assert.ok(disposition.endsWith(`filename*=UTF-8''${encodeURIComponent(file).replace(/'/g, '%27')}`), disposition);
    }
    const bigName = `/download?name=${encodeURIComponent('report "final".bin')}`;
    const part = await phone(bigName, { headers: { Range: 'bytes=1048576-2097151' } });
    assert.equal(part.status, 206);
    assert.equal(part.headers.get('content-range'), `bytes 1048576-2097151/${big.length}`);
    assert.ok(Buffer.from(await part.arrayBuffer()).equals(big.subarray(1048576, 2097152)));
    const several = await phone(bigName, { headers: { Range: 'bytes=0-9,100-109' } });
    assert.equal(several.status, 200, 'several ranges get the whole file');
    assert.ok(Buffer.from(await several.arrayBuffer()).equals(big));

    // Only shared files: a path in the name finds nothing; removed and cleared files are gone.
    const outside = await phone(`/download?name=${encodeURIComponent(path.join(downloads, name))}`);
    assert.equal(outside.status, 404);
    assert.equal(await outside.text(), 'No file currently shared.\n');
    await app.api('/api/sync/webdrop/remove', { path: path.join(docs, 'report "final".bin') });
    assert.deepEqual((await (await phone('/poll')).json()).files.map((f) => f.name), ['Grüße 北京.txt']);
    const cleared = await app.api('/api/sync/webdrop/clear', {});
    assert.equal(cleared.json.sharedFiles, null);
    assert.deepEqual(await (await phone('/poll')).json(), { files: [], hasFiles: false });
  } finally {
    await app?.stop();
    lan.close();
  }
});

// One question per batch: a send of many files to a device of ours asks its user once, showing
// the whole batch, and that answer lets in exactly those files and nothing after them; the
// question leaves the screen when its sender gives up. A peer that speaks only the plain protocol
// is asked for every file, as ever.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { tempDir, until } from './lib/harness.mjs';
import { lanWith, peerId, syncState } from './lib/lan.mjs';
import { launchBrowser, screenshot, waitText, openApp } from './ui/env.mjs';

const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

function writeFiles(dir, count, bytes) {
  const files = [];
  for (let i = 0; i < count; i++) {
    const file = path.join(dir, `f${String(i).padStart(3, '0')}.txt`);
    fs.writeFileSync(file, `${i}:`.padEnd(bytes, 'x'));
    files.push(file);
  }
  return files;
}

test('200 files to a device of ours: one question that shows the batch, every file in, nothing more let in; the question leaves with its sender', async () => {
  const lan = lanWith([['a', '192.168.87.2/24'], ['b', '192.168.87.3/24']], 'lumodesk-batch-');
  let ui;
  try {
    const appA = await lan.start('a', 'Alpha');
    const appB = await lan.start('b', 'Bravo');
    const idB = await peerId(appA, appB.addr);
    const outbox = tempDir('lumodesk-batch-out-');
    const files = writeFiles(outbox, 200, 1000);

    ui = await launchBrowser(appB);
    const { page } = ui;
    await openApp(page, appB);

    assert.deepEqual((await appA.api('/api/sync/send', { peerIds: [idB], filePaths: files, deleteSource: false })).json, { ok: true });
    const asked = await until(async () => (await syncState(appB)).incomingRequest, 'the question on B');
    assert.equal(asked.fileName, 'f000.txt');
    assert.deepEqual(asked.batch, {
      count: 200, totalBytes: 200000, formattedSize: asked.batch.formattedSize,
      names: ['f000.txt', 'f001.txt', 'f002.txt', 'f003.txt', 'f004.txt'],
    });
    assert.match(asked.batch.formattedSize, /^195\.3 KB$/);

    await waitText(page.locator('#incomingFrom'), 'Alpha (Linux) wants to send you:');
    await waitText(page.locator('#incomingFile'), '200 files');
    await waitText(page.locator('#incomingSize'), '195.3 KB in all');
    assert.deepEqual(await page.locator('#incomingNames li').allTextContents(),
      ['f000.txt', 'f001.txt', 'f002.txt', 'f003.txt', 'f004.txt', 'and 195 more']);
    await waitText(page.locator('#incomingPin'), asked.verificationPin);
    await page.locator('#incomingTrust').setChecked(false);
    await waitText(page.locator('#incomingAllows'), 'Accepting lets Alpha send these 200 files, and nothing more.');
    await page.evaluate(AXE);
    const findings = await page.evaluate(async () => {
      const r = await window.axe.run(document, { resultTypes: ['violations'] });
      return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => v.id + ': ' + v.nodes.slice(0, 4).map((n) => n.target.join(' ')).join(', '));
    });
    assert.deepEqual(findings, [], 'axe on the batch question');
    await screenshot(page, 'incoming-batch');

    // Every question from here on is counted and declined: a second one would stop files.
    const questions = new Set([asked.id]);
    let watching = true;
    const watcher = (async () => {
      while (watching) {
        const r = (await syncState(appB)).incomingRequest;
        if (r && !questions.has(r.id)) {
          questions.add(r.id);
          await appB.api('/api/sync/decline', { requestId: r.id });
        }
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    })();
    await page.click('#incomingAccept');
    await page.locator('#incomingDialog').waitFor({ state: 'hidden' });
    const txt = () => fs.readdirSync(appB.downloads).filter((n) => n.endsWith('.txt')).sort();
    await until(async () => txt().length === 200 || (await syncState(appA)).sendProgress?.fileName === 'f000.txt (+199 more)',
      'every file on B, or the send to end in failure', 180000);
    const ended = await until(async () => {
      const p = (await syncState(appA)).sendProgress;
      return p && (p.isCompleted || p.isError) && ['f199.txt', 'f000.txt (+199 more)'].includes(p.fileName) && p;
    }, 'the end on A');
    watching = false;
    await watcher;
    assert.equal(ended.message, 'Sent to Bravo!', JSON.stringify(ended));
    assert.equal(questions.size, 1, 'one question for 200 files');
    assert.deepEqual(txt(), files.map((f) => path.basename(f)));
    assert.equal(fs.readFileSync(path.join(appB.downloads, 'f123.txt'), 'utf8'), fs.readFileSync(files[123], 'utf8'));

    // The answer opened no window: the next file from Alpha is asked for.
    const later = path.join(outbox, 'later.txt');
    fs.writeFileSync(later, 'later');
    await appA.api('/api/sync/send', { peerIds: [idB], filePaths: [later], deleteSource: false });
    const again = await until(async () => {
      const r = (await syncState(appB)).incomingRequest;
      return r && r.id !== asked.id && r;
    }, 'a question for the next file');
    assert.equal(again.fileName, 'later.txt');
    assert.equal(again.batch, undefined, 'one file is no batch');
    await appB.api('/api/sync/decline', { requestId: again.id });
    await until(async () => (await syncState(appA)).sendProgress?.isError, 'the decline on A');
    assert.equal(fs.existsSync(path.join(appB.downloads, 'later.txt')), false);

    // A declined batch ends the send: no file of it is asked for again.
    const five = writeFiles(tempDir('lumodesk-batch-five-'), 5, 50);
    await appA.api('/api/sync/send', { peerIds: [idB], filePaths: five, deleteSource: false });
    const declined = await until(async () => {
      const r = (await syncState(appB)).incomingRequest;
      return r && r.batch?.count === 5 && r;
    }, 'the question for five files');
    await appB.api('/api/sync/decline', { requestId: declined.id });
    const summary = await until(async () => {
      const p = (await syncState(appA)).sendProgress;
      return p && p.fileName === 'f000.txt (+4 more)' && p;
    }, 'the send of five to end');
    assert.equal(summary.isError, true, JSON.stringify(summary));
    assert.equal((await syncState(appB)).incomingRequest, null, 'nothing asked after the decline');
    assert.equal(txt().length, 200);

    // A question whose sender goes away leaves the screen.
    await appA.api('/api/sync/send', { peerIds: [idB], filePaths: files.slice(0, 3), deleteSource: false });
    await waitText(page.locator('#incomingFile'), '3 files');
    assert.deepEqual(await page.locator('#incomingNames li').allTextContents(), ['f000.txt', 'f001.txt', 'f002.txt']);
    await appA.stop();
    await page.locator('#incomingDialog').waitFor({ state: 'hidden', timeout: 15000 });
    assert.equal((await syncState(appB)).incomingRequest, null);
    fs.rmSync(outbox, { recursive: true, force: true });
  } finally {
    const errors = ui?.errors ?? [];
    await ui?.browser.close();
    await lan.close();
    assert.deepEqual(errors, [], 'script errors on the page');
  }
});

// A peer of the plain protocol on the runner's address: answers the features probe as such a peer
// does (404), lets every file come, and keeps the head of every authorization it was sent.
function plainPeer(host) {
  const heads = [];
  const server = net.createServer((socket) => {
    let buf = Buffer.alloc(0);
    socket.on('data', (d) => {
      buf = Buffer.concat([buf, d]);
      const end = buf.indexOf('\r\n\r\n');
      if (end < 0) return;
      const head = buf.subarray(0, end).toString('latin1');
      const length = Number(/\r\ncontent-length:\s*(\d+)/i.exec(head)?.[1] ?? 0);
      if (buf.length < end + 4 + length) return;
      const [, target] = head.split(' ');
      let answer = 'HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nOK';
      if (target === '/auth/request') {
        heads.push(head);
        answer = 'HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nACCEPTED';
      } else if (target !== '/transfer' && target !== '/peer/register') {
        answer = 'HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 19\r\nConnection: close\r\n\r\n404 page not found\n';
      }
      socket.end(answer);
      buf = Buffer.alloc(0);
    });
    socket.on('error', () => {});
  });
  return new Promise((resolve) => server.listen(8922, host, () => resolve({ heads, close: () => server.close() })));
}

test('a peer of the plain protocol is asked for every file of a send, without a word of batches', async () => {
  const lan = lanWith([['a', '192.168.88.2/24']], 'lumodesk-batch-plain-');
  const peer = await plainPeer('192.168.88.1');
  try {
    const appA = await lan.start('a', 'Alpha');
    await appA.api('/api/sync/manual-peer', { host: '192.168.88.1', port: 8922 });
    const id = await peerId(appA, '192.168.88.1');
    const files = writeFiles(tempDir('lumodesk-batch-plain-out-'), 3, 10);
    await appA.api('/api/sync/send', { peerIds: [id], filePaths: files, deleteSource: false });
    await until(async () => {
      const p = (await syncState(appA)).sendProgress;
      return p && p.isCompleted && p.fileName === 'f002.txt';
    }, 'the three files sent');
    assert.equal(peer.heads.length, 3, peer.heads.join('\n---\n'));
    peer.heads.forEach((h, i) => {
      assert.match(h, new RegExp(`\\r\\nX-Filename: f00${i}\\.txt\\r\\n`));
      assert.doesNotMatch(h, /X-Lumodesk/i, 'nothing of our extensions');
      assert.match(h, /\r\nConnection: close$/);
    });
  } finally {
    peer.close();
    await lan.close();
  }
});

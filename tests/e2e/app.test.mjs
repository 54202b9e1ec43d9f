// The executable's life: options, start-up, the URL file, the app window, the shell routes,
// the refusal of cross-site requests, and the stop sequence.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { binaryPath, fakeProgram, startApp, tempDir, waitExit } from './lib/harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForFile(file, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (fs.existsSync(file) && fs.readFileSync(file, 'utf8').length > 0) return fs.readFileSync(file, 'utf8');
    await sleep(20);
  }
  return '';
}

// A raw request, for headers that fetch does not let a caller set (Host).
function rawRequest(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers }, (res) => {
      let text = '';
      res.on('data', (d) => { text += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', reject);
    if (body) req.write(body);
    req.end();
  });
}

test('start-up writes the URL file and serves app-info, the UI and plain 404s', async () => {
  const app = await startApp();
  try {
    assert.equal(app.url, 'http://127.0.0.1:8924/');
    assert.equal((fs.statSync(app.urlFile).mode & 0o777), 0o600);
    // The start line follows the URL file closely; wait for it.
    for (let i = 0; i < 100 && !app.stderr().includes('running at'); i++) await sleep(20);
    assert.match(app.stderr(), /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} Lumodesk \(.+\) running at http:\/\/127\.0\.0\.1:8924\//m);

    const info = await app.api('/api/app-info');
    assert.equal(info.status, 200);
    assert.equal(info.headers.get('content-type'), 'application/json');
    assert.equal(info.text,
      '{"name":"Lumodesk","version":"1.0.8","buildNumber":"9","buildDate":"2026-12-06",' +
      '"websiteUrl":"https://lumodesk.app"}\n');

    for (const route of ['/api/nope', '/api/app-info/x', '/nested/file.js']) {
      const res = await app.api(route);
      assert.equal(res.status, 404, route);
      assert.match(res.headers.get('content-type'), /^text\/plain/, route);
      assert.equal(res.text, '404 page not found\n', route);
    }
    const page = await app.api('/');
    assert.equal(page.status, 200);
    assert.match(page.headers.get('content-type'), /^text\/html/);
  } finally {
    await app.stop();
  }
});

test('SIGTERM and SIGINT end the process with status 0', async () => {
  for (const signal of ['SIGTERM', 'SIGINT']) {
    const app = await startApp();
    try {
      app.proc.kill(signal);
      const { code } = await waitExit(app, 5000);
      assert.equal(code, 0, signal);
    } finally {
      await app.stop();
    }
  }
});

// File answers go out by sendfile, which raises SIGPIPE on a connection the client has left or
// the stop has cut; the program must take that as a failed write, never as its end.
test('a client that leaves mid-file, and a stop while a file is being sent, end no process', async () => {
  const app = await startApp();
  try {
    const file = path.join(app.home, 'big.bin');
    fs.writeFileSync(file, Buffer.alloc(64 * 1024 * 1024)); // far more than socket buffers hold
    assert.equal((await app.api('/api/sync/webdrop/add', { path: file })).status, 200);
    // Opens a download on the peer server and resolves once its first bytes came: the server is
    // then sending, and blocks when the client reads no more.
    const download = () => new Promise((resolve, reject) => {
      const sock = net.connect(8922, '127.0.0.1', () => sock.write('GET /download HTTP/1.1\r\nHost: desk\r\n\r\n'));
      sock.once('data', () => {
        sock.pause();
        resolve(sock);
      });
      sock.once('error', reject);
    });
    for (let i = 0; i < 3; i++) {
      const sock = await download();
      await new Promise((r) => sock.once('close', r).resetAndDestroy());
    }
    assert.equal((await app.api('/api/app-info')).status, 200);

    const held = await download();
    held.on('error', () => {});
    app.proc.kill('SIGTERM');
    assert.deepEqual(await waitExit(app, 5000), { code: 0, signal: null });
    held.destroy();
  } finally {
    await app.stop();
  }
});

test('two Quit requests both answer ok and the process stops once, with status 0', async () => {
  const app = await startApp();
  try {
    const [a, b] = await Promise.all([app.api('/api/shutdown', {}), app.api('/api/shutdown', {})]);
    assert.equal(a.text, '{"ok":true}\n');
    assert.equal(b.text, '{"ok":true}\n');
    const { code } = await waitExit(app, 5000);
    assert.equal(code, 0);
  } finally {
    await app.stop();
  }
});

test('options: help exits 0, a bad option exits 2, both print the usage', () => {
  const run = (...args) => spawnSync(binaryPath(), args, { encoding: 'utf8', timeout: 10000 });
  for (const flag of ['-h', '--help']) {
    const help = run(flag);
    assert.equal(help.status, 0, flag);
    assert.match(help.stderr, /-addr string/);
    assert.match(help.stderr, /Local UI listen address \(default "127\.0\.0\.1:8924"\)/);
  }
  const bad = run('--bogus');
  assert.equal(bad.status, 2);
  assert.match(bad.stderr, /^flag provided but not defined: -bogus\n/);
  assert.match(bad.stderr, /-url-file string/);
});

test('with 8924 taken the UI comes up on another loopback port', async () => {
  const blocker = http.createServer((_, res) => res.end('other'));
  await new Promise((r) => blocker.listen(8924, '127.0.0.1', r));
  const app = await startApp();
  try {
    const { port, hostname } = new URL(app.url);
    assert.equal(hostname, '127.0.0.1');
    assert.notEqual(port, '8924');
    for (let i = 0; i < 100 && !app.stderr().includes('running at'); i++) await sleep(20);
    assert.ok(app.stderr().includes(`running at ${app.url}`), app.stderr());
    assert.equal((await app.api('/api/app-info')).json.name, 'Lumodesk');
  } finally {
    await app.stop();
    blocker.close();
  }
});

test('addr 0.0.0.0:9000 listens on every interface', async () => {
  const app = await startApp({ args: ['--addr', '0.0.0.0:9000'] });
  try {
    assert.equal(app.url, 'http://0.0.0.0:9000/');
    const res = await fetch('http://127.0.0.1:9000/api/app-info');
    assert.equal(res.status, 200);
  } finally {
    await app.stop();
  }
});

test('the app window: first browser found, broken ones skipped, else the default opener', async () => {
  const cases = [
    { name: 'chromium found', programs: ['chromium', 'brave-browser'], expect: 'chromium' },
    { name: 'broken google-chrome skipped', programs: ['google-chrome!', 'microsoft-edge'], expect: 'microsoft-edge' },
    { name: 'no browser: xdg-open', programs: ['xdg-open'], expect: 'xdg-open' },
  ];
  for (const c of cases) {
    const dir = tempDir('lumodesk-bin-');
    const log = path.join(dir, 'started.log');
    for (const p of c.programs) {
      if (p.endsWith('!')) {
        // Found on PATH but cannot be started: its interpreter does not exist.
        fs.writeFileSync(path.join(dir, p.slice(0, -1)), '#!/nonexistent/interpreter\n', { mode: 0o755 });
      } else {
        fakeProgram(dir, p, log);
      }
    }
    const app = await startApp({ noOpen: false, path: dir });
    try {
      const lines = (await waitForFile(log)).trim().split('\n');
      if (c.expect === 'xdg-open') {
        assert.deepEqual(lines, ['xdg-open', app.url], c.name);
      } else {
        assert.deepEqual(lines, [c.expect, `--app=${app.url}`, '--window-size=1040,740'], c.name);
      }
    } finally {
      await app.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }
});

test('--no-open starts no browser', async () => {
  const dir = tempDir('lumodesk-bin-');
  const log = path.join(dir, 'started.log');
  fakeProgram(dir, 'chromium', log);
  fakeProgram(dir, 'xdg-open', log);
  const app = await startApp({ path: dir });
  try {
    await app.api('/api/app-info');
    await sleep(300);
    assert.equal(fs.existsSync(log), false);
  } finally {
    await app.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('open-url hands only web addresses to the opener, without a shell', async () => {
  const dir = tempDir('lumodesk-bin-');
  const log = path.join(dir, 'opened.log');
  fakeProgram(dir, 'xdg-open', log, 'case "$1" in *fail*) exit 3;; esac; exit 0');
  const app = await startApp({ path: dir });
  try {
    const tricky = 'https://example.com/a?b=1&c=$(touch /tmp/pwned);`id`';
    const ok = await app.api('/api/open-url', { url: tricky });
    assert.equal(ok.status, 200);
    assert.equal(ok.text, '{"ok":true}\n');
    assert.equal(fs.readFileSync(log, 'utf8'), `xdg-open\n${tricky}\n`);

    for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'smb://host/share', '', 'http://']) {
      const res = await app.api('/api/open-url', { url });
      assert.equal(res.status, 400, url);
      assert.ok(res.json.error, url);
    }
    assert.equal(fs.readFileSync(log, 'utf8'), `xdg-open\n${tricky}\n`, 'refused URLs never reach the opener');

    const failed = await app.api('/api/open-url', { url: 'https://fail.example/' });
    assert.equal(failed.status, 400);
    assert.deepEqual(failed.json, { error: 'exit status 3' });
  } finally {
    await app.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }

  const bare = await startApp();
  try {
    const res = await bare.api('/api/open-url', { url: 'https://example.com/' });
    assert.equal(res.status, 400);
    assert.match(res.json.error, /executable file not found in \$PATH/);
  } finally {
    await bare.stop();
  }
});

test('requests from another site are refused and change nothing', async () => {
  const app = await startApp();
  try {
    const origin = new URL(app.url).origin;
    const refused = [
      { headers: { Origin: 'http://evil.example' } },
      { headers: { 'Sec-Fetch-Site': 'cross-site' } },
      { headers: { Host: 'evil.example:8924' } },
    ];
    for (const r of refused) {
      const res = await rawRequest(new URL('/api/shutdown', app.url), { method: 'POST', headers: r.headers, body: '{}' });
      assert.equal(res.status, 403, JSON.stringify(r.headers));
      assert.equal(res.headers['content-type'], 'application/json');
      assert.ok(JSON.parse(res.text).error);
    }
    await sleep(400);
    assert.equal(app.proc.exitCode, null, 'still running after refused Quit requests');
    assert.equal((await app.api('/api/app-info')).status, 200);

    const own = await rawRequest(new URL('/api/shutdown', app.url), {
      method: 'POST', headers: { Origin: origin, 'Sec-Fetch-Site': 'same-origin' }, body: '{}',
    });
    assert.equal(own.status, 200);
    assert.equal(own.headers['x-content-type-options'], 'nosniff');
    const { code } = await waitExit(app, 5000);
    assert.equal(code, 0);
  } finally {
    await app.stop();
  }
});

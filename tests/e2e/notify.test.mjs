// Desktop notifications of Wi-Fi Drop transfers, against a stand-in notification service on a
// private session bus: what a request and a received file show, what their buttons do, and that
// a desktop without the service (or without a bus at all) loses nothing but the notifications.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { fakeProgram, tempDir, until } from './lib/harness.mjs';
import { lanWith, peerId } from './lib/lan.mjs';

const standIn = path.join(path.dirname(fileURLToPath(import.meta.url)), 'lib', 'notification_server.py');
const state = async (app) => (await app.api('/api/sync/state')).json;

// A session bus of the test's own on a socket in dir; no service can be activated on it.
async function sessionBus(dir) {
  const config = path.join(dir, 'session.conf');
  fs.writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${dir}/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`);
  // Its complaint about the fd limit it may not raise is noise here.
  const proc = spawn('dbus-daemon', ['--config-file', config, '--nofork', '--print-address'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await firstLine(proc, 'the session bus');
  return { address, stop: () => proc.kill('SIGTERM') };
}

// The stand-in service on the bus, logging its calls to log.
async function notificationService(address, log) {
  const proc = spawn('/usr/bin/python3', [standIn, log], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  assert.equal(await firstLine(proc, 'the notification stand-in'), 'ready');
  return { stop: () => proc.kill('SIGTERM') };
}

function firstLine(proc, what) {
  return new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(out.split('\n')[0].trim());
    });
    proc.on('exit', (code) => reject(new Error(`${what} ended (${code}) before starting`)));
  });
}

// The user clicks action of notification id.
function invoke(address, id, action) {
  execFileSync('dbus-send', [`--bus=${address}`, '--print-reply', '--dest=org.freedesktop.Notifications',
    '/org/freedesktop/Notifications', 'org.lumodesk.TestControl.Invoke', `uint32:${id}`, `string:${action}`]);
}

const calls = (log) => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '').split('\n').filter(Boolean).map((l) => JSON.parse(l));

// Named instances on one LAN, each started with its own extra environment.

const request = (app, fileName) => until(async () => {
  const r = (await state(app)).incomingRequest;
  return r?.fileName === fileName && r;
}, `the request for ${fileName}`);
const progress = (app, pred, what) => until(async () => {
  const p = (await state(app)).transferProgress;
  return p && pred(p) && p;
}, what);

test('a request shows its PIN with Accept and Decline that decide it; a received file reveals itself; a decision in the UI closes the notification', async () => {
  const net = lanWith([['a', '192.168.66.2/24'], ['b', '192.168.66.3/24']], 'lumodesk-notify-');
  const busDir = tempDir('lumodesk-bus-');
  const bus = await sessionBus(busDir);
  const log = path.join(busDir, 'notifications.jsonl');
  const service = await notificationService(bus.address, log);
  try {
    const bin = path.join(net.root, 'bin-b');
    const opened = path.join(net.root, 'xdg-open.log');
    fakeProgram(bin, 'xdg-open', opened);
    const appA = await net.start('a', 'Alpha');
    const appB = await net.start('b', 'Bravo', { env: { DBUS_SESSION_BUS_ADDRESS: bus.address }, path: bin });
    const idB = await peerId(appA, appB.addr);
    const outbox = tempDir('lumodesk-outbox-');
    const file = path.join(outbox, 'report & notes.txt');
    fs.writeFileSync(file, 'x'.repeat(1536));
    const send = () => appA.api('/api/sync/send', { peerIds: [idB], filePaths: [file], deleteSource: false });
    const notices = () => calls(log).filter((c) => c.call === 'Notify');

    // Each request is shown as the UI shows it, with its own PIN.
    const shown = async (n) => {
      await send();
      const held = await request(appB, 'report & notes.txt');
      const notice = await until(() => notices()[n], `notification ${n}`);
      assert.equal(notice.summary, `Alpha wants to send report & notes.txt (1.5 KB) \u2014 PIN ${held.verificationPin}`);
      assert.deepEqual(notice.actions, ['decline', 'Decline', 'accept', 'Accept']);
      assert.deepEqual([notice.app, notice.icon, notice.desktopEntry, notice.category],
        ['Lumodesk', 'app.lumodesk.Lumodesk', 'app.lumodesk.Lumodesk', 'transfer']);
      return { held, notice };
    };

    // Declined in the app's window: the notification goes away with the request.
    const first = await shown(0);
    await appB.api('/api/sync/decline', { requestId: first.held.id });
    await until(() => calls(log).some((c) => c.call === 'CloseNotification' && c.id === first.notice.id), 'the first notification to close');
    await progress(appA, (p) => p.message === 'Transfer declined by Bravo', 'the first decline on A');

    // Declined from the notification: the sender is told, the app's dialog is gone, nothing came.
    await appA.api('/api/sync/clear-progress', {});
    const second = await shown(1);
    invoke(bus.address, second.notice.id, 'decline');
    await progress(appA, (p) => p.message === 'Transfer declined by Bravo', 'the decline from the notification on A');
    assert.equal((await state(appB)).incomingRequest, null);
    assert.deepEqual(fs.readdirSync(appB.downloads), []);

    // Accepted from the notification: the file comes, and says so.
    await appA.api('/api/sync/clear-progress', {});
    const third = await shown(2);
    invoke(bus.address, third.notice.id, 'accept');
    await progress(appA, (p) => p.isCompleted, 'the accepted send on A');
    assert.equal(fs.readFileSync(path.join(appB.downloads, 'report & notes.txt'), 'utf8'), 'x'.repeat(1536));
    assert.equal((await state(appB)).incomingRequest, null);
    const received = await until(() => notices()[3], 'the received notification');
    assert.equal(received.summary, 'Received report & notes.txt from Alpha');
    assert.equal(received.category, 'transfer.complete');
    assert.deepEqual(received.actions, ['default', 'Show in Folder']);

    // Its default action opens the folder that holds the file.
    invoke(bus.address, received.id, 'default');
    const lines = await until(() => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').trim().split('\n'), 'xdg-open to run');
    assert.deepEqual(lines, ['xdg-open', appB.downloads]);
    assert.equal(notices().length, 4, 'one notification per request and per file');
    assert.doesNotMatch(appB.stderr(), /notification/i);
  } finally {
    await net.close();
    service.stop();
    bus.stop();
    fs.rmSync(busDir, { recursive: true, force: true });
  }
});

test('without a session bus, or without a notification service on it, transfers go on and the log says so at most once', async () => {
  const net = lanWith([['a', '192.168.67.2/24'], ['b', '192.168.67.3/24'], ['c', '192.168.67.4/24']], 'lumodesk-notify-');
  const busDir = tempDir('lumodesk-bus-');
  const bus = await sessionBus(busDir);
  try {
    const appA = await net.start('a', 'Alpha');
    const noBus = await net.start('b', 'Bravo');
    const noService = await net.start('c', 'Charlie', { env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    const ids = [await peerId(appA, noBus.addr), await peerId(appA, noService.addr)];
    const file = path.join(tempDir('lumodesk-outbox-'), 'a.txt');
    fs.writeFileSync(file, 'hello');
    await appA.api('/api/sync/send', { peerIds: ids, filePaths: [file], deleteSource: false });
    for (const app of [noBus, noService]) {
      const held = await request(app, 'a.txt');
      await app.api('/api/sync/accept', { requestId: held.id, trustDevice: false });
    }
    for (const app of [noBus, noService]) {
      await until(() => fs.existsSync(path.join(app.downloads, 'a.txt')), 'the file to arrive');
      await until(async () => (await state(app)).lastReceivedFile?.name === 'a.txt', 'the received file in the snapshot');
    }
    const logLines = (app) => app.stderr().trim().split('\n').map((l) => l.replace(/^\S+ \S+ /, ''));
    assert.equal(logLines(noBus).length, 1, noBus.stderr());
    assert.match(logLines(noBus)[0], /^Lumodesk \(linux\) running at/);
    // The request and the received file both tried; one line tells why neither showed.
    await until(() => logLines(noService).length > 1, 'the line about notifications');
    const lines = logLines(noService);
    assert.equal(lines.length, 2, noService.stderr());
    assert.match(lines[1], /^Desktop notifications unavailable: .*org\.freedesktop\.Notifications/);
  } finally {
    await net.close();
    bus.stop();
    fs.rmSync(busDir, { recursive: true, force: true });
  }
});

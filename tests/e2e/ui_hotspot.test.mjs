// The hotspot assistant of the Wi-Fi Drop tab in Chromium: turning the hotspot on and off, the
// status pill, the join QR code with the network's name and password, the enlarged code, the
// second step with the Web Drop code, the credential editor with its quiet saves, and what a
// failed or half-done start shows. The Wi-Fi Drop routes are answered by ui/fake_sync.mjs, whose
// hotspot plays a desktop where nmcli works unless a test says otherwise.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  closeUi, startApp, launchBrowser, openApp, screenshot, texts, until, waitText, waitToast,
} from './ui/env.mjs';
import {
  HOTSPOT_GUIDANCE, HOTSPOT_OFF, HOTSPOT_IP, installFakeSync, peerRecord, qrImage, wifiPayload,
} from './ui/fake_sync.mjs';

const DEFAULT_GUIDANCE = 'No shared Wi-Fi router? Turn on a local Wi-Fi hotspot so nearby Android, iPhone, ' +
  'Mac & PC devices can connect directly.';
const CONNECTED = '✅ Device connected to hotspot! Ready for full-speed transfers.';

let app;
let ui;
let fake = null;

before(async () => {
  app = await startApp();
  ui = await launchBrowser(app, { width: 1180, height: 900 });
  await ui.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.url });
});

afterEach(async () => {
  await fake?.remove();
  fake = null;
});

after(() => closeUi(ui, app));

const $ = (sel) => ui.page.locator(sel);
const polls = () => fake.calls.filter((c) => c.route === 'state').length;
const src = (sel) => $(sel).getAttribute('src');
const clipboard = () => ui.page.evaluate(() => navigator.clipboard.readText());

async function open(options) {
  await fake?.remove();
  fake = await installFakeSync(ui.page, options);
  await openApp(ui.page, app);
  await ui.page.click('.tab[data-tab="sync"]');
  await waitText($('#deviceStatus'), fake.device.deviceName + ' • ' + fake.device.localIp + ':8922');
}

async function pollsLater(n) {
  const start = polls();
  await until(() => polls() >= start + n, n + ' more polls');
}

// The head of the card: [button text, button class, pill text or null, pill class or null].
async function head() {
  const pill = (await $('#hotspotPill').isVisible()) ? $('#hotspotPill') : null;
  return [
    (await $('#hotspotBtn').textContent()).trim(),
    await $('#hotspotBtn').getAttribute('class'),
    pill && (await pill.textContent()).trim(),
    pill && (await pill.getAttribute('class')),
  ];
}

test('the head follows the hotspot record of each snapshot', async () => {
  await open();
  // [hotspot members, head, guidance]
  const cases = [
    [{}, ['📶 Turn On Hotspot', 'btn btn-primary', null, null], DEFAULT_GUIDANCE],
    [{ isInterfaceUp: true, hotspotIp: '192.168.137.1' },
      ['📶 Turn On Hotspot', 'btn btn-primary', '● OS Hotspot Detected (192.168.137.1)', 'status-pill live'],
      DEFAULT_GUIDANCE],
    [{ isInterfaceUp: true, hotspotIp: '' }, ['📶 Turn On Hotspot', 'btn btn-primary', null, null], DEFAULT_GUIDANCE],
    [{ isStarting: true, isInterfaceUp: true, hotspotIp: '10.42.0.1' }, ['⏳ Starting...', 'btn btn-ghost', null, null],
      DEFAULT_GUIDANCE],
    [{ isHosting: true, isInterfaceUp: true, hotspotIp: HOTSPOT_IP, guidance: HOTSPOT_GUIDANCE },
      ['⏹ Stop Hotspot', 'btn btn-danger', '● Active • 10.42.0.1', 'status-pill live'], HOTSPOT_GUIDANCE],
    [{ isHosting: true, isInterfaceUp: true, hotspotIp: '' },
      ['⏹ Stop Hotspot', 'btn btn-danger', '● Active', 'status-pill live'], DEFAULT_GUIDANCE],
    [{ isHosting: true, isInterfaceUp: false, guidance: 'Turn it on' },
      ['⏹ Stop Hotspot', 'btn btn-danger', '◐ Waiting for OS toggle', 'status-pill waiting'], 'Turn it on'],
    [{ errorMessage: 'Could not start Linux hotspot (exit status 4): Error: No Wi-Fi device found.', guidance: 'g' },
      ['📶 Turn On Hotspot', 'btn btn-primary', null, null],
      'Could not start Linux hotspot (exit status 4): Error: No Wi-Fi device found.'],
  ];
  for (const [members, expected, guidance] of cases) {
    fake.hotspot = { ...HOTSPOT_OFF, ...members };
    await until(async () => JSON.stringify(await head()) === JSON.stringify(expected),
      () => JSON.stringify(members));
    assert.equal(await $('#hotspotGuidance').textContent(), guidance, JSON.stringify(members));
    assert.equal(await $('#hotspotPanel').isVisible(), Boolean(members.isHosting), JSON.stringify(members));
  }
});

test('turning on: stored credentials are posted, the join QR shows with the network, then step 2 and stop', async () => {
  const { page } = ui;
  await open({ hotspot: { ssid: 'Studio Net', password: 'p4ss;word' } });
  // The fields take the stored credentials, so a start reuses them.
  await until(async () => (await page.inputValue('#hotspotSsidInput')) === 'Studio Net', 'the stored SSID');
  assert.equal(await page.inputValue('#hotspotPassInput'), 'p4ss;word');
  assert.equal(await $('#hotspotPanel').isVisible(), false);
  await screenshot(page, 'hotspot-off');

  await page.click('#hotspotBtn');
  await waitToast(page, 'Hotspot QR ready to scan!');
  assert.deepEqual(fake.posted('hotspot/start'), [{ ssid: 'Studio Net', password: 'p4ss;word' }]);
  const payload = wifiPayload('Studio Net', 'p4ss;word');
  assert.equal(payload, 'WIFI:S:Studio Net;T:WPA;P:p4ss\\;word;;');
  await until(async () => (await src('#hotspotQr')) === qrImage(payload), 'the join QR image');
  assert.deepEqual(await head(), ['⏹ Stop Hotspot', 'btn btn-danger', '● Active • 10.42.0.1', 'status-pill live']);
  assert.equal(await $('#hotspotGuidance').textContent(), HOTSPOT_GUIDANCE);
  assert.deepEqual(await texts($('.hotspot-steps .step-btn')), ['📶 1. Join Wi-Fi', '🌐 2. Open Web Drop']);
  assert.equal(await $('#hotspotStep1').getAttribute('class'), 'step-btn active');
  assert.equal(await $('#hotspotConnected').isVisible(), false);
  assert.equal(await $('#hotspotPlaceholder').isVisible(), false);
  assert.equal(await $('#hotspotEditor').isVisible(), false);
  assert.equal(await $('#hotspotQrBtn').getAttribute('title'), 'Click to enlarge QR code');
  assert.equal(await $('#hotspotJoin .qr-caption').innerHTML(),
    'Step 1: Point Android or iPhone Camera at this QR &amp; tap <b>Join</b>');
  assert.equal(await $('#hotspotSsid').textContent(), 'Studio Net');
  assert.equal(await $('#hotspotPass').textContent(), '••••••••••');
  assert.deepEqual(await texts($('.join-buttons .btn')), ['🔍 Enlarge QR', '✎ Edit Wi-Fi Name / Password']);
  // The Web Drop address is now the hotspot's.
  await waitText($('#webDropUrl'), 'http://10.42.0.1:8922/');
  await screenshot(page, 'hotspot-step1');

  await page.click('#hotspotShowPass');
  await waitText($('#hotspotPass'), 'p4ss;word');
  await page.click('#hotspotShowPass');
  await waitText($('#hotspotPass'), '••••••••••');
  assert.equal(await $('#hotspotCopySsid').getAttribute('title'), 'Copy Wi-Fi Name');
  await page.click('#hotspotCopySsid');
  await waitToast(page, 'Hotspot SSID copied!');
  assert.equal(await clipboard(), 'Studio Net');
  await page.click('#hotspotCopyPass');
  await waitToast(page, 'Hotspot password copied!');
  assert.equal(await clipboard(), 'p4ss;word');

  // The enlarged code, closed by each of its three ways.
  for (const [opener, closer] of [['#hotspotEnlarge', '#hotspotQrDone'], ['#hotspotQrBtn', '#hotspotQrClose'],
    ['#hotspotEnlarge', 'backdrop']]) {
    await page.click(opener);
    await $('#hotspotQrDialog').waitFor({ state: 'visible' });
    assert.equal(await $('#hotspotQrTitle').textContent(), '📶 Scan to Join Wi-Fi Hotspot');
    assert.equal(await src('#hotspotQrLarge'), qrImage(payload));
    assert.deepEqual(await texts($('#hotspotQrDialog .qr-dialog-line')), ['Network: Studio Net', 'Password: p4ss;word']);
    if (opener === '#hotspotEnlarge' && closer === '#hotspotQrDone') await screenshot(page, 'hotspot-qr-enlarged');
    if (closer === 'backdrop') await $('#hotspotQrDialog').click({ position: { x: 5, y: 5 } });
    else await page.click(closer);
    await $('#hotspotQrDialog').waitFor({ state: 'hidden' });
  }

  // Step 2: the Web Drop code and address; a phone on the hotspot ticks the step.
  await page.click('#hotspotStep2');
  assert.equal(await $('#hotspotStep1Panel').isVisible(), false);
  assert.equal(await $('#hotspotStep2Panel').isVisible(), true);
  assert.equal(await $('#hotspotStep2').getAttribute('class'), 'step-btn active');
  await until(async () => (await src('#hotspotWebQr')) === qrImage('http://10.42.0.1:8922/'), 'the step 2 image');
  assert.equal(await src('#webDropQr'), await src('#hotspotWebQr'));
  assert.equal(await $('#hotspotStep2Panel .qr-caption').textContent(),
    'Step 2 (iPhone / Guests): Scan to open Browser Web Drop — no app needed');
  assert.equal(await $('#hotspotWebUrl').textContent(), 'http://10.42.0.1:8922/');
  await page.click('#hotspotWebCopy');
  await waitToast(page, 'Hotspot Web Drop URL copied!');
  assert.equal(await clipboard(), 'http://10.42.0.1:8922/');
  // Nobody has joined yet: neither a browser that opened Web Drop over the home network nor a
  // device in a range that other hotspots hand out is on this one.
  fake.peers = [
    peerRecord({ id: '192.168.1.31:web', host: '192.168.1.31', name: 'iPhone (Web)', platform: 'IOS' }),
    peerRecord({ host: '192.168.2.40', name: 'Laptop', platform: 'WINDOWS' }),
    peerRecord({ host: '10.42.1.9', name: 'Tablet', platform: 'ANDROID' }),
  ];
  await pollsLater(2);
  assert.equal(await $('#hotspotConnected').isVisible(), false);
  assert.equal(await $('#hotspotStep2').textContent(), '🌐 2. Open Web Drop');
  fake.peers = [peerRecord({ host: '10.42.0.57', name: 'Pixel', platform: 'ANDROID' })];
  await waitText($('#hotspotStep2'), '🌐 2. Open Web Drop ✔');
  await waitText($('#hotspotConnected'), CONNECTED);
  await screenshot(page, 'hotspot-step2-connected');

  // Stop: the assistant starts over, the credentials stay in the fields.
  await page.click('#hotspotBtn');
  await waitToast(page, 'Hotspot stopped');
  assert.deepEqual(fake.posted('hotspot/stop'), [{}]);
  await until(async () => !(await $('#hotspotPanel').isVisible()), 'the panel hidden');
  assert.deepEqual(await head(), ['📶 Turn On Hotspot', 'btn btn-primary', null, null]);
  assert.equal(await page.inputValue('#hotspotSsidInput'), 'Studio Net');
  await waitText($('#webDropUrl'), 'http://192.168.1.20:8922/');

  // On again: step 1, and the join image fetched again for the same payload.
  const joinFetches = fake.calls.filter((c) => c.route === 'hotspot/qr').length;
  await page.click('#hotspotBtn');
  await waitToast(page, 'Hotspot QR ready to scan!');
  await until(async () => (await $('#hotspotJoin').isVisible()), 'step 1 again');
  assert.equal(await $('#hotspotStep1').getAttribute('class'), 'step-btn active');
  await until(() => fake.calls.filter((c) => c.route === 'hotspot/qr').length === joinFetches + 1, 'a new fetch');
  await pollsLater(2);
  assert.equal(fake.calls.filter((c) => c.route === 'hotspot/qr').length, joinFetches + 1);
});

test('the credential editor saves quietly after typing, and loudly on Enter or "✓ Save QR"', async () => {
  const { page } = ui;
  await open({ hotspot: { ssid: 'Studio Net', password: 'secret123' } });
  await until(async () => (await page.inputValue('#hotspotSsidInput')) === 'Studio Net', 'the stored SSID');
  await page.click('#hotspotBtn');
  await until(async () => (await $('#hotspotJoin').isVisible()), 'the join card');

  await page.click('#hotspotEditToggle');
  await waitText($('#hotspotEditToggle'), '▲ Hide Credentials Editor');
  assert.equal(await $('#hotspotEditor').isVisible(), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'hotspotSsidInput');
  assert.equal(await $('#hotspotSsidInput').getAttribute('placeholder'), 'e.g. MacBook Air');
  assert.equal(await $('#hotspotPassInput').getAttribute('placeholder'), 'Hotspot password');
  assert.equal(await $('#hotspotPassInput').getAttribute('type'), 'password');
  assert.equal(await $('.cred-note').textContent(), 'QR updates live & saves automatically for next launch.');
  assert.equal(await $('.cred-field span').first().textContent(), 'Hotspot Wi-Fi Name (SSID)');
  await screenshot(page, 'hotspot-editor');

  // The eye shows the password as typed, and saves nothing.
  await page.click('#hotspotPassEye');
  assert.equal(await $('#hotspotPassInput').getAttribute('type'), 'text');
  await page.click('#hotspotPassEye');
  assert.equal(await $('#hotspotPassInput').getAttribute('type'), 'password');

  // Typing saves once, after the last keystroke, with the fields trimmed; the editor stays open.
  await page.fill('#hotspotSsidInput', '');
  await page.locator('#hotspotSsidInput').pressSequentially(' Lab ', { delay: 20 });
  await until(() => fake.posted('hotspot/credentials').length >= 1, 'a quiet save');
  await pollsLater(1);
  assert.deepEqual(fake.posted('hotspot/credentials'), [{ ssid: 'Lab', password: 'secret123' }]);
  const labPayload = wifiPayload('Lab', 'secret123');
  await until(async () => (await src('#hotspotQr')) === qrImage(labPayload), 'the QR of the typed name');
  assert.equal(await $('#hotspotEditor').isVisible(), true);
  await waitText($('#hotspotSsid'), 'Lab');
  assert.equal(await page.inputValue('#hotspotSsidInput'), ' Lab '); // the field keeps what is typed

  // While a typed password is on its way, polls that still carry the old one leave the fields
  // alone, also the one the focus has left.
  const release = fake.hold('hotspot/credentials');
  await page.fill('#hotspotPassInput', 'newpass99');
  await page.focus('#hotspotSsidInput');
  await until(() => fake.posted('hotspot/credentials').length === 2, 'the password save under way');
  assert.deepEqual(fake.posted('hotspot/credentials')[1], { ssid: 'Lab', password: 'newpass99' });
  await pollsLater(2);
  assert.equal(fake.hotspot.password, 'secret123');
  assert.equal(await page.inputValue('#hotspotPassInput'), 'newpass99');
  release();
  await until(() => fake.hotspot.password === 'newpass99', 'the password saved');
  await pollsLater(1);
  assert.equal(await page.inputValue('#hotspotPassInput'), 'newpass99');

  // Enter saves at once, closes the editor and says so.
  await page.fill('#hotspotSsidInput', 'Lab 2');
  await page.press('#hotspotSsidInput', 'Enter');
  await waitToast(page, 'Hotspot Join QR updated & saved!');
  assert.deepEqual(fake.posted('hotspot/credentials').at(-1), { ssid: 'Lab 2', password: 'newpass99' });
  await until(async () => !(await $('#hotspotEditor').isVisible()), 'the editor closed');
  await waitText($('#hotspotEditToggle'), '✎ Edit Wi-Fi Name / Password');
  await until(async () => (await src('#hotspotQr')) === qrImage(wifiPayload('Lab 2', 'newpass99')), 'the new QR');
  // The typed save and the loud one went out once each: the pending quiet save was replaced.
  await pollsLater(1);
  assert.equal(fake.posted('hotspot/credentials').filter((b) => b.ssid === 'Lab 2').length, 1);

  // Without a name "✓ Save QR" asks for one and keeps the editor open; there is no code to show.
  await page.click('#hotspotEditToggle');
  await page.fill('#hotspotSsidInput', '   ');
  await page.click('#hotspotSave');
  await waitToast(page, 'Enter a Hotspot Wi-Fi Name (SSID) to generate QR');
  assert.deepEqual(fake.posted('hotspot/credentials').at(-1), { ssid: '', password: 'newpass99' });
  await until(async () => (await $('#hotspotPlaceholder').isVisible()), 'the placeholder');
  assert.equal(await $('#hotspotEditor').isVisible(), true);
});

test('a hotspot without a join text shows the setup placeholder and the editor, by platform', async () => {
  const { page } = ui;
  // [platform, hint]
  const cases = [
    ['LINUX', 'Enter a hotspot Wi-Fi name (SSID) and password below; the join QR code is generated at once.'],
    ['MAC', 'Turn on Internet Sharing for Wi-Fi in System Settings, then enter its network name and password ' +
      'from the Wi-Fi Options below.'],
    ['WINDOWS', 'Turn on Mobile Hotspot in Settings, then enter its network name and password below.'],
  ];
  for (const [platform, hint] of cases) {
    await open({ device: { platform } });
    // A desktop whose hotspot runs without credentials of its own (one toggled in the system).
    fake.startHotspot = () => ({ ...HOTSPOT_OFF, isHosting: true, isInterfaceUp: true, hotspotIp: HOTSPOT_IP });
    await page.click('#hotspotBtn');
    await waitToast(page, 'Hotspot mode activated');
    await until(async () => (await $('#hotspotPlaceholder').isVisible()), 'the placeholder');
    assert.equal(await $('.qr-placeholder-title').textContent(), 'One-Time Setup for Join Wi-Fi QR');
    assert.equal(await $('#hotspotHint').textContent(), hint, platform);
    assert.equal(await $('#hotspotJoin').isVisible(), false);
    assert.equal(await $('#hotspotEditor').isVisible(), true);
    if (platform === 'LINUX') await screenshot(page, 'hotspot-placeholder');

    await page.click('#hotspotOsSettings');
    await until(() => fake.posted('hotspot/settings').length === 1, 'settings opened');
  }

  // Typing a name brings the join code a moment later, without closing the editor.
  await page.locator('#hotspotSsidInput').pressSequentially('Guest', { delay: 30 });
  await until(async () => (await $('#hotspotJoin').isVisible()), 'the join card');
  await until(async () => (await src('#hotspotQr')) === qrImage(wifiPayload('Guest', '')), 'the open-network QR');
  assert.equal(fake.posted('hotspot/credentials').length, 1);
  assert.equal(await $('#hotspotPass').textContent(), 'Open (No Password)');
  assert.equal(await $('#hotspotShowPass').isVisible(), false);
  assert.equal(await $('#hotspotCopyPass').isVisible(), false);
  assert.equal(await $('#hotspotEditor').isVisible(), true);
  await page.click('#hotspotEnlarge');
  assert.deepEqual(await texts($('#hotspotQrDialog .qr-dialog-line:visible')), ['Network: Guest']);
  await page.click('#hotspotQrDone');
});

test('start notices: a failure, a Mac network without a password; settings failures; a stop refused', async () => {
  const { page } = ui;
  // The fields take the stored credentials as they are; a start trims them.
  await open({ device: { platform: 'MAC' }, hotspot: { ssid: '  Home  ', password: ' pw1 ' } });
  const failure = 'NetworkManager (nmcli) not found. Open your desktop Wi-Fi settings to turn on Hotspot.';
  fake.startHotspot = (ssid, password) => ({ ...HOTSPOT_OFF, ssid, password, errorMessage: failure,
    qrCodePayload: wifiPayload(ssid, password) });
  await until(async () => (await page.inputValue('#hotspotPassInput')) === ' pw1 ', 'the stored password');
  await page.click('#hotspotBtn');
  await waitToast(page, failure);
  assert.deepEqual(fake.posted('hotspot/start'), [{ ssid: 'Home', password: 'pw1' }]);
  await waitText($('#hotspotGuidance'), failure);
  assert.equal(await $('#hotspotPanel').isVisible(), false);
  await screenshot(page, 'hotspot-start-failed');

  // On a Mac, a network found without its password asks for it.
  fake.startHotspot = (ssid) => ({ ...HOTSPOT_OFF, isHosting: true, isInterfaceUp: true, hotspotIp: '192.168.2.1',
    ssid, qrCodePayload: wifiPayload(ssid, '') });
  fake.hotspot = { ...fake.hotspot, password: '' };
  await until(async () => (await page.inputValue('#hotspotPassInput')) === '', 'the password gone');
  await page.click('#hotspotBtn');
  await waitToast(page, 'Detected "Home" — add your Wi-Fi password if protected');
  await until(async () => (await $('#hotspotEditor').isVisible()), 'the editor');
  assert.equal(await $('#hotspotJoin').isVisible(), true);

  // "⚙ Settings" that cannot start shows the reason alone.
  await page.click('#hotspotSettings');
  await until(() => fake.posted('hotspot/settings').length === 1, 'settings');
  fake.failNext('hotspot/settings');
  await page.click('#hotspotSettings');
  await waitToast(page, 'refused');

  // A refused stop ends quietly; the hotspot stays on.
  fake.failNext('hotspot/stop');
  await page.click('#hotspotBtn');
  await until(() => fake.posted('hotspot/stop').length === 1, 'the refused stop');
  await pollsLater(2);
  assert.equal(await $('#toast').textContent(), 'refused');
  assert.deepEqual((await head()).slice(0, 1), ['⏹ Stop Hotspot']);
});

// The Wi-Fi Drop tab in Chromium: this device's card, the Nearby Devices list, the peer-count
// badge and the status line of the top bar. The page runs against the real binary, while the
// Wi-Fi Drop routes are answered by a stand-in inside the page (ui/fake_sync.mjs) that keeps the
// device and its peers and records what the page posts.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  closeUi, startApp, launchBrowser, openApp, screenshot, texts, until, waitText, waitToast, MINUTE,
} from './ui/env.mjs';
import { installFakeSync, peerRecord } from './ui/fake_sync.mjs';

const SCANNING = 'Scanning local Wi-Fi (mDNS + UDP 8923)...';
const SAME_WIFI = 'Make sure your phone & computer are on the same Wi-Fi network or Hotspot.';

let app;
let ui;
let fake = null;

before(async () => {
  app = await startApp([{ path: 'Downloads/report.pdf', ageMs: MINUTE }]);
  ui = await launchBrowser(app);
});

afterEach(async () => {
  await fake?.remove();
  fake = null;
});

after(() => closeUi(ui, app));

const $ = (sel) => ui.page.locator(sel);

async function openSync(options) {
  fake = await installFakeSync(ui.page, options);
  await openApp(ui.page, app);
  await ui.page.click('.tab[data-tab="sync"]');
  await waitText($('#deviceStatus'), statusLine(fake.device));
}

// Waits until the page has polled twice more: whatever a reply it had before set off is done.
async function twoPollsLater() {
  const polls = () => fake.calls.filter((c) => c.route === 'state').length;
  const start = polls();
  await until(() => polls() >= start + 2, 'two more polls');
}

const statusLine = (d) => d.deviceName + ' • ' + d.localIp + ':' + d.port;
const peerNames = () => texts($('#peerList .peer-row .name'));
const emptyList = async () => texts($('#peerList .peers-empty > div'));
const badge = async () => ((await $('#peerBadge').isVisible()) ? (await $('#peerBadge').textContent()).trim() : null);

test('the card shows placeholders until the first snapshot, then the device', async () => {
  const { page } = ui;
  fake = await installFakeSync(page, { device: { deviceName: 'Studio', localIp: '192.168.1.20', devicePin: '482913' } });
  const release = fake.hold();
  try {
    await page.goto(app.url);
    await until(() => fake.calls.some((c) => c.route === 'state'), 'the first snapshot request');
    await page.click('.tab[data-tab="sync"]');
    assert.equal(await $('#deviceStatus').textContent(), 'Starting Wi-Fi Drop...');
    assert.equal(await $('#deviceName').textContent(), 'Lumodesk');
    assert.equal(await $('#deviceIp').textContent(), '...');
    assert.equal(await $('#devicePin').textContent(), '------');
    assert.deepEqual(await texts($('.device-pills .pill')), ['IP: ...', 'PIN: ------']);
    assert.equal(await $('#radarSwitch').isChecked(), true);
    assert.equal(await $('#pinRegenerate').getAttribute('title'), 'Regenerate PIN');
    assert.equal(await $('#peerAddress').getAttribute('placeholder'), 'Add peer IP or QR (e.g. 192.168.1.42)');
    assert.deepEqual(await emptyList(), [SCANNING, SAME_WIFI]);
    assert.equal(await badge(), null);
    assert.deepEqual(await texts($('#panel-sync .card-kicker')), ['THIS DEVICE', 'DIRECT OFFLINE SHARING (NO ROUTER)',
      'ZERO APP REQUIRED (IPHONE / GUESTS)', 'ABOUT LUMODESK']);
    assert.equal(await $('#quitBtn').isVisible(), false); // start-up waits for the snapshot
    await screenshot(page, 'sync-before-snapshot');
  } finally {
    release();
  }
  await waitText($('#deviceStatus'), 'Studio • 192.168.1.20:8922');
  await waitText($('#deviceName'), 'Studio');
  assert.deepEqual(await texts($('.device-pills .pill')), ['IP: 192.168.1.20:8922', 'PIN: 482913']);
  await $('#quitBtn').waitFor({ state: 'visible' });
});

test('rename posts the trimmed name and shows it; blank, Escape and Cancel post nothing', async () => {
  const { page } = ui;
  await openSync({ device: { deviceName: 'Studio' } });
  // [typed text, how the dialog is left, name posted or null, name shown afterwards]
  const cases = [
    ['  Office Mac  ', 'save', 'Office Mac', 'Office Mac'],
    ['Kitchen PC', 'enter', 'Kitchen PC', 'Kitchen PC'],
    ['   ', 'save', null, 'Kitchen PC'],
    ['Never', 'escape', null, 'Kitchen PC'],
    ['Never', 'cancel', null, 'Kitchen PC'],
  ];
  for (const [typed, leave, posted, shown] of cases) {
    const before = fake.posted('device-name').length;
    const current = (await $('#deviceName').textContent()).trim();
    await page.click('#renameBtn');
    await waitText($('#sharedTitle'), 'Rename Device');
    assert.equal(await $('#sharedMessage').textContent(), 'Device name shown to nearby Android/Mac/PC peers:');
    assert.equal(await $('#sharedOk').textContent(), 'Save');
    assert.equal(await page.inputValue('#sharedInput'), current);
    await page.fill('#sharedInput', typed);
    if (leave === 'save') await page.click('#sharedOk');
    else if (leave === 'cancel') await page.click('#sharedCancel');
    else await page.press('#sharedInput', leave === 'enter' ? 'Enter' : 'Escape');
    assert.equal(await $('#sharedDialog').isVisible(), false);
    if (posted != null) {
      await until(() => fake.posted('device-name').length === before + 1, 'rename posted');
      assert.deepEqual(fake.posted('device-name').at(-1), { name: posted });
    }
    await waitText($('#deviceName'), shown);
    await waitText($('#deviceStatus'), shown + ' • 192.168.1.20:8922');
    assert.equal(fake.posted('device-name').length, before + (posted != null ? 1 : 0), JSON.stringify(typed));
  }
});

test('"↻" regenerates the PIN, shows the new one and says so', async () => {
  const { page } = ui;
  await openSync({ device: { devicePin: '482913' } });
  await waitText($('#devicePin'), '482913');
  await page.click('#pinRegenerate');
  await waitToast(page, 'PIN regenerated');
  assert.deepEqual(fake.posted('regenerate-pin'), [{}]);
  await waitText($('#devicePin'), fake.device.devicePin);
  assert.notEqual(fake.device.devicePin, '482913');
});

test('the Radar switch posts its new state and follows the snapshot', async () => {
  const { page } = ui;
  await openSync({ peers: [peerRecord({ host: '192.168.1.31', name: 'Pixel', platform: 'ANDROID' })] });
  await until(async () => (await peerNames()).length === 1, 'the peer');
  assert.equal(await badge(), '1');

  // Off: the server forgets its peers; the list is back to scanning and the badge hides.
  await page.locator('label.switch', { hasText: 'Radar' }).click();
  await until(() => fake.posted('discovery').length === 1, 'discovery posted');
  assert.deepEqual(fake.posted('discovery'), [{ enabled: false }]);
  await until(async () => (await emptyList()).length === 2, 'the empty list');
  assert.deepEqual(await emptyList(), [SCANNING, SAME_WIFI]);
  assert.equal(await $('#radarSwitch').isChecked(), false);
  assert.equal(await badge(), null);
  assert.equal(await $('#peersSelectAll').isVisible(), false);
  await screenshot(page, 'sync-radar-off');

  await page.locator('label.switch', { hasText: 'Radar' }).click();
  await until(() => fake.posted('discovery').length === 2, 'discovery posted again');
  assert.deepEqual(fake.posted('discovery')[1], { enabled: true });
  assert.equal(await $('#radarSwitch').isChecked(), true);

  // The switch shows what the server reports, also when only a poll brings the change.
  fake.device.isDiscovering = false;
  await until(async () => !(await $('#radarSwitch').isChecked()), 'switch off by a poll');
  assert.equal(fake.posted('discovery').length, 2);
});

test('"+ Connect" adds a peer by address, hands QR texts to the server, and ignores blanks', async () => {
  const { page } = ui;
  await openSync();
  // [typed text, route posted to, body posted, toast]
  const cases = [
    ['192.168.1.42', 'connect', { host: '192.168.1.42', port: 8922 }, 'Added peer 192.168.1.42'],
    ['192.168.1.43:9000', 'connect', { host: '192.168.1.43', port: 9000 }, 'Added peer 192.168.1.43'],
    ['  192.168.1.44:abc  ', 'connect', { host: '192.168.1.44', port: null }, 'Added peer 192.168.1.44'],
    ['192.168.1.45:', 'connect', { host: '192.168.1.45', port: null }, 'Added peer 192.168.1.45'],
    ['WIFI:S:Home;T:WPA;P:secret;;', 'qr-input', { raw: 'WIFI:S:Home;T:WPA;P:secret;;' },
      'Wi-Fi QR parsed — SSID: Home | Password: secret'],
    ['wifi:S:Lower;;', 'qr-input', { raw: 'wifi:S:Lower;;' }, 'Wi-Fi QR parsed — SSID: Lower | Password:'],
    ['https://studio.local/', 'qr-input', { raw: 'https://studio.local/' }, 'Unrecognized QR text: https://studio.local/'],
  ];
  for (const [typed, route, body, message] of cases) {
    const count = fake.calls.length;
    await page.fill('#peerAddress', typed);
    await page.click('#connectBtn');
    await waitToast(page, message);
    const posts = fake.calls.slice(count).filter((c) => c.route !== 'state');
    assert.deepEqual(posts, [{ route, body }], JSON.stringify(typed));
    assert.equal(await page.inputValue('#peerAddress'), '', 'field cleared after ' + JSON.stringify(typed));
  }
  // Each added address is listed once the refresh after the add arrives.
  await until(async () => (await peerNames()).length === 4, 'four manual peers');
  assert.deepEqual(await peerNames(), ['Device (192.168.1.42)', 'Device (192.168.1.43)',
    'Device (192.168.1.44)', 'Device (192.168.1.45)']);
  assert.deepEqual((await texts($('#peerList .peer-row .meta'))).slice(0, 2),
    ['Device • 192.168.1.42:8922', 'Device • 192.168.1.43:9000']);

  // A blank field sends nothing and keeps what was typed.
  const count = fake.calls.length;
  await page.fill('#peerAddress', '   ');
  await page.click('#connectBtn');
  await twoPollsLater();
  assert.deepEqual(fake.calls.slice(count).filter((c) => c.route !== 'state'), []);
  assert.equal(await page.inputValue('#peerAddress'), '   ');

  // A refused add tells the server's reason, lists nothing, and the field is cleared all the same.
  fake.failNext('connect');
  await page.fill('#peerAddress', '192.168.1.46');
  await page.click('#connectBtn');
  await until(() => fake.posted('connect').length === 5, 'refused add posted');
  await waitToast(page, 'refused');
  await twoPollsLater();
  assert.equal(await page.inputValue('#peerAddress'), '');
  assert.ok(!(await peerNames()).includes('Device (192.168.1.46)'));
});

test('nearby devices: icons and labels by platform, ticks, Select All, the badge and the send button', async () => {
  const { page } = ui;
  // [platform, label the server gives, icon shown, second line shown]
  const platforms = [
    ['ANDROID', 'Android', '📱', 'Android • 192.168.1.31:8922'],
    ['IOS', 'iOS', '📱', 'iOS • 192.168.1.32:8922'],
    ['MAC', 'macOS', '💻', 'macOS • 192.168.1.33:8922'],
    ['WINDOWS', 'Windows', '🖥️', 'Windows • 192.168.1.34:8922'],
    ['LINUX', 'Linux', '🐧', 'Linux • 192.168.1.35:9000'],
    ['UNKNOWN', 'Device', '🌐', 'Device • 192.168.1.36:8922'],
    ['BEOS', '', '🌐', 'BEOS • 192.168.1.37:8922'], // no label: the platform word
  ];
  const peers = platforms.map(([platform, platformLabel], i) => peerRecord({
    host: '192.168.1.' + (31 + i), port: platform === 'LINUX' ? 9000 : 8922, platform, platformLabel,
    name: i === 0 ? '<b>Pixel</b> 7' : platform.toLowerCase() + ' box',
  }));
  await openSync({ peers });
  await until(async () => (await peerNames()).length === platforms.length, 'all peers');
  assert.equal(await badge(), String(platforms.length));
  assert.deepEqual(await texts($('#peerList .peer-icon')), platforms.map((p) => p[2]));
  assert.deepEqual(await texts($('#peerList .meta')), platforms.map((p) => p[3]));
  assert.equal((await peerNames())[0], '<b>Pixel</b> 7'); // markup in a name stays text
  assert.deepEqual(await texts($('#peerList .peer-row').first().locator('button')), ['', 'Send', '📁']);
  assert.equal(await $('#peerList .peer-row button[title="Browse Folders to Send..."]').count(), platforms.length);

  // Two peers now: the list follows the poll.
  fake.peers = peers.slice(0, 2);
  await until(async () => (await peerNames()).length === 2, 'two peers after a poll');
  assert.equal(await badge(), '2');
  assert.equal(await $('#peersSend').isVisible(), false);
  await waitText($('#peersSelectAll'), 'Select All');
  await screenshot(page, 'sync-two-peers');

  const rows = $('#peerList .peer-row');
  const ticked = () => texts($('#peerList .peer-row.selected .name'));
  // A click on the row and one on its tick box both toggle; the buttons do not.
  await rows.nth(1).locator('.meta').click();
  assert.deepEqual(await ticked(), ['ios box']);
  await waitText($('#peersSend'), '📡 Send to Selected (1)');
  assert.equal(await rows.nth(1).locator('.tick').getAttribute('aria-checked'), 'true');
  await rows.nth(0).locator('.tick').click();
  assert.deepEqual(await ticked(), ['<b>Pixel</b> 7', 'ios box']);
  await waitText($('#peersSend'), '📡 Send to Selected (2)');
  await waitText($('#peersSelectAll'), 'Deselect All');
  await page.click('#peersSelectAll');
  assert.deepEqual(await ticked(), []);
  assert.equal(await $('#peersSend').isVisible(), false);
  await page.click('#peersSelectAll');
  assert.deepEqual(await ticked(), ['<b>Pixel</b> 7', 'ios box']);
  await screenshot(page, 'sync-two-peers-ticked');

  // Ticks survive polls; a peer that leaves takes its tick with it.
  fake.peers = [peers[1], peers[2]];
  await until(async () => (await peerNames()).join() === 'ios box,mac box', 'the list after a peer left');
  assert.deepEqual(await ticked(), ['ios box']);
  await waitText($('#peersSend'), '📡 Send to Selected (1)');
  await waitText($('#peersSelectAll'), 'Select All');
  assert.equal(await badge(), '2');

  // Sending opens the file picker for the chosen peers.
  await page.click('#peersSend');
  await waitText($('#pickTitle'), 'Send to ios box');
  await page.click('#pickClose');
  await rows.nth(1).locator('button', { hasText: 'Send' }).click();
  await waitText($('#pickTitle'), 'Send to mac box');
  await page.click('#pickClose');
  assert.deepEqual(await ticked(), ['ios box'], 'a row button does not toggle its row');

  // "↻ Refresh" fetches a snapshot at once.
  const states = fake.calls.filter((c) => c.route === 'state').length;
  fake.peers = [];
  await page.click('#peersRefresh');
  await until(async () => (await emptyList()).length === 2, 'empty list after refresh');
  assert.ok(fake.calls.filter((c) => c.route === 'state').length > states);
  assert.equal(await badge(), null);
  assert.equal(await $('#peersSend').isVisible(), false);
});

test('devices not heard from lately are greyed and listed last; trusted ones say so', async () => {
  const gone = { ...peerRecord({ host: '192.168.1.31', name: 'Old laptop', platform: 'LINUX' }), isOnline: false };
  const here = peerRecord({ host: '192.168.1.32', name: 'Pixel 7', platform: 'ANDROID' });
  const trusted = { ...peerRecord({ host: '192.168.1.33', name: 'Desk', platform: 'WINDOWS' }), isTrusted: true };
  await openSync({ peers: [gone, here, trusted] });
  await until(async () => (await peerNames()).join() === 'Pixel 7,Desk,Old laptop', 'online devices first');
  assert.deepEqual(await texts($('#peerList .meta')),
    ['Android • 192.168.1.32:8922', 'Windows • 192.168.1.33:8922 • Trusted', 'Linux • 192.168.1.31:8922 • Offline']);
  assert.deepEqual(await texts($('#peerList .peer-row.offline .name')), ['Old laptop']);
  const opacity = await $('#peerList .peer-row.offline .peer-info').evaluate((e) => getComputedStyle(e).opacity);
  assert.equal(opacity, '0.5');
  await screenshot(ui.page, 'sync-offline-peer');

  // Heard from again: back among the others, in the server's order.
  fake.peers = [{ ...gone, isOnline: true }, here, trusted];
  await until(async () => (await peerNames()).join() === 'Old laptop,Pixel 7,Desk', 'back online');
  assert.equal(await $('#peerList .peer-row.offline').count(), 0);
});

test('a snapshot asked for before a newer one but answered after it changes nothing', async () => {
  const { page } = ui;
  await openSync({ device: { deviceName: 'Studio' }, peers: [peerRecord({ host: '192.168.1.31', name: 'Pixel' })] });
  // Every text the status line and the peer list show, in order.
  await page.evaluate(() => {
    window.shown = [];
    const watch = (el) => new MutationObserver(() => window.shown.push(el.textContent))
      .observe(el, { childList: true, characterData: true, subtree: true });
    watch(document.getElementById('deviceStatus'));
    watch(document.getElementById('peerList'));
  });
  const old = fake.holdNext();
  await old.arrived; // a poll, answered with the state of now, held back
  fake.device.deviceName = 'Office';
  fake.peers = [];
  await page.click('#peersRefresh'); // asked after it, answered at once
  await waitText($('#deviceStatus'), statusLine(fake.device));
  await waitText($('#peerList .peers-empty > div').first(), SCANNING);
  await old.release();
  await twoPollsLater();
  const shown = await page.evaluate(() => window.shown);
  const stale = shown.slice(shown.indexOf(statusLine(fake.device))).filter((t) => t.includes('Studio') || t.includes('Pixel'));
  assert.deepEqual(stale, [], 'the late answer was drawn: ' + JSON.stringify(shown));
  assert.deepEqual(await peerNames(), []);
});

test('layout: two columns at 1040 px, one at 800 px, the status line fits the top bar', async () => {
  const { page } = ui;
  const peers = [
    peerRecord({ host: '192.168.1.31', name: 'Pixel 7', platform: 'ANDROID' }),
    peerRecord({ host: '192.168.1.33', name: 'A MacBook Pro with a rather long name', platform: 'MAC' }),
  ];
  await openSync({ device: { deviceName: 'Studio workstation upstairs' }, peers });
  await until(async () => (await peerNames()).length === 2, 'peers');
  const cardBox = (sel) => $(sel).boundingBox();
  for (const [width, columns] of [[1040, 2], [800, 1]]) {
    await page.setViewportSize({ width, height: 740 });
    const device = await cardBox('.device-card');
    const hotspot = await cardBox('.hotspot-card');
    const webDrop = await cardBox('.webdrop-card');
    const about = await cardBox('.about-card');
    const nearby = await cardBox('.peers-card');
    // Left: this device, the hotspot, Nearby Devices; right: Browser Web Drop, About. One column
    // puts the right one below the left.
    if (columns === 2) assert.ok(webDrop.x > device.x + device.width && webDrop.y === device.y, JSON.stringify([device, webDrop]));
    else assert.ok(webDrop.y > nearby.y + nearby.height && webDrop.x === device.x, JSON.stringify([nearby, webDrop]));
    assert.ok(about.y > webDrop.y + webDrop.height && about.x === webDrop.x, 'About below Browser Web Drop');
    assert.ok(hotspot.y > device.y + device.height, 'the hotspot below this device');
    assert.ok(nearby.y > hotspot.y + hotspot.height, 'Nearby Devices below the hotspot');
    // Nothing spills out of the page sideways.
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    const tabs = await cardBox('.tabs');
    const status = await cardBox('#deviceStatus');
    assert.ok(status.x + status.width <= tabs.x, 'the status line stays left of the tabs');
    await screenshot(page, 'sync-layout-' + width);
  }
  await page.setViewportSize({ width: 1040, height: 740 });
});

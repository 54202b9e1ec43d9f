// Who is who on the Wi-Fi Drop tab, in Chromium: how each nearby device is reached, the "May Send
// Without Asking" card with its Forget and Stop, the incoming dialog's line on who the sender is,
// and this device's own short key. The page runs against the real binary; the Wi-Fi Drop routes
// are answered by the stand-in of ui/fake_sync.mjs.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import {
  closeUi, startApp, launchBrowser, openApp, screenshot, texts, until, waitText, MINUTE,
} from './ui/env.mjs';
import { incomingRecord, installFakeSync, peerRecord, standingRecord } from './ui/fake_sync.mjs';

const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

const ALPHA = 'a'.repeat(64);
const ALPHA_SHORT = 'K7QF-2M9X-0D4T-HV8B';
const BRAVO = 'b'.repeat(64);
const BRAVO_SHORT = 'P3WA-8CZ1-6YRT-N4QE';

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
  await waitText($('#deviceName'), fake.device.deviceName);
}

// The violations of impact serious or critical on the page as it is now.
async function axeFindings() {
  await ui.page.evaluate(AXE);
  return ui.page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => v.id + ': ' + v.nodes.slice(0, 4).map((n) => n.target.join(' ')).join(', '));
  });
}

test('each nearby device says how it is reached, and this device shows its own key', async () => {
  const peers = [
    peerRecord({ host: '192.168.1.31', name: 'Pixel', platform: 'ANDROID', fingerprint: ALPHA,
      shortFingerprint: ALPHA_SHORT, identityStatus: 'verified' }),
    peerRecord({ host: '192.168.1.32', name: 'Old Laptop', platform: 'WINDOWS' }),
    // Claims a known device's name with another key: never shown with a lock.
    peerRecord({ host: '192.168.1.66', name: 'Pixel', platform: 'ANDROID', id: '192.168.1.66:8922',
      fingerprint: BRAVO, shortFingerprint: BRAVO_SHORT, identityStatus: 'unverified' }),
    // A browser is plain HTTP whatever it says.
    peerRecord({ host: '192.168.1.40', name: 'iPhone (Web)', platform: 'IOS', id: '192.168.1.40:web',
      fingerprint: BRAVO, shortFingerprint: BRAVO_SHORT, identityStatus: 'verified' }),
  ];
  await openSync({ peers, device: { shortFingerprint: 'Z9Y8-X7W6-V5T4-S3R2' } });
  await until(async () => (await texts($('#peerList .peer-row .name'))).length === 4, 'four rows');
  assert.deepEqual(await texts($('#peerList .peer-row .peer-security')),
    ['🔒 ' + ALPHA_SHORT, 'Not encrypted', '⚠ Unverified', 'Not encrypted']);
  assert.deepEqual(await texts($('#peerList .peer-row .meta')), ['Android • 192.168.1.31:8922',
    'Windows • 192.168.1.32:8922', 'Android • 192.168.1.66:8922', 'Browser on iOS • 192.168.1.40'],
  'the line under the name stays as it was');
  assert.equal(await $('#deviceKeyPill').isVisible(), true);
  assert.equal((await $('#deviceKeyPill').textContent()).trim(), "This device's key: Z9Y8-X7W6-V5T4-S3R2");
  await $('.peers-card').scrollIntoViewIfNeeded();
  await screenshot(ui.page, 'peer-security');

  // A device without a key shows no key line.
  fake.device.shortFingerprint = '';
  await until(async () => !(await $('#deviceKeyPill').isVisible()), 'the key line hidden');
});

test('May Send Without Asking lists each sender by kind; Forget and Stop end them', async () => {
  const until1405 = new Date(2026, 11, 18, 14, 5).getTime();
  const maySend = [
    standingRecord({ id: ALPHA, name: 'Pixel', kind: 'device', shortFingerprint: ALPHA_SHORT }),
    standingRecord({ id: '192.168.1.45', name: 'Laptop', kind: 'address', host: '192.168.1.45' }),
    standingRecord({ id: BRAVO, name: 'Mac', kind: 'approved', shortFingerprint: BRAVO_SHORT,
      approvedUntil: until1405 }),
    standingRecord({ id: '192.168.1.47', name: '', kind: 'approved', host: '192.168.1.47',
      approvedUntil: until1405 }),
  ];
  await openSync({ maySend });
  const rows = $('#maySendList .maysend-row');
  await until(async () => (await rows.count()) === 4, 'four senders');
  // The end as the page's own language and time zone write it.
  const clock = await ui.page.evaluate((ms) => new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' })
    .format(ms), until1405);
  assert.match(clock, /^\d\d:05/);
  assert.deepEqual(await texts($('#maySendList .maysend-row .name')), ['Pixel', 'Laptop', 'Mac', '192.168.1.47']);
  assert.deepEqual(await texts($('#maySendList .maysend-row .meta')), [
    '🔒 ' + ALPHA_SHORT + ' • Trusted device, remembered',
    '192.168.1.45 • Not encrypted • Trusted until Lumodesk quits',
    '🔒 ' + BRAVO_SHORT + ' • Approved until ' + clock,
    'Approved until ' + clock, // named by its address already
  ]);
  assert.deepEqual(await texts($('#maySendList .maysend-row button')), ['Forget', 'Stop', 'Stop', 'Stop']);
  assert.deepEqual(await $('#maySendList .maysend-row button').evaluateAll((b) => b.map((x) => x.getAttribute('aria-label'))),
    ['Forget Pixel', 'Stop Laptop', 'Stop Mac', 'Stop 192.168.1.47']);
  assert.deepEqual(await axeFindings(), []);
  await $('.maysend-card').scrollIntoViewIfNeeded();
  await screenshot(ui.page, 'trusted-devices');

  // Each button names its own sender; the row leaves with the next snapshot.
  // [button's row, id posted, names left]
  const cases = [
    ['Pixel', ALPHA, ['Laptop', 'Mac', '192.168.1.47']],
    ['192.168.1.47', '192.168.1.47', ['Laptop', 'Mac']],
    ['Laptop', '192.168.1.45', ['Mac']],
    ['Mac', BRAVO, []],
  ];
  for (const [name, id, left] of cases) {
    const before = fake.posted('stop-sender').length;
    await rows.filter({ has: ui.page.locator('.name', { hasText: name }) }).locator('button').click();
    await until(() => fake.posted('stop-sender').length === before + 1, 'posted for ' + name);
    assert.deepEqual(fake.posted('stop-sender').at(-1), { id });
    await until(async () => JSON.stringify(await texts($('#maySendList .maysend-row .name'))) === JSON.stringify(left),
      'left: ' + left.join(', '));
  }
  await waitText($('#maySendList .maysend-empty'), 'No one: every file asks first.');
});

test('the incoming dialog says who the sender is, and what trusting it allows', async () => {
  await openSync();
  // [the request's identity members, the line shown (null: hidden), what a ticked trust allows]
  const keyedTrust = ' can send you files without asking until you forget it under May Send Without Asking or change the PIN.';
  const cases = [
    [{ senderIdentity: 'new', senderFingerprint: ALPHA, senderShortFingerprint: ALPHA_SHORT },
      '🔒 New device • key ' + ALPHA_SHORT + ' — check that Pixel 7 shows the same key', keyedTrust],
    [{ senderIdentity: 'known', senderFingerprint: ALPHA, senderShortFingerprint: ALPHA_SHORT },
      '🔒 Known device • ' + ALPHA_SHORT, keyedTrust],
    [{ senderIdentity: 'changed', senderFingerprint: BRAVO, senderShortFingerprint: BRAVO_SHORT },
      "⚠ Pixel 7's identity changed • new key " + BRAVO_SHORT +
        ' — accepting with trust ticked replaces the key remembered for Pixel 7', keyedTrust],
    [{ senderIdentity: 'plain' }, 'Not encrypted — only the address says who this is',
      ' can send you files without asking until the PIN is changed or Lumodesk quits.'],
  ];
  for (const [i, [identity, line, allows]] of cases.entries()) {
    fake.incoming = incomingRecord({ id: 'req-' + i, ...identity });
    await $('#incomingDialog').waitFor({ state: 'visible' });
    await waitText($('#incomingIdentity'), line);
    assert.equal(await $('#incomingTrust').isChecked(), false, 'trust is never ticked for the user');
    await waitText($('#incomingAllows'), 'Pixel 7 can send you more files for 10 minutes without asking.');
    await $('#incomingTrust').check();
    await waitText($('#incomingAllows'), 'Pixel 7' + allows);
    if (identity.senderIdentity === 'new') {
      assert.deepEqual(await axeFindings(), []);
      await screenshot(ui.page, 'incoming-new-device');
    }
    await $('#incomingTrust').uncheck();
    await ui.page.click('#incomingDecline');
    await until(() => fake.posted('decline').length === i + 1, 'declined');
    await $('#incomingDialog').waitFor({ state: 'hidden' });
  }
  // A record without the member (an older program) shows no identity line at all.
  const bare = incomingRecord({ id: 'req-bare' });
  delete bare.senderIdentity;
  fake.incoming = bare;
  await $('#incomingDialog').waitFor({ state: 'visible' });
  await waitText($('#incomingFrom'), 'Pixel 7 (Android) wants to send you:');
  assert.equal(await $('#incomingIdentity').isVisible(), false);
});

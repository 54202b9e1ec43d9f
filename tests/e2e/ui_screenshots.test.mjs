// The README's two pictures, taken on demand: LUMODESK_SCREENSHOTS=<folder> writes files.png (the
// Files tab with a realistic Downloads folder) and wifi-drop.png (the Wi-Fi Drop tab listing two
// other real instances on the same LAN). Without the variable the test is skipped: the views
// themselves are tested by the other UI tests, and the pictures are taken only to be looked at.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { createNetwork, namedHome, startApp, tempDir } from './lib/harness.mjs';
import { launchBrowser, makePng, texts, until, waitText, writeTree, MINUTE, HOUR, DAY } from './ui/env.mjs';

const out = process.env.LUMODESK_SCREENSHOTS;

const downloads = [
  { path: 'Downloads/Quarterly report.pdf', content: 'x'.repeat(482_113), ageMs: 4 * MINUTE },
  { path: 'Downloads/IMG_2041.png', content: makePng(640, 480), ageMs: 12 * MINUTE },
  { path: 'Downloads/Telegram Desktop/boarding-pass.pdf', content: 'x'.repeat(91_520), ageMs: 3 * HOUR },
  { path: 'Downloads/Telegram Desktop', dir: true, ageMs: 3 * HOUR },
  { path: 'Downloads/WhatsApp Images/beach.png', content: makePng(320, 240), ageMs: 5 * HOUR },
  { path: 'Downloads/WhatsApp Images', dir: true, ageMs: 5 * HOUR },
  { path: 'Downloads/invoice-1127.pdf', content: 'x'.repeat(38_400), ageMs: 26 * HOUR },
  { path: 'Downloads/podcast-episode-42.mp3', content: 'x'.repeat(2_400_000), ageMs: 30 * HOUR },
  { path: 'Downloads/holiday-photos.zip', content: 'x'.repeat(5_100_000), ageMs: 9 * DAY },
  { path: 'Downloads/quickjump.links', content: 'GitHub | github.com\nWikipedia | wikipedia.org\nDebian | debian.org\n', ageMs: 20 * DAY },
  { path: 'Documents', dir: true },
  { path: 'Desktop', dir: true },
];

async function shoot(page, name) {
  await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
  fs.mkdirSync(out, { recursive: true });
  await page.screenshot({ path: path.join(out, name) });
}

test('README screenshots: the Files tab and the Wi-Fi Drop tab with two peers', { skip: !out && 'set LUMODESK_SCREENSHOTS=<folder> to take them' }, async () => {
  const lan = createNetwork([
    { name: 'desk', ifaces: [{ name: 'wlan0', addr: '192.168.1.20/24' }] },
    { name: 'laptop', ifaces: [{ name: 'wlan0', addr: '192.168.1.31/24' }] },
    { name: 'tower', ifaces: [{ name: 'eth0', addr: '192.168.1.44/24' }] },
  ]);
  const homes = tempDir('lumodesk-shots-');
  const apps = [];
  let ui;
  try {
    const desk = lan.hosts.desk.addrs[0];
    const home = namedHome(homes, 'desk', 'Studio Desktop');
    writeTree(home, downloads);
    apps.push(await startApp({ netns: lan.hosts.desk, home, args: ['--addr', `${desk}:8924`] }));
    for (const [host, name] of [['laptop', 'Maya’s Laptop'], ['tower', 'Living Room PC']]) {
      apps.push(await startApp({ netns: lan.hosts[host], home: namedHome(homes, host, name),
        args: ['--addr', `${lan.hosts[host].addrs[0]}:8924`] }));
    }

    ui = await launchBrowser(apps[0]);
    const { page } = ui;
    await page.goto(apps[0].url);
    await page.locator('#quitBtn').waitFor({ state: 'visible' });
    await until(async () => (await texts(page.locator('#listing .row .name'))).includes('Quarterly report.pdf'), 'the downloads listed');
    await shoot(page, 'files.png');

    await page.click('.tab[data-tab="sync"]');
    await waitText(page.locator('#deviceStatus'), `Studio Desktop • ${desk}:8922`);
    await until(async () => (await texts(page.locator('#peerList .peer-row .name'))).length === 2, 'both peers listed', 20000);
    assert.deepEqual((await texts(page.locator('#peerList .peer-row .name'))).sort(), ['Living Room PC', 'Maya’s Laptop']);
    await shoot(page, 'wifi-drop.png');
    for (const name of ['files.png', 'wifi-drop.png']) assert.ok(fs.statSync(path.join(out, name)).size > 0);
  } finally {
    const errors = ui?.errors ?? [];
    await ui?.browser.close();
    for (const app of apps) await app.stop();
    lan.close();
    fs.rmSync(homes, { recursive: true, force: true });
    assert.deepEqual(errors, [], 'script errors on the page');
  }
});

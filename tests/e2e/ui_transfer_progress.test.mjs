// Progress, Cancel and the finished banner between two real instances, each in Chromium. A's link
// to B is slowed (a token bucket on A's wlan0) so that a file of a few MB takes seconds: both
// banners show bytes, speed and time left while it goes, Cancel on either side stops it and the
// other side reads who cancelled, nothing is left in B's Downloads, and a file that arrives has
// Open and Show in folder on B's banner.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { createNetwork, fakeProgram, namedHome, startApp, tempDir } from './lib/harness.mjs';
import { launchBrowser, screenshot, texts, until, waitText, openApp } from './ui/env.mjs';

const AXE = fs.readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

function home(root, name, files = {}) {
  const dir = namedHome(root, name);
  for (const [file, content] of Object.entries(files)) fs.writeFileSync(path.join(dir, 'Downloads', file), content);
  return dir;
}

const fileRow = (page, name) => page.locator('#listing .row').filter({ has: page.locator('.name', { hasText: name }) });
const text = async (locator) => ((await locator.textContent()) ?? '').trim();

async function open(page, app) {
  await openApp(page, app);
}

async function seriousAxe(page) {
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(AXE);
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => v.id + ': ' + v.nodes.slice(0, 4).map((n) => n.target.join(' ')).join(', '));
  });
}

async function send(pageA, name) {
  await fileRow(pageA, name).locator('[data-act="send"]').click();
  await waitText(pageA.locator('#sendConfirm'), '📡 Send (1 Device)');
  await pageA.click('#sendConfirm');
}

// Every entry of B's Downloads, hidden staging files included, but the links file the program
// makes there itself.
const downloads = (dir) => fs.readdirSync(path.join(dir, 'Downloads')).filter((n) => n !== 'quickjump.links').sort();

test('both sides show speed and time left; Cancel on either side ends it for both; Open and Show in folder for what arrived', async () => {
  const lan = createNetwork([
    { name: 'a', ifaces: [{ name: 'wlan0', addr: '192.168.68.2/24' }] },
    { name: 'b', ifaces: [{ name: 'wlan0', addr: '192.168.68.3/24' }] },
  ]);
  const root = tempDir('lumodesk-ui-progress-');
  const big = crypto.randomBytes(6 << 20);
  const apps = [];
  let ui;
  try {
    // About 1 MB/s from A to B: the 6 MB files take several seconds.
    execFileSync('ip', ['netns', 'exec', lan.hosts.a.ns, 'tc', 'qdisc', 'add', 'dev', 'wlan0', 'root',
      'tbf', 'rate', '8mbit', 'burst', '64kb', 'latency', '400ms']);
    const [a, b] = [lan.hosts.a.addrs[0], lan.hosts.b.addrs[0]];
    const homeA = home(root, 'Alpha', { 'one.zip': big, 'two.zip': big, 'small.txt': 'hello' });
    const homeB = home(root, 'Bravo');
    const binB = path.join(root, 'bin-b');
    const openedB = path.join(root, 'opened-b.log');
    fakeProgram(binB, 'xdg-open', openedB);
    const appA = await startApp({ netns: lan.hosts.a, home: homeA, args: ['--addr', `${a}:8924`] });
    apps.push(appA);
    const appB = await startApp({ netns: lan.hosts.b, home: homeB, path: binB, args: ['--addr', `${b}:8924`] });
    apps.push(appB);

    ui = await launchBrowser(appA);
    const pageA = ui.page;
    const pageB = await ui.context.newPage();
    pageB.on('pageerror', (e) => ui.errors.push(e.message));
    await open(pageA, appA);
    await open(pageB, appB);
    await until(async () => (await texts(pageA.locator('#peerBadge'))).join() === '1', 'B in A\'s badge');
    const bannerA = pageA.locator('#transferBanner');
    const bannerB = pageB.locator('#transferBanner');
    const detail = /^\d+\.\d MB of 6\.0 MB · \d+(\.\d)? (KB|MB)\/s · (\d+ s|\d+ min \d+ s) left$/;

    // 1. A sends, B accepts; both show how far, how fast and how long still; A cancels.
    await send(pageA, 'one.zip');
    await pageB.locator('#incomingDialog').waitFor({ state: 'visible' });
    await pageB.click('#incomingAccept');
    await until(async () => detail.test(await text(pageA.locator('#transferDetail'))), 'A\'s speed and time left');
    await until(async () => detail.test(await text(pageB.locator('#transferDetail'))), 'B\'s speed and time left');
    await pageB.locator('#transferCancel').waitFor({ state: 'visible' });
    await screenshot(pageB, 'transfer-progress');
    const findings = [...await seriousAxe(pageA), ...await seriousAxe(pageB)];
    assert.deepEqual(findings, [], 'axe on both pages while the file goes');
    await pageA.click('#transferCancel');
    await until(async () => (await text(bannerA)).includes('Cancelled'), 'A\'s banner to say it cancelled');
    await until(async () => (await text(bannerB)).includes('Cancelled by Alpha'), 'B\'s banner to say who cancelled');
    assert.equal(await pageA.locator('#transferCancel').isVisible(), false, 'no Cancel once it has ended');
    await screenshot(pageB, 'transfer-cancelled');
    assert.deepEqual(downloads(homeB), [], 'nothing left in B\'s Downloads');

    // 2. Again (A is approved for a while: no question); this time B cancels.
    await send(pageA, 'two.zip');
    await until(async () => detail.test(await text(pageB.locator('#transferDetail'))), 'B\'s figures');
    await pageB.click('#transferCancel');
    await until(async () => (await text(bannerB)).includes('Cancelled'), 'B\'s banner to say it cancelled');
    await until(async () => (await text(bannerA)).includes('Cancelled by Bravo'), 'A\'s banner to say who cancelled');
    assert.deepEqual(downloads(homeB), [], 'nothing left in B\'s Downloads');

    // 3. A file that arrives: Open and Show in folder on B's banner, through the files routes.
    await send(pageA, 'small.txt');
    await until(async () => (await text(bannerB)).includes('Received from Alpha'), 'B\'s banner to end');
    await pageB.click('#transferOpen');
    const target = path.join(homeB, 'Downloads', 'small.txt');
    await until(() => fs.existsSync(openedB) && fs.readFileSync(openedB, 'utf8').includes(`xdg-open\n${target}\n`),
      'xdg-open with the received file');
    await pageB.locator('#transferReveal').waitFor({ state: 'visible' });
    await pageB.click('#transferReveal');
    await until(() => fs.readFileSync(openedB, 'utf8').includes(`xdg-open\n${path.join(homeB, 'Downloads')}\n`),
      'xdg-open with the folder');
    assert.deepEqual(downloads(homeB), ['small.txt']);
  } finally {
    const errors = ui?.errors ?? [];
    await ui?.browser.close();
    for (const app of apps) await app.stop();
    lan.close();
    fs.rmSync(root, { recursive: true, force: true });
    assert.deepEqual(errors, [], 'script errors on the pages');
  }
});

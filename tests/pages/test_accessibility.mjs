// Both pages checked by axe-core in Chromium, in each of their views, in both languages and
// both colour schemes: no serious or critical finding may remain.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { devices } from 'playwright-core';
import { PAGES, PICK, chooseFiles, fixtureFolder, launchBrowser, screenshotFolder, until } from './harness.mjs';

const AXE = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const KEY = 'k3yOfTheFakeDesktopPage000000000';
const TOKEN = 'Tk7pQ2mZx9Wc';
const MB = 1024 * 1024;
const LAN = 'http://192.168.1.20:8686/AbCdEfGhJkMn/';
const NET = 'https://quiet-river.example.com/AbCdEfGhJkMn/';
const QR = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect width="24" height="24" fill="#ffffff"/>' +
  '<path fill="#000000" d="M0 0h8v8H0V0M16 8h8v8H16V8"/></svg>';
const SCHEMES = ['light', 'dark'];
const LANGUAGES = ['vi', 'en'];

let browser;
let fixtures;
before(async () => {
  browser = await launchBrowser();
  fixtures = fixtureFolder('dropvane-a11y-');
});
after(async () => {
  await browser?.close();
  fixtures.remove();
});

// One server for both pages: the desktop page under /a/<key>/ with a state the test sets, the
// phone page under the token with a list the test sets; uploads named "slow…" are never answered,
// those named "bad…" are refused.
async function startFake(t) {
  const fake = { state: {}, list: { items: [], pc: 'Studio PC', texts: [] },
    access: { code: '', mode: 'share', state: 'allowed' } };
  const server = http.createServer((req, res) => {
    const send = (status, type, body) => {
      res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
      res.end(body);
    };
    const url = new URL(req.url, 'http://127.0.0.1');
    const desktop = `/a/${KEY}/`;
    const phone = `/${TOKEN}/`;
    if (url.pathname === desktop) return send(200, 'text/html; charset=utf-8', readFileSync(join(PAGES, 'desktop.html')));
    if (url.pathname === desktop + 'state') return send(200, 'application/json', JSON.stringify(fake.state));
    if (url.pathname.startsWith(desktop)) return send(200, 'application/json', '{"ok":true}');
    if (url.pathname === phone) {
      return send(200, 'text/html; charset=utf-8', readFileSync(join(PAGES, 'phone.html'), 'utf8').split('__PC__').join('Studio PC'));
    }
    if (url.pathname === phone + 'api/access') {
      return send(200, 'application/json', JSON.stringify(fake.access));
    }
    if (url.pathname === phone + 'api/list') return send(200, 'application/json', JSON.stringify(fake.list));
    if (url.pathname === phone + 'api/upload') return send(404, 'text/plain', 'not found');
    if (url.pathname === phone + 'up') {
      const name = decodeURIComponent(req.headers['x-name'] ?? '');
      req.resume();
      if (name.startsWith('slow')) return;
      return req.on('end', () => (name.startsWith('bad')
        ? send(400, 'text/plain', 'bad params') : send(200, 'application/json', '{"done":true,"ok":true}')));
    }
    send(404, 'text/plain', 'not found');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  fake.desktopUrl = `${base}/a/${KEY}/`;
  fake.phoneUrl = `${base}/${TOKEN}/`;
  t.after(() => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }));
  return fake;
}

// The serious and critical findings of axe-core on the page as it is now, one line each.
async function findings(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ path: AXE });
  // Transitions settle first, so that colours are read as they end (a spinner turns for ever).
  await page.evaluate(() => Promise.all(document.getAnimations()
    .filter((a) => a.effect?.getComputedTiming().iterations !== Infinity).map((a) => a.finished.catch(() => {}))));
  const violations = await page.evaluate(async () => (await window.axe.run(document, {
    resultTypes: ['violations'],
  })).violations);
  return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) => v.nodes.map((node) => `${v.id}: ${node.target.join(' ')} — ${node.failureSummary.split('\n')[1]}`));
}

const baseState = (over = {}) => ({
  clients: 0, items: [], lan: LAN, lanQr: QR, net: null, netQr: null, pc: 'TestPC', recvDir: '/home/an/Downloads/Dropvane',
  tun: 'off', tunMsg: '', ups: [], texts: [], inbox: [], lanAddrs: [], netCheck: {}, ...over,
});
const addresses = [
  { adapter: 'wlan0', chosen: true, ip: '192.168.1.20', kind: 'wireless', reached: 0 },
  { adapter: 'docker0', chosen: false, ip: '172.17.0.1', kind: 'virtual', reached: 0 },
];
const phoneInInbox = {
  connected: true, detail: '', device: 'iphone', key: '192.0.2.10',
  sending: [{ got: 2 * MB, id: 'a1', left: 9, name: 'IMG_1.HEIC', rate: 2 * MB, total: 20 * MB }],
  getting: [{ folder: false, got: 5 * MB, id: 11, left: 15, name: 'film.mkv', rate: MB, total: 20 * MB }],
  received: [{ id: 7, kind: 'file', name: 'IMG_0.HEIC', size: 3 * MB },
    { at: 1.7e12, id: 8, kind: 'text', text: 'https://example.com/a', url: 'https://example.com/a' }],
};

const access = {
  askAnywhere: true, askSameNetwork: true, mode: 'share',
  phones: [{ detail: '', device: 'iphone', id: 1, last: 1.7e12, once: false }],
  requests: [{ anywhere: false, code: '4071', detail: 'Pixel 8', device: 'android', id: 5 }],
};

// Each view of the desktop page: the state it draws and what a user does to reach it.
const DESKTOP_VIEWS = [
  { name: 'send, empty', state: baseState() },
  { name: 'send, files, a folder and a shared text', shot: 'send', state: baseState({
    clients: 1, lanAddrs: addresses,
    items: [{ dir: false, id: 1, name: 'báo cáo tháng 5.pdf', size: 1536 }, { dir: true, id: 2, name: 'Photos', size: 0 }],
    texts: [{ id: 3, text: 'Wi-Fi: hunter2', url: null }] }) },
  { name: 'receive, uploads', view: '#tRecv', state: baseState({ ups: [
    { done: false, got: 5 * MB, id: 'u1', name: 'IMG_2.HEIC', total: 20 * MB },
    { done: true, got: MB, id: 'u2', name: 'IMG_3.HEIC', total: MB }] }) },
  { name: 'receive, empty', view: '#tRecv', state: baseState() },
  { name: 'receive, inbox with transfers and a text', shot: 'inbox', view: '#tRecv', state: baseState({ inbox: [phoneInInbox] }) },
  { name: 'checklist', open: '#why', state: baseState({ lanAddrs: addresses,
    netCheck: { os: 'linux', name: 'ufw', firewall: 'blocked', command: 'sudo ufw allow 8686:8699/tcp' } }) },
  { name: 'no same-network address', state: baseState({ lan: null, lanQr: null }) },
  ...['off', 'dl', 'starting', 'err'].map((tun) => ({
    name: `anywhere link ${tun}`, mode: '#mNet', state: baseState({ tun, tunMsg: tun === 'err' ? 'dl_fail' : '' }) })),
  { name: 'anywhere link on', mode: '#mNet', state: baseState({ tun: 'on', net: NET, netQr: QR }) },
  { name: 'a phone asking, and what arrived before this run', view: '#tRecv', state: baseState({ access,
    history: [{ at: 1.7e12, detail: '', device: 'iphone', gone: false, id: 1, kind: 'file', name: 'IMG_9.HEIC', size: MB },
      { at: 1.7e12, detail: '', device: 'iphone', gone: true, id: 2, kind: 'file', name: 'IMG_8.HEIC', size: MB },
      { at: 1.7e12, detail: 'Pixel 8', device: 'android', id: 3, kind: 'text', size: 40 }] }) },
  { name: 'the allowed phones', open: '#phonesB', state: baseState({ access }) },
];

test('the desktop page has no serious or critical axe finding in any view, language or scheme', async (t) => {
  const fake = await startFake(t);
  const shots = screenshotFolder();
  for (const colorScheme of SCHEMES) {
    const context = await browser.newContext({ viewport: { width: 880, height: 580 }, colorScheme });
    t.after(() => context.close());
    const page = await context.newPage();
    fake.state = baseState();
    await page.goto(fake.desktopUrl);
    await page.waitForFunction(() => document.querySelector('#hint').textContent !== '');
    for (const lang of LANGUAGES) {
      await page.click(lang === 'vi' ? '#lVi' : '#lEn');
      for (const view of DESKTOP_VIEWS) {
        fake.state = view.state;
        await page.click(view.view ?? '#tSend');
        await page.click(view.mode ?? '#mLan');
        await page.evaluate('refresh()');
        if (view.open) await page.click(view.open);
        // A toast fades out on its own timer: each view is read once it has gone, so that no fade
        // is under way while axe reads the colours.
        await page.waitForFunction(() => !document.querySelector('#toast').classList.contains('show'));
        assert.equal(await page.evaluate(() => document.documentElement.lang), lang);
        assert.deepEqual(await findings(page), [], `${view.name}, ${lang}, ${colorScheme}`);
        if (view.shot) await page.screenshot({ path: join(shots, `desktop-${view.shot}-${colorScheme}-${lang}.png`) });
        if (view.open) await page.keyboard.press('Escape');
      }
    }
  }
});

test('the phone page has no serious or critical axe finding in any view, language or scheme', async (t) => {
  const fake = await startFake(t);
  const shots = screenshotFolder();
  const files = ['done.jpg', 'bad.txt', 'slow.mov'].map((name) => fixtures.file(name, Buffer.alloc(1000, 7)));
  const batch = ['IMG_1.jpg', 'IMG_2.jpg', 'IMG_3.jpg', 'IMG_4.jpg', 'IMG_5.jpg', 'slow 1.mov', 'slow 2.mov', 'slow 3.mov',
    'slow 4.mov', 'slow 5.mov'].map((name) => fixtures.file(name, Buffer.alloc(1000, 7)));
  const rowsIn = (page, look) => page.$$eval('#sending .row', (rows, look) => rows.filter((row) =>
    row.classList.contains(look)).length, look);
  for (const colorScheme of SCHEMES) {
    for (const lang of LANGUAGES) {
      const context = await browser.newContext({ ...devices['Pixel 7'], colorScheme, locale: lang === 'vi' ? 'vi-VN' : 'en-US' });
      t.after(() => context.close());
      const page = await context.newPage();
      // The page's own time moves only when the test moves it: list polls and upload retries.
      await page.clock.install({ time: 1e12 });
      const check = async (what) => {
        assert.equal(await page.evaluate(() => document.documentElement.lang), lang);
        assert.deepEqual(await findings(page), [], `${what}, ${lang}, ${colorScheme}`);
      };
      fake.access = { code: '4071', mode: 'share', state: 'waiting' };
      await page.goto(fake.phoneUrl);
      await page.waitForSelector('#gatecode:not([hidden])');
      await check('waiting to be let in');
      fake.access = { code: '', mode: 'share', state: 'allowed' };
      fake.list = { items: [], pc: 'Studio PC', texts: [] };
      await page.goto(fake.phoneUrl);
      await page.waitForSelector('#list .muted:not([data-k])');
      await check('nothing shared');

      fake.list = { pc: 'Studio PC', items: [{ dir: false, id: 1, name: 'báo cáo tháng 5.pdf', size: 1536 },
        { dir: true, id: 2, name: 'Photos.zip', size: 0 }], texts: [{ id: 3, text: 'Wi-Fi: hunter2', url: null }] };
      await until(async () => (await page.$('#list a')) || (await page.clock.runFor(3000), false), 'the list drawn');
      await page.waitForSelector('#texts .trow');
      await check('files, a folder and a text from the computer');

      await chooseFiles(page, PICK, files);
      await until(async () => (await rowsIn(page, 'fail')) || (await page.clock.runFor(2000), false), 'the refused file');
      await check('files sent, refused and under way');
      await page.screenshot({ path: join(shots, `phone-${colorScheme}-${lang}.png`), fullPage: true });

      await page.click('#txb');
      await page.waitForFunction(() => document.querySelector('#txs').textContent !== '');
      await check('a text refused');
      assert.equal(await rowsIn(page, 'ok'), 1);

      // A batch: the sent rows folded and opened, the files still to send past the first few
      // behind a line of their own, opened too.
      await chooseFiles(page, PICK, batch);
      await until(async () => (await rowsIn(page, 'ok')) === 6 || (await page.clock.runFor(2000), false), 'the batch held');
      await page.waitForSelector('#moreOpen:not([hidden])');
      await check('a batch under way, folded');
      await page.click('#doneOpen');
      await page.click('#moreOpen');
      await check('a batch under way, opened');
      await context.close();
    }
  }
});

test('the phone page in a desktop browser, with its folder control, has no serious or critical axe finding', async (t) => {
  const fake = await startFake(t);
  fake.access = { code: '', mode: 'share', state: 'allowed' };
  fake.list = { items: [], pc: 'Studio PC', texts: [] };
  for (const colorScheme of SCHEMES) {
    for (const lang of LANGUAGES) {
      const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme,
                                                 locale: lang === 'vi' ? 'vi-VN' : 'en-US' });
      t.after(() => context.close());
      const page = await context.newPage();
      await page.goto(fake.phoneUrl);
      await page.waitForSelector('#list .muted:not([data-k])');
      assert.equal(await page.isVisible('label[for=fd]'), true, 'the folder control shows');
      assert.equal(await page.evaluate(() => document.documentElement.lang), lang);
      assert.deepEqual(await findings(page), [], `the folder control, ${lang}, ${colorScheme}`);
      await context.close();
    }
  }
});

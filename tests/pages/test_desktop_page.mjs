// The desktop page in Chromium, against a scripted control API that serves the page file,
// answers "state" from a state object the test changes, and records every command.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PAGES, launchBrowser, startProgram, until } from './harness.mjs';

const PAGE = readFileSync(join(PAGES, 'desktop.html'));
const KEY = 'k3yOfTheFakeDesktopPage000000000';
const START = new Date('2025-03-01T10:00:00Z');
const LAN = 'http://192.168.1.20:8686/AbCdEfGhJkMn/';
const NET = 'https://quiet-river.example.com/AbCdEfGhJkMn/';

const svg = (d) => '<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" ' +
  'width="24" height="24" viewBox="0 0 24 24" shape-rendering="crispEdges"><rect x="0" y="0" width="24" ' +
  `height="24" fill="#ffffff"/><path fill="#1d1d1f" d="${d}"/></svg>`;
const SVG_A = svg('M0 0h8v8H0V0M16 8h8v8H16V8');
const SVG_B = svg('M0 0h8v8H0V0M8 16h8v8H8V16');

const baseState = (over = {}) => ({
  clients: 0, items: [], lan: LAN, lanQr: SVG_A, net: null, netQr: null, pc: 'TestPC',
  recvDir: '/home/an/Downloads/Dropvane', tun: 'off', tunMsg: '', ups: [], ...over,
});

// A phone asking and one allowed, as the state shows them.
const ASKING = {
  askAnywhere: true, askSameNetwork: true, mode: 'share',
  phones: [{ detail: '', device: 'iphone', id: 9, last: START.getTime(), once: false }],
  requests: [{ anywhere: false, code: '1234', detail: 'Pixel 8', device: 'android', id: 5 }],
};

const EXPECTED = {
  vi: {
    send: 'Gửi đi', recv: 'Nhận về', lan: 'Cùng Wi-Fi', net: 'Qua Internet', copy: 'Sao chép liên kết',
    newLink: 'Tạo liên kết mới',
    dropB: 'Thả file hoặc thư mục vào đây', dropS: 'hoặc bấm để chọn file', pickDir: 'Chọn thư mục',
    clearAll: 'Xoá hết', openDir: 'Mở thư mục', changeDir: 'Đổi nơi lưu', clearList: 'Xoá danh sách', open: 'Mở',
    removeReport: 'Gỡ report.pdf khỏi danh sách',
    hintLan: 'Quét mã bằng camera điện thoại. Trên điện thoại có thể tải file về và gửi file lên máy này.',
    hintNet: 'Điện thoại dùng 4G hoặc ở nơi khác vẫn quét được. Chậm hơn cùng Wi-Fi.',
    noLan: 'Máy chưa kết nối Wi-Fi / mạng LAN.<br><br>Chuyển sang <b>Qua Internet</b>.',
    dl: 'Đang tải bộ kết nối<br>(chỉ lần đầu, khoảng 30 MB)…', starting: 'Đang tạo liên kết qua Internet…',
    netOn: 'Bật liên kết qua Internet', retry: 'Thử lại',
    err_dl_fail: 'Không tải được bộ kết nối Cloudflare. Kiểm tra mạng rồi bấm Thử lại.',
    err_save_fail: 'Không lưu được bộ kết nối.', err_run_fail: 'Không chạy được bộ kết nối.',
    err_lost: 'Mất liên kết qua Internet. Kiểm tra mạng rồi bấm Thử lại.',
    clients0: 'Chưa có máy nào kết nối', clients1: '1 máy đang kết nối', clients3: '3 máy đang kết nối',
    noItems: 'Chưa có file nào. Thêm file để điện thoại tải về.', counting: 'Đang tính…',
    folderZip: 'thư mục, tải về dạng .zip',
    noUps: 'Chưa nhận file nào.<br>Trên điện thoại, bấm “Chọn file gửi lên máy tính”.', received: 'đã nhận',
    got: 'Đã nhận: ', copied: 'Đã sao chép liên kết',
    changed: 'Đã tạo liên kết mới. Liên kết cũ không dùng được nữa.',
  },
  en: {
    send: 'Send', recv: 'Receive', lan: 'Same Wi-Fi', net: 'Anywhere', copy: 'Copy link', newLink: 'New link',
    dropB: 'Drop files or folders here', dropS: 'or click to choose files', pickDir: 'Choose folder',
    clearAll: 'Clear all', openDir: 'Open folder', changeDir: 'Change', clearList: 'Clear list', open: 'Open',
    removeReport: 'Remove report.pdf from the list',
    hintLan: 'Scan with your phone camera. On the phone you can download files and send files to this computer.',
    hintNet: 'Works even if the phone is on 4G or somewhere else. Slower than same Wi-Fi.',
    noLan: 'This computer is not on Wi-Fi / LAN.<br><br>Switch to <b>Anywhere</b>.',
    dl: 'Downloading connector<br>(first time only, about 30 MB)…', starting: 'Creating your Anywhere link…',
    netOn: 'Turn on the Anywhere link', retry: 'Retry',
    err_dl_fail: 'Could not download the Cloudflare connector. Check your internet and press Retry.',
    err_save_fail: 'Could not save the connector.', err_run_fail: 'Could not start the connector.',
    err_lost: 'The Anywhere link dropped. Check your internet and press Retry.',
    clients0: 'No device connected', clients1: '1 device connected', clients3: '3 devices connected',
    noItems: 'No files yet. Add files for your phone to download.', counting: 'Counting…',
    folderZip: 'folder, downloads as .zip',
    noUps: 'Nothing received yet.<br>On the phone, tap “Choose files to send”.', received: 'received',
    got: 'Received: ', copied: 'Link copied', changed: 'New link created. The old link no longer works.',
  },
};
const plain = (html) => html.replace(/<[^>]+>/g, '');

// Stands in for the program's control API under /a/<key>/.
async function startFake(t) {
  const fake = {
    state: baseState(),
    log: [],            // "state" and every other request's path and query, in arrival order
    inFlight: 0,
    maxInFlight: 0,
    hold: null,         // a promise that state answers wait for
    rawState: null,     // a body sent instead of the state JSON
    onCommand: () => {},
    states: () => fake.log.filter((entry) => entry === 'state').length,
  };
  const prefix = `/a/${KEY}/`;
  const server = http.createServer(async (req, res) => {
    const send = (status, type, body) => {
      res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
      res.end(body);
    };
    const url = new URL(req.url, 'http://127.0.0.1');
    if (!url.pathname.startsWith(prefix)) return send(404, 'text/plain', 'expired');
    const command = url.pathname.slice(prefix.length);
    if (command === '') return send(200, 'text/html; charset=utf-8', PAGE);
    if (command === 'state') {
      fake.log.push('state');
      fake.inFlight++;
      fake.maxInFlight = Math.max(fake.maxInFlight, fake.inFlight);
      if (fake.hold) await fake.hold;
      fake.inFlight--;
      return send(200, 'application/json', fake.rawState ?? JSON.stringify(fake.state));
    }
    fake.log.push(req.method === 'POST' ? command + url.search : `${req.method} ${command}`);
    if (req.method !== 'POST') return send(405, 'text/plain', 'POST');
    fake.onCommand(command + url.search);
    return send(200, 'application/json', '{"ok":true}');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  fake.url = `http://127.0.0.1:${server.address().port}${prefix}`;
  t.after(() => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }));
  return fake;
}

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// What the page asks for, in the order it asks, kept in the page itself (`window.asked`): the page
// makes its requests synchronously in its timers and handlers, so a request not made shows at once.
function recordRequests() {
  const fetch = window.fetch;
  window.asked = [];
  window.fetch = (what, options) => {
    window.asked.push(String(what));
    return fetch(what, options);
  };
}

// Opens the page with its timers paused: polls happen only when a test runs the clock or calls refresh().
async function openPage(t, fake, { locale = 'en-US', timezoneId = 'Europe/Berlin', viewport, clipboard, init } = {}) {
  // Reduced motion turns the page's transitions off, so computed styles are final at once.
  const context = await browser.newContext({ locale, timezoneId, reducedMotion: 'reduce',
    viewport: viewport || { width: 880, height: 580 } });
  t.after(() => context.close());
  if (clipboard) {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(fake.url).origin });
  }
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  t.after(() => assert.deepEqual(errors, [], 'the page threw'));
  await page.addInitScript(recordRequests);
  if (init) await page.addInitScript(init);
  await page.clock.install({ time: START });
  await page.clock.pauseAt(new Date(START.getTime() + 60_000));
  await page.goto(fake.url);
  await drawn(page);
  return page;
}

// Reloads the page (cheaper than a new one) and pauses its timers again; the jump fires at most one
// poll, and refresh() resolves once a poll after it is drawn.
let pauses = 1;
async function reopen(page) {
  await page.reload();
  await page.clock.pauseAt(new Date(START.getTime() + ++pauses * 3_600_000));
  await page.evaluate('refresh()');
}

const drawn = (page) => page.waitForFunction(() => document.querySelector('#hint').textContent !== '');

// Sets the fake state and has the page draw it: refresh() resolves once a state asked for after
// the call is drawn.
async function show(page, fake, state) {
  fake.state = state;
  await page.evaluate('refresh()');
}

// How many times the page has asked for the state.
const polls = (page) => page.evaluate(() => window.asked.filter((what) => what === 'state').length);

const text = (page, selector) => page.$eval(selector, (el) => el.textContent);
const html = (page, selector) => page.$eval(selector, (el) => el.innerHTML);
const visible = (page, selector) => page.$eval(selector, (el) => getComputedStyle(el).visibility === 'visible' &&
  el.getClientRects().length > 0);

test('polls "state" every 800 ms, never two at a time, and survives a bad answer', async (t) => {
  const fake = await startFake(t);
  const page = await openPage(t, fake);
  assert.equal(await polls(page), 1, 'one poll at load');

  for (let tick = 1; tick <= 3; tick++) {
    fake.state = baseState({ clients: tick });
    await page.clock.runFor(799);
    assert.equal(await polls(page), tick, 'no poll before 800 ms have passed');
    await page.clock.runFor(1);
    assert.equal(await polls(page), tick + 1, 'a poll at 800 ms');
    await page.waitForFunction((n) => document.querySelector('#cli').textContent.startsWith(String(n)), tick);
  }

  // A slow answer: neither the timer nor refresh() starts a second request meanwhile, and all
  // their calls are answered by one request after it, since the state may have changed after the
  // slow one was answered.
  let release;
  fake.hold = new Promise((resolve) => { release = resolve; });
  fake.state = baseState({ clients: 7 });
  await page.clock.runFor(800);
  await until(() => fake.inFlight === 1, 'the slow poll');
  const before = await polls(page);
  for (let i = 0; i < 5; i++) {
    await page.clock.runFor(800);
    await page.evaluate(() => { window.caughtUp = refresh(); });
  }
  assert.equal(await polls(page), before, 'no second request while one is under way');
  fake.hold = null;
  fake.state = baseState({ clients: 8 });
  release();
  await page.evaluate(() => window.caughtUp);
  assert.equal(await polls(page), before + 1, 'one request for every call made meanwhile');
  assert.equal(await text(page, '#cli span'), '8 devices connected');
  assert.equal(fake.maxInFlight, 1);
  fake.state = baseState({ clients: 9 });
  await page.clock.runFor(800);
  await page.waitForFunction(() => document.querySelector('#cli').textContent.startsWith('9'));
  assert.equal(await polls(page), before + 2, 'polling goes on after the slow answer');

  // Garbage keeps the last picture and does not stop the polling.
  fake.rawState = '{"clients": 2, "items": [';
  await page.evaluate('refresh()');
  assert.equal(await polls(page), before + 3);
  assert.equal(await text(page, '#cli span'), '9 devices connected');
  fake.rawState = null;
  fake.state = baseState({ clients: 2 });
  await page.clock.runFor(800);
  await page.waitForFunction(() => document.querySelector('#cli').textContent.startsWith('2'));
});

test('the QR box is rewritten only when its text changes, and always on a language change', async (t) => {
  const fake = await startFake(t);
  const page = await openPage(t, fake);
  await page.evaluate(() => {
    window.qrMutations = 0;
    new MutationObserver((records) => { window.qrMutations += records.length; })
      .observe(document.querySelector('#qr'), { childList: true, subtree: true, characterData: true });
    window.firstSvg = document.querySelector('#qr svg');
  });
  for (let clients = 1; clients <= 3; clients++) await show(page, fake, baseState({ clients }));
  assert.equal(await page.evaluate(() => window.qrMutations), 0);
  assert.ok(await page.evaluate(() => document.querySelector('#qr svg') === window.firstSvg));

  await show(page, fake, baseState({ lanQr: SVG_B }));
  assert.ok(await page.evaluate(() => document.querySelector('#qr svg') !== window.firstSvg));
  assert.match(await html(page, '#qr'), /M8 16h8v8H8V16/);

  await page.evaluate(() => { window.secondSvg = document.querySelector('#qr svg'); });
  await page.click('#lVi');
  assert.ok(await page.evaluate(() => document.querySelector('#qr svg') !== window.secondSvg));
});

test('the language at load follows storage, then the browser language, then the time zone', async (t) => {
  const cases = [
    { locale: 'en-US', timezoneId: 'Europe/Berlin', want: 'en' },
    { locale: 'vi-VN', timezoneId: 'Europe/Berlin', want: 'vi' },
    { locale: 'vi', timezoneId: 'America/New_York', want: 'vi' },
    { locale: 'en-US', timezoneId: 'Asia/Ho_Chi_Minh', want: 'vi' },
    { locale: 'en-US', timezoneId: 'Asia/Saigon', want: 'vi' },
    { locale: 'en-US', timezoneId: 'Asia/Bangkok', want: 'en' },
    { locale: 'vi-VN', timezoneId: 'Asia/Ho_Chi_Minh', stored: 'en', want: 'en' },
    { locale: 'en-US', timezoneId: 'Europe/Berlin', stored: 'vi', want: 'vi' },
    { locale: 'vi-VN', timezoneId: 'Europe/Berlin', stored: 'fr', want: 'vi' },
  ];
  for (const c of cases) {
    await t.test(`${c.locale} ${c.timezoneId} stored=${c.stored}`, async (t) => {
      const fake = await startFake(t);
      const context = await browser.newContext({ locale: c.locale, timezoneId: c.timezoneId });
      t.after(() => context.close());
      const page = await context.newPage();
      if (c.stored) await page.addInitScript((v) => localStorage.setItem('lang', v), c.stored);
      await page.goto(fake.url);
      await drawn(page);
      assert.equal(await page.evaluate(() => document.documentElement.lang), c.want);
      assert.equal(await text(page, '#tSend'), EXPECTED[c.want].send);
      await until(() => fake.log.includes(`lang?v=${c.want}`), 'the language command');
      assert.equal(await page.evaluate(() => localStorage.getItem('lang')), c.stored ?? null,
        'the language is stored only when a button chooses it');
    });
  }
});

test('every visible text switches language, and the choice survives a reload', async (t) => {
  const fake = await startFake(t);
  const page = await openPage(t, fake);
  const fullState = baseState({
    clients: 3, lan: null, lanQr: null,
    items: [{ dir: false, id: 1, name: 'report.pdf', size: 1536 }, { dir: true, id: 2, name: 'Photos', size: 0 }],
    ups: [{ done: false, got: 0, id: 'u2', name: 'clip.mov', total: 2048 },
      { done: true, got: 1023, id: 'u1', name: 'notes.txt', total: 1023 }],
  });
  const tunnelStates = [
    ['off', '', (s) => s.netOn], ['dl', '', (s) => plain(s.dl)], ['starting', '', (s) => s.starting],
    ['err', 'dl_fail', (s) => s.err_dl_fail + s.retry], ['err', 'save_fail', (s) => s.err_save_fail + s.retry],
    ['err', 'run_fail', (s) => s.err_run_fail + s.retry], ['err', 'lost', (s) => s.err_lost + s.retry],
    ['err', 'bogus', (s) => s.err_lost + s.retry],
  ];

  for (const lang of ['vi', 'en']) {
    const s = EXPECTED[lang];
    await page.click(lang === 'vi' ? '#lVi' : '#lEn');
    await page.click('#mLan');
    await show(page, fake, fullState);
    const labels = {
      '#tSend': s.send, '#tRecv': `${s.recv} (1)`, '#mLan': s.lan, '#mNet': s.net, '#copy': s.copy,
      '#newl': s.newLink, '#drop b': s.dropB, '#drop span': s.dropS, '#pickDir': s.pickDir, '#clear': s.clearAll,
      '#openR': s.openDir, '#chR': s.changeDir, '#clrU': s.clearList, '#hint': s.hintLan, '#cli': s.clients3,
      '#lVi': 'VI', '#lEn': 'EN',
      '#items .row:nth-child(1) .sub': lang === 'vi' ? '1,5 KB' : '1.5 KB',
      '#items .row:nth-child(2) .sub': `${s.counting} · ${s.folderZip}`,
      '#ups .row:nth-child(1) .sub': lang === 'vi' ? '0 B / 2,0 KB' : '0 B / 2.0 KB',
      '#ups .row:nth-child(2) .sub': `1023 B · ${s.received}`,
      '#ups .row:nth-child(2) .act': s.open,
    };
    for (const [selector, want] of Object.entries(labels)) {
      assert.equal(await text(page, selector), want, `${lang} ${selector}`);
    }
    assert.equal(await page.$eval('#items .row .act', (el) => el.getAttribute('aria-label')), s.removeReport);
    assert.equal(await html(page, '#qr'), s.noLan, 'the no-network text keeps its markup');

    await show(page, fake, baseState({ clients: 1 }));
    assert.equal(await text(page, '#cli'), s.clients1);
    assert.equal(await page.$eval('#items .empty', (el) => el.innerHTML), s.noItems);
    assert.equal(await page.$eval('#ups .empty', (el) => el.innerHTML), s.noUps);
    await show(page, fake, baseState());
    assert.equal(await text(page, '#cli'), s.clients0);

    await page.click('#mNet');
    for (const [tun, tunMsg, want] of tunnelStates) {
      await show(page, fake, baseState({ tun, tunMsg }));
      assert.equal(await text(page, '#qr'), want(s), `${lang} ${tun} ${tunMsg}`);
      assert.equal(await text(page, '#hint'), s.hintNet);
    }
  }

  await page.click('#lVi');
  await page.reload();
  await drawn(page);
  assert.equal(await text(page, '#tSend'), EXPECTED.vi.send);
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'vi');
  assert.deepEqual(fake.log.filter((entry) => entry.startsWith('lang')).slice(-2), ['lang?v=vi&keep=1', 'lang?v=vi'],
    'the button and the reload both tell the program, and only the button\'s is kept');
});

test('names from the state are shown as text, never as markup', async (t) => {
  const fake = await startFake(t);
  const page = await openPage(t, fake);
  const evil = '<img src=x onerror="window.hacked=1">';
  const folder = '/tmp/<b id="bold">x</b>&amp;';
  const pending = { done: false, got: 1, id: 'e', name: evil, total: 2 };
  await show(page, fake, baseState({ items: [{ dir: false, id: 1, name: evil, size: 3 }], ups: [pending], recvDir: folder }));
  await show(page, fake, baseState({ items: [{ dir: false, id: 1, name: evil, size: 3 }],
    ups: [{ ...pending, done: true, got: 2 }], recvDir: folder }));
  assert.equal(await text(page, '#items .name'), evil);
  assert.equal(await text(page, '#ups .name'), evil);
  assert.equal(await text(page, '#rdir'), folder);
  assert.equal(await page.$eval('#rdir', (el) => el.title), folder);
  assert.equal(await text(page, '#toast'), `Received: ${evil}`);
  assert.equal(await page.evaluate(() => document.querySelectorAll('img, #bold').length), 0);
  assert.equal(await page.evaluate(() => window.hacked), undefined);
});

test('every control sends its command, followed by a state poll', async (t) => {
  const withRows = baseState({
    items: [{ dir: false, id: 3, name: 'a.txt', size: 1 }, { dir: true, id: 7, name: 'Docs', size: 9 }],
    ups: [{ done: true, got: 5, id: 'Xy7', name: 'song.mp3', total: 5 }],
  });
  const phoneWithText = (address) => ({ connected: true, detail: '', device: 'iphone', getting: [], key: '192.0.2.10',
    sending: [], received: [{ at: 0, cut: false, kind: 'text', text: 'http://x/', url: 'http://x/', ...address }] });
  const cases = [
    { name: 'drop zone', act: (p) => p.click('#drop'), want: ['pick?kind=files'] },
    { name: 'drop zone by keyboard', act: (p) => p.focus('#drop').then(() => p.keyboard.press('Enter')),
      want: ['pick?kind=files'] },
    { name: 'choose folder', act: (p) => p.click('#pickDir'), want: ['pick?kind=dir'] },
    { name: 'clear all', act: (p) => p.click('#clear'), want: ['clear'] },
    { name: 'remove a row', act: (p) => p.click('#items .row:nth-child(2) .act'), want: ['remove?id=7'] },
    { name: 'change receive folder', act: (p) => p.click('#tRecv').then(() => p.click('#chR')),
      want: ['pick?kind=recv'] },
    { name: 'open receive folder', act: (p) => p.click('#tRecv').then(() => p.click('#openR')), want: ['open'] },
    { name: 'clear received list', act: (p) => p.click('#tRecv').then(() => p.click('#clrU')), want: ['clearups'] },
    { name: 'a folder for each phone', act: (p) => p.click('#tRecv').then(() => p.click('#perPhone')),
      want: ['phonefolders?on=1'] },
    { name: 'one folder for all phones again', state: { phoneFolders: true },
      act: (p) => p.click('#tRecv').then(() => p.click('#perPhone')), want: ['phonefolders?on=0'] },
    { name: 'open a received file', act: (p) => p.click('#tRecv').then(() => p.click('#ups .act')),
      want: ['open?id=Xy7'] },
    { name: 'open a received address', state: { inbox: [phoneWithText({ host: 'example.com', id: 8, local: false })] },
      act: (p) => p.click('#tRecv').then(() => p.click('#inbox .ptexts button.primary')), want: ['opentext?id=8'] },
    { name: 'open an address on this network: only the second click', state: {
      inbox: [phoneWithText({ host: '127.0.0.1', id: 9, local: true })] }, act: async (p) => {
      await p.click('#tRecv');
      await p.click('#inbox .ptexts button.primary');
      assert.equal(await p.textContent('#inbox .ptexts button.primary'), 'On this computer or network: open?');
      assert.deepEqual((await p.evaluate(() => window.asked)).filter((what) => what.startsWith('opentext')), []);
      await p.click('#inbox .ptexts button.primary');
    }, want: ['opentext?id=9&confirm=1'] },
    { name: 'new link', act: (p) => p.click('#newl'), want: ['newlink'] },
    ...[
      { state: { clients: 2 }, asks: 'Replace the link? 2 devices lose it. Click again' },
      { state: { clients: 1, ups: [{ id: 'u1', name: 'a.mov', done: false, got: 5, total: 10, client: 'x' }] },
        asks: 'Replace the link? 1 transfer stops. Click again' },
    ].map(({ state, asks }) => ({ name: `new link: ${asks}`, state, act: async (p) => {
      await p.click('#newl');
      assert.equal(await p.textContent('#newl'), asks);
      assert.deepEqual((await p.evaluate(() => window.asked)).filter((what) => what === 'newlink'), []);
      await p.click('#newl');
      assert.equal(await p.textContent('#newl'), 'New link');
    }, want: ['newlink'] })),
    { name: 'anywhere while off', act: (p) => p.click('#mNet'), want: ['tunnel?on=1'] },
    { name: 'anywhere after an error', state: { tun: 'err', tunMsg: 'lost' }, act: (p) => p.click('#mNet'),
      want: ['tunnel?on=1'] },
    { name: 'turn-on button in the QR box', state: { tun: 'off' }, net: true, act: (p) => p.click('#qr button'),
      want: ['tunnel?on=1'] },
    { name: 'retry button in the QR box', state: { tun: 'err', tunMsg: 'run_fail' }, net: true,
      act: (p) => p.click('#qr button'), want: ['tunnel?on=1'] },
    { name: 'anywhere while downloading', state: { tun: 'dl' }, act: (p) => p.click('#mNet'), want: [] },
    { name: 'the anywhere link turned off while it downloads, its progress shown', state: { tun: 'dl', tunDl: 12 * 1024 * 1024 },
      net: true, act: async (p) => {
        assert.match(await p.textContent('#qr'), /…12 MB$/);
        await p.click('#netOff');
      }, want: ['tunnel?on=0'] },
    ...['starting', 'on'].map((tun) => ({ name: `the anywhere link turned off while ${tun}`,
      state: { tun, net: NET, netQr: SVG_B }, act: (p) => p.click('#netOff'), want: ['tunnel?on=0'] })),
    ...['off', 'err'].map((tun) => ({ name: `nothing to turn off while ${tun}`, state: { tun, tunMsg: 'lost' },
      act: async (p) => assert.equal(await p.isHidden('#netOff'), true), want: [] })),
    { name: 'anywhere while starting', state: { tun: 'starting' }, act: (p) => p.click('#mNet'), want: [] },
    { name: 'anywhere while on', state: { tun: 'on', net: NET, netQr: SVG_B }, act: (p) => p.click('#mNet'),
      want: [] },
    { name: 'anywhere turned on with a time', state: { tun: 'off' }, net: true,
      act: (p) => p.selectOption('#ttlSel', '3600').then(() => p.click('#qr button')), want: ['tunnel?on=1&for=3600'] },
    { name: 'a time for the anywhere link while on', state: { tun: 'on', net: NET, netQr: SVG_B }, net: true,
      act: (p) => p.selectOption('#ttlSel', '900'), want: ['tunnel?on=1&for=900'] },
    { name: 'allow', state: { access: ASKING }, act: (p) => p.click('.ask button:nth-of-type(1)'), want: ['allow?id=5'] },
    { name: 'allow once', state: { access: ASKING }, act: (p) => p.click('.ask button:nth-of-type(2)'),
      want: ['allow?id=5&once=1'] },
    { name: 'refuse', state: { access: ASKING }, act: (p) => p.click('.ask button:nth-of-type(3)'), want: ['refuse?id=5'] },
    { name: 'forget', state: { access: ASKING }, act: (p) => p.click('#phonesB').then(() => p.click('#allowed button')),
      want: ['forget?id=9'] },
    { name: 'stop asking on this network', state: { access: ASKING },
      act: (p) => p.click('#phonesB').then(() => p.click('#askLan')), want: ['access?same=0'] },
    { name: 'receive only', state: { access: ASKING },
      act: (p) => p.click('#phonesB').then(() => p.selectOption('#linkMode', 'receive')), want: ['access?mode=receive'] },
    { name: 'a poll between press and release keeps the click', act: async (p, fake) => {
      await p.hover('#items .row:nth-child(1) .act');
      await p.mouse.down();
      await show(p, fake, { ...withRows, clients: 2 });
      await p.mouse.up();
    }, want: ['remove?id=3'] },
  ];
  const fake = await startFake(t);
  const page = await openPage(t, fake);
  for (const c of cases) {
    await t.test(c.name, async () => {
      fake.onCommand = () => {};
      if (c.net) {
        // Reach the anywhere view without sending anything.
        fake.state = { ...withRows, tun: 'starting' };
        await reopen(page);
        await page.click('#mNet');
        await show(page, fake, { ...withRows, ...c.state });
      } else {
        fake.state = { ...withRows, ...c.state };
        await reopen(page);
      }
      const from = await page.evaluate(() => window.asked.length);
      await c.act(page, fake);
      const asked = async () => (await page.evaluate(() => window.asked)).slice(from);
      assert.deepEqual((await asked()).filter((what) => what !== 'state'), c.want);
      await until(async () => {
        const all = await asked();
        return c.want.every((command) => all[all.indexOf(command) + 1] === 'state');
      }, `a poll after ${c.want}`);
      await until(() => c.want.every((command) => fake.log.includes(command)), `${c.want} received`);
    });
  }

  await t.test('anywhere shows the state at once when nothing needs sending', async () => {
    fake.state = baseState({ tun: 'on', net: NET, netQr: SVG_B });
    await reopen(page);
    await page.click('#mNet');
    assert.equal(await text(page, '#url'), NET);
    assert.match(await html(page, '#qr'), /M8 16h8v8H8V16/);
    fake.state = baseState({ tun: 'starting' });
    await page.click('#mLan');
    await show(page, fake, baseState({ tun: 'starting' }));
    await page.click('#mNet');
    assert.equal(await text(page, '#qr'), EXPECTED.en.starting);
    assert.equal(await page.$$eval('#qr .spin', (els) => els.length), 1);
  });
});

test('the QR box, link and copy button follow the link state', async (t) => {
  const fake = await startFake(t);
  const page = await openPage(t, fake);
  const cases = [
    { mode: 'lan', state: {}, link: LAN, code: true },
    { mode: 'lan', state: { lan: null, lanQr: null }, link: '', code: false },
    { mode: 'lan', state: { lanQr: '' }, link: LAN, code: true },
    { mode: 'net', state: { tun: 'on', net: NET, netQr: SVG_B }, link: NET, code: true },
    { mode: 'net', state: { tun: 'dl' }, link: '', code: false, spinner: true },
    { mode: 'net', state: { tun: 'starting' }, link: '', code: false, spinner: true },
    { mode: 'net', state: { tun: 'err', tunMsg: 'dl_fail' }, link: '', code: false, button: 'Retry' },
    { mode: 'net', state: { tun: 'off' }, link: '', code: false, button: 'Turn on the Anywhere link' },
  ];
  for (const c of cases) {
    fake.state = baseState({ tun: 'starting' });
    await page.click(c.mode === 'lan' ? '#mLan' : '#mNet');
    await show(page, fake, baseState(c.state));
    const what = JSON.stringify(c);
    assert.equal(await text(page, '#url'), c.link, what);
    assert.equal(await page.$eval('#copy', (el) => el.disabled), !c.link, what);
    assert.equal(await page.$eval('#copy', (el) => getComputedStyle(el).opacity), c.link ? '1' : '0.5', what);
    const look = await page.$eval('#qr', (el) => [getComputedStyle(el).backgroundColor, getComputedStyle(el).padding]);
    assert.deepEqual(look, c.code ? ['rgb(255, 255, 255)', '10px'] : ['rgb(245, 245, 247)', '16px'], what);
    assert.equal(await page.$$eval('#qr .spin', (els) => els.length), c.spinner ? 1 : 0, what);
    assert.equal(await page.$$eval('#qr button', (els) => els.map((el) => el.textContent).join()), c.button ?? '', what);
  }
  // The code fills the box inside its padding.
  await page.click('#mLan');
  await show(page, fake, baseState());
  const [box, code] = await page.$eval('#qr', (el) => [el.getBoundingClientRect().width,
    el.querySelector('svg').getBoundingClientRect().width]);
  assert.deepEqual([box, code], [240, 220]);
});

test('share and upload rows: badges, sizes, progress and the receive count', async (t) => {
  const fake = await startFake(t);
  const page = await openPage(t, fake);
  const rows = [
    // name, dir, size, badge, English size text, Vietnamese size text
    ['a.txt', false, 1023, 'TXT', '1023 B', '1023 B'],
    ['b.JPEG', false, 1024, 'JPEG', '1.0 KB', '1,0 KB'],
    ['c.tar.gz', false, 1536, 'GZ', '1.5 KB', '1,5 KB'],
    ['d.html5', false, 10240, 'FILE', '10 KB', '10 KB'],
    ['noext', false, 1048575, 'FILE', '1024 KB', '1024 KB'],
    ['e.', false, 3 * 1024 ** 2, 'FILE', '3.0 MB', '3,0 MB'],
    ['f.mkv', false, 1024 ** 4, 'MKV', '1.0 TB', '1,0 TB'],
    ['g.img', false, 1024 ** 5, 'IMG', '1024 TB', '1024 TB'],
    ['Album.2024', true, 0, 'DIR', 'Counting… · folder, downloads as .zip', 'Đang tính… · thư mục, tải về dạng .zip'],
    ['Music', true, 15 * 1024 ** 3, 'DIR', '15 GB · folder, downloads as .zip', '15 GB · thư mục, tải về dạng .zip'],
  ];
  const ups = [
    // name, done, got, total, badge, sub, progress (percent) or null
    ['movie.mp4', false, 256, 1024, 'MP4', '256 B / 1.0 KB', 25],
    ['empty', false, 0, 0, 'FILE', '0 B / 0 B', 0],
    ['Photos', true, 2048, 2048, 'FILE', '2.0 KB · received', null],
  ];
  await show(page, fake, baseState({
    items: rows.map(([name, dir, size], i) => ({ dir, id: i + 1, name, size })),
    ups: ups.map(([name, done, got, total], i) => ({ done, got, id: `u${i}`, name, total })),
  }));
  const shown = (list) => page.$$eval(`#${list} .row`, (els) => els.map((el) => ({
    badge: el.querySelector('.badge').textContent, name: el.querySelector('.name').textContent,
    sub: el.querySelector('.sub').textContent,
    action: el.querySelector('.act').hidden ? null : el.querySelector('.act').getAttribute('aria-label'),
    bar: el.querySelector('.bar4').hidden ? null : [el.querySelector('.bar4 i').style.width,
      el.querySelector('.bar4').getAttribute('aria-valuenow'), el.querySelector('.bar4').getAttribute('aria-label')],
  })));
  // Each action names what it acts on; each bar tells its value.
  assert.deepEqual(await shown('items'), rows.map(([name, , , badge, sub]) => ({
    badge, name, sub, action: `Remove ${name} from the list`, bar: null })));
  assert.deepEqual(await shown('ups'), ups.map(([name, done, , , badge, sub, progress]) => ({
    badge, name, sub, action: done ? `Open ${name}` : null, bar: progress === null ? null : [`${progress}%`, String(progress), name],
  })));
  assert.equal(await text(page, '#tRecv'), 'Receive (2)');

  await page.click('#lVi');
  assert.deepEqual((await shown('items')).map((row) => row.sub), rows.map((row) => row[5]));

  await page.click('#tRecv');
  const track = await page.$eval('#ups .row .bar4', (el) => el.getBoundingClientRect().width);
  await page.waitForFunction((w) => Math.abs(document.querySelector('#ups .bar4 i').getBoundingClientRect().width - w / 4) < 1,
    track);
  await show(page, fake, baseState({ ups: [{ done: true, got: 9, id: 'u9', name: 'x', total: 9 }] }));
  assert.equal(await text(page, '#tRecv'), 'Nhận về');
});

test('toasts: finished uploads, copy and new link, each hiding 1600 ms after the last', async (t) => {
  for (const lang of ['vi', 'en']) {
    await t.test(lang, async (t) => {
      const s = EXPECTED[lang];
      const fake = await startFake(t);
      const finishedEarlier = { done: true, got: 1, id: 'old', name: 'old.txt', total: 1 };
      fake.state = baseState({ ups: [finishedEarlier] });
      const page = await openPage(t, fake, { locale: lang === 'vi' ? 'vi-VN' : 'en-US', clipboard: true });
      await page.evaluate('refresh()');
      assert.equal(await visible(page, '#toast'), false, 'no toast for what was finished before the page opened');

      await page.evaluate(() => {
        window.toasts = [];
        new MutationObserver(() => window.toasts.push([document.querySelector('#toast').textContent,
          document.querySelector('#url').textContent])).observe(document.querySelector('#toast'), { childList: true });
      });
      const up = (id, name, done) => ({ done, got: done ? 4 : 1, id, name, total: 4 });
      await show(page, fake, baseState({ ups: [up('b', 'top.jpg', false), up('a', 'below.png', false), finishedEarlier] }));
      await show(page, fake, baseState({ ups: [up('b', 'top.jpg', true), up('a', 'below.png', true), finishedEarlier] }));
      await show(page, fake, baseState({ ups: [up('b', 'top.jpg', true), up('a', 'below.png', true), finishedEarlier] }));
      assert.deepEqual(await page.evaluate(() => window.toasts.map(([toast]) => toast)), [`${s.got}top.jpg`]);
      assert.equal(await visible(page, '#toast'), true);

      // A newer toast restarts the timer.
      await page.clock.runFor(1000);
      await page.click('#copy');
      await page.waitForFunction((want) => document.querySelector('#toast').textContent === want, s.copied);
      await page.clock.runFor(1000);
      assert.equal(await visible(page, '#toast'), true, 'still shown 1000 ms after the newer toast');
      await page.clock.runFor(600);
      await page.waitForFunction(() => getComputedStyle(document.querySelector('#toast')).visibility === 'hidden');

      // The new-link toast comes after the poll that shows the new link.
      const renewed = 'http://192.168.1.20:8686/NewTokenXyz2/';
      fake.onCommand = (command) => { if (command === 'newlink') fake.state = baseState({ lan: renewed }); };
      await page.click('#newl');
      await page.waitForFunction((want) => document.querySelector('#toast').textContent === want, s.changed);
      assert.deepEqual((await page.evaluate(() => window.toasts)).at(-1), [s.changed, renewed]);
    });
  }
});

test('copy link: clipboard, fallback when the clipboard refuses, nothing without a link', async (t) => {
  const fake = await startFake(t);
  const page = await openPage(t, fake, { clipboard: true });
  const clipboard = () => page.evaluate(() => navigator.clipboard.readText());

  await page.click('#copy');
  await page.waitForFunction(() => document.querySelector('#toast').textContent === 'Link copied');
  assert.equal(await clipboard(), LAN);

  await page.evaluate(async () => {
    await navigator.clipboard.writeText('stale');
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
    document.querySelector('#toast').textContent = '';
  });
  await show(page, fake, baseState({ tun: 'on', net: NET, netQr: SVG_B }));
  await page.click('#mNet');
  await page.click('#copy');
  await page.waitForFunction(() => document.querySelector('#toast').textContent === 'Link copied');
  assert.equal(await clipboard(), NET);
  assert.equal(await page.$$eval('textarea:not(#stx), input:not(#askLan, #askNet, #perPhone, #bgKeep, #bgSession)', (els) => els.length), 0, 'the helper field is removed');

  await page.evaluate(() => {
    delete navigator.clipboard.writeText;
    window.copied = [];
    const write = navigator.clipboard.writeText.bind(navigator.clipboard);
    navigator.clipboard.writeText = (link) => { window.copied.push(link); return write(link); };
    document.querySelector('#toast').textContent = '';
    return write('untouched');
  });
  await show(page, fake, baseState({ tun: 'starting' }));
  await page.click('#copy', { force: true });
  assert.deepEqual(await page.evaluate(() => window.copied), [], 'nothing copied without a link');
  assert.equal(await clipboard(), 'untouched');
  assert.equal(await text(page, '#toast'), '');
});

// Presses Tab until `selector` has the focus, as a keyboard user would; fails if it never does.
async function tabTo(page, selector) {
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press('Tab');
    if (await page.evaluate((s) => document.activeElement?.matches(s), selector)) {
      const ring = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
      assert.notEqual(ring, 'none', `${selector} shows that it has the focus`);
      return;
    }
  }
  assert.fail(`${selector} is not reached with Tab`);
}

test('the main tasks with the keyboard alone: add files, switch views, copy the link, the checklist', async (t) => {
  const fake = await startFake(t);
  fake.state = baseState({ lanAddrs: [{ adapter: 'Wi-Fi', chosen: true, ip: '192.168.1.20', kind: 'wireless', reached: 0 }],
    items: [{ dir: false, id: 4, name: 'report.pdf', size: 10 }] });
  const page = await openPage(t, fake, { clipboard: true });
  await page.evaluate('refresh()');
  const commands = () => fake.log.filter((entry) => entry !== 'state' && !entry.startsWith('lang'));

  await tabTo(page, '#drop');
  await page.keyboard.press('Enter');
  await tabTo(page, '#pickDir');
  await page.keyboard.press(' ');
  await tabTo(page, '#items .act');
  await page.keyboard.press('Enter');
  await until(() => commands().length === 3, 'three commands');
  assert.deepEqual(commands(), ['pick?kind=files', 'pick?kind=dir', 'remove?id=4']);

  await tabTo(page, '#tRecv');
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#vRecv').hidden,
    document.querySelector('#tRecv').getAttribute('aria-pressed')]), [false, 'true']);
  await tabTo(page, '#tSend');
  await page.keyboard.press('Enter');
  assert.equal(await page.$eval('#vSend', (el) => el.hidden), false);

  await tabTo(page, '#copy');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#toast').textContent === 'Link copied');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), LAN);

  await tabTo(page, '#why');
  await page.keyboard.press('Enter');
  assert.equal(await page.$eval('#check', (el) => el.hidden), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'checkX', 'the focus goes into the checklist');
  const inside = [];
  for (let i = 0; i < 6; i++) {
    await page.keyboard.press('Tab');
    inside.push(await page.evaluate(() => document.querySelector('#check').contains(document.activeElement)));
  }
  assert.deepEqual(inside, inside.map(() => true), 'Tab stays in the checklist while it is open');
  await page.keyboard.press('Escape');
  assert.equal(await page.$eval('#check', (el) => el.hidden), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'why', 'and comes back to its button');
});

test('uploads are announced politely: when one starts, at each quarter, and when it ends', async (t) => {
  const fake = await startFake(t);
  const up = (got, done = false) => ({ done, got, id: 'u1', name: 'clip.mov', total: 400 });
  fake.state = baseState({ ups: [{ done: false, got: 50, id: 'u0', name: 'known.txt', total: 100 }] });
  const page = await openPage(t, fake);
  const said = () => page.$eval('#announce', (el) => [el.getAttribute('aria-live'), el.textContent]);
  assert.deepEqual(await said(), ['polite', ''], 'what was under way at load is not announced');
  const steps = [
    [up(0), 'Receiving clip.mov'], [up(90), 'Receiving clip.mov'], [up(100), 'clip.mov: 25%'],
    [up(399), 'clip.mov: 75%'], [up(400, true), 'clip.mov received'],
  ];
  for (const [upload, words] of steps) {
    await show(page, fake, baseState({ ups: [upload] }));
    assert.deepEqual(await said(), ['polite', words], JSON.stringify(upload));
  }
  // The toast of the finished upload shows what the announcement already said, without saying it twice.
  assert.equal(await page.$eval('#toast', (el) => el.getAttribute('aria-live')), 'off');
});

test('the program\'s scripts: dragHL, showSend and refresh', async (t) => {
  const fake = await startFake(t);
  const page = await openPage(t, fake);
  await page.mouse.move(1, 1);
  const dropLook = () => page.$eval('#drop', (el) => [getComputedStyle(el).borderTopColor, getComputedStyle(el).backgroundColor]);
  const plainLook = await dropLook();
  assert.notDeepEqual(plainLook, ['rgb(0, 102, 204)', 'rgb(240, 246, 255)']);

  await page.evaluate('dragHL(true)');
  assert.deepEqual(await dropLook(), ['rgb(0, 102, 204)', 'rgb(240, 246, 255)']);
  await page.evaluate('dragHL(false)');
  assert.deepEqual(await dropLook(), plainLook);

  let polls = fake.states();
  fake.state = baseState({ clients: 1 });
  await page.evaluate('refresh()');
  await page.waitForFunction(() => document.querySelector('#cli').textContent.startsWith('1'));
  assert.equal(fake.states(), polls + 1);

  await page.click('#tRecv');
  assert.equal(await visible(page, '#vSend'), false);
  await page.evaluate('dragHL(true)');
  polls = fake.states();
  fake.state = baseState({ clients: 2, items: [{ dir: false, id: 1, name: 'dropped.txt', size: 5 }] });
  await page.evaluate('dragHL(false);showSend();refresh()');
  await page.waitForFunction(() => document.querySelector('#items .name')?.textContent === 'dropped.txt');
  assert.equal(fake.states(), polls + 1);
  assert.equal(await visible(page, '#vSend'), true);
  assert.equal(await visible(page, '#vRecv'), false);
  assert.deepEqual(await dropLook(), plainLook);
  assert.deepEqual(await page.$$eval('#tSend.on, #tRecv.on', (els) => els.map((el) => el.id)), ['tSend']);
});

test('receiving with the window closed: the options where the icon can show, and the program\'s question', async (t) => {
  const fake = await startFake(t);
  const page = await openPage(t, fake);
  await page.click('#tRecv');
  const posted = () => fake.log.filter((entry) => entry.startsWith('background'));
  // Without an icon in the notification area there is nothing to offer.
  assert.equal(await visible(page, '#bgKeep'), false);
  await show(page, fake, baseState({ background: { keep: false, session: false, tray: true } }));
  assert.equal(await visible(page, '#bgKeep'), true);
  assert.deepEqual(await page.$$eval('#bg input', (els) => els.map((el) => el.checked)), [false, false]);
  assert.deepEqual(await page.$$eval('#bg label', (els) => els.map((el) => el.textContent.trim())),
    ['Keep receiving when the window closes (icon in the notification area)', 'Start Dropvane when I log in']);
  await page.click('#bgSession');
  await until(() => posted().length === 1);
  await page.click('#bgKeep');
  await until(() => posted().length === 2);
  assert.deepEqual(posted(), ['background?session=1', 'background?keep=1']);
  // The state says what holds, whatever was clicked.
  await show(page, fake, baseState({ background: { keep: true, session: false, tray: true } }));
  await page.focus('#tRecv');
  await page.evaluate('refresh()');
  assert.deepEqual(await page.$$eval('#bg input', (els) => els.map((el) => el.checked)), [true, false]);

  // Asked once by the program: each answer is kept and closes the window; Escape leaves both.
  for (const [answer, command] of [['Escape', null], ['#offerQuit', 'background?keep=0&close=1'],
    ['#offerKeep', 'background?keep=1&close=1']]) {
    const before = posted().length;
    await page.evaluate('offerBackground()');
    assert.equal(await visible(page, '#offer'), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'offerKeep');
    assert.equal(await text(page, '#offerTitle'), 'Keep receiving files?');
    if (answer === 'Escape') await page.keyboard.press('Escape');
    else await page.click(answer);
    assert.equal(await visible(page, '#offer'), false, answer);
    if (command) await until(() => posted().length === before + 1);
    assert.deepEqual(posted().slice(before), command ? [command] : [], answer);
  }
  await page.click('#lVi');
  await page.evaluate('offerBackground()');
  assert.equal(await text(page, '#offerTitle'), 'Tiếp tục nhận file?');
  assert.equal(await text(page, '#offerKeep'), 'Chạy tiếp');
});

// What the Windows web view gives the page: chrome.webview, here recording what the page posts.
const fakeWebView = () => {
  window.posted = [];
  window.chrome = { webview: {
    postMessage() {},
    postMessageWithAdditionalObjects(message, objects) {
      window.posted.push([message, Array.from(objects, (file) => (file instanceof File ? file.name : String(file)))]);
    },
  } };
};

// Plays a drag over the page as a browser reports it (each crossing enters the new element before
// it leaves the old one): onto the page, into the drop zone, out and in again, then a drop there
// or off the page. Answers whether each event's default was prevented and
// whether the drop zone was lit after each.
const playDrag = (page, { names = [], text = null, drop = true }) => page.evaluate(({ names, text, drop }) => {
  const data = new DataTransfer();
  for (const name of names) data.items.add(new File(['x'], name));
  if (text !== null) data.setData('text/plain', text);
  const zone = document.getElementById('drop');
  const steps = [['dragenter', document.body], ['dragenter', zone], ['dragleave', document.body],
    ['dragover', zone], ['dragenter', document.body], ['dragleave', zone], ['dragenter', zone],
    ['dragleave', document.body], drop ? ['drop', zone] : ['dragleave', zone]];
  return steps.map(([type, target]) => {
    const event = new DragEvent(type, { dataTransfer: data, bubbles: true, cancelable: true });
    target.dispatchEvent(event);
    return [type, event.defaultPrevented, zone.classList.contains('hl')];
  });
}, { names, text, drop });

test('drops in the Windows web view: the page lights up and hands the dropped files to the program', async (t) => {
  const fake = await startFake(t);
  const page = await openPage(t, fake, { init: fakeWebView });
  const posted = () => page.evaluate(() => window.posted);
  const names = ['Tiếng Việt.txt', 'ảnh 🌄.jpg', 'Thư mục'];
  const commands = () => fake.log.filter((entry) => entry !== 'state');
  const commandsBefore = commands();

  assert.deepEqual(await playDrag(page, { names }), [
    ['dragenter', true, true], ['dragenter', true, true], ['dragleave', false, true], ['dragover', true, true],
    ['dragenter', true, true], ['dragleave', false, true], ['dragenter', true, true], ['dragleave', false, true],
    ['drop', true, false],
  ]);
  assert.deepEqual(await posted(), [['drop', names]]);

  // A drag that leaves the page: the light goes out, nothing is posted.
  const left = await playDrag(page, { names: ['a.txt'], drop: false });
  assert.deepEqual(left.at(-1), ['dragleave', false, false]);
  assert.equal((await posted()).length, 1);

  // Text is not files: the page leaves it to the browser and posts nothing.
  const dragged = await playDrag(page, { text: 'hello' });
  assert.ok(dragged.every(([, prevented, lit]) => !prevented && !lit), JSON.stringify(dragged));
  assert.equal((await posted()).length, 1);
  assert.deepEqual(commands(), commandsBefore, 'a drop sends no command itself');
});

test('outside the Windows web view the page leaves file drops alone', async (t) => {
  const fake = await startFake(t);
  for (const init of [undefined, () => { window.chrome = { webview: { postMessage() {} } }; }]) {
    const page = await openPage(t, fake, { init });
    const played = await playDrag(page, { names: ['a.txt'] });
    assert.ok(played.every(([, prevented, lit]) => !prevented && !lit), JSON.stringify(played));
  }
});

test('no context menu, and F5 and Ctrl+R do not reach the browser', async (t) => {
  const fake = await startFake(t);
  const page = await openPage(t, fake);
  await page.evaluate(() => {
    window.seen = [];
    window.addEventListener('contextmenu', (e) => window.seen.push(['menu', e.defaultPrevented]));
    window.addEventListener('keydown', (e) => window.seen.push([e.key, e.defaultPrevented]));
  });
  await page.click('#url', { button: 'right' });
  await page.click('#items', { button: 'right' });
  for (const key of ['F5', 'Control+r', 'Control+Shift+R', 'r', 'Control+c']) await page.keyboard.press(key);
  const seen = (await page.evaluate(() => window.seen)).filter(([key]) => !['Control', 'Shift'].includes(key));
  assert.deepEqual(seen, [['menu', true], ['menu', true], ['F5', true], ['r', true], ['R', true], ['r', false],
    ['c', false]]);
});

test('the window never scrolls as a whole; the lists do', async (t) => {
  const fake = await startFake(t);
  const many = (n, make) => Array.from({ length: n }, (_, i) => make(i));
  const state = baseState({
    clients: 2,
    items: many(40, (i) => ({ dir: i % 7 === 0, id: i + 1, name: `holiday-photo-${i}-with-a-rather-long-name.jpg`, size: i * 99991 })),
    ups: many(40, (i) => ({ done: i % 3 !== 0, got: i * 1000, id: `u${i}`, name: `scan-${i}.pdf`, total: 40000 })),
    recvDir: '/home/someone/with/a/deeply/nested/folder/structure/Downloads/Dropvane',
  });
  for (const viewport of [{ width: 740, height: 500 }, { width: 880, height: 580 }]) {
    fake.state = state;
    const page = await openPage(t, fake, { viewport });
    for (const view of ['#tSend', '#tRecv']) {
      await page.click(view);
      const sizes = await page.evaluate(() => {
        const doc = document.scrollingElement;
        const list = document.querySelector('#vSend').hidden ? document.querySelector('#ups') : document.querySelector('#items');
        const rect = list.getBoundingClientRect();
        return { docScrolls: doc.scrollHeight > doc.clientHeight || doc.scrollWidth > doc.clientWidth,
          listScrolls: list.scrollHeight > list.clientHeight, listBottom: rect.bottom, height: innerHeight };
      });
      assert.equal(sizes.docScrolls, false, `${viewport.width}x${viewport.height} ${view}`);
      assert.equal(sizes.listScrolls, true);
      assert.ok(sizes.listBottom <= sizes.height);
      if (process.env.DROPVANE_SHOTS) {
        mkdirSync(process.env.DROPVANE_SHOTS, { recursive: true });
        await page.screenshot({ path: join(process.env.DROPVANE_SHOTS,
          `desktop-${viewport.width}x${viewport.height}-${view.slice(2)}.png`) });
      }
    }
    // The end of a long receive folder stays in view; only the link text can be selected.
    const [dirEnd, dirBox] = await page.$eval('#rdir', (el) => [el.firstElementChild.getBoundingClientRect().right,
      el.getBoundingClientRect().right]);
    assert.ok(Math.abs(dirEnd - dirBox) < 2, 'the path is cut at its start');
    assert.deepEqual(await page.evaluate(() => ['body', '#url', '#items .name'].map((s) =>
      getComputedStyle(document.querySelector(s)).userSelect)), ['none', 'text', 'none']);
  }
});

// What a phone's camera gets: the QR area as drawn, with the white around it, decoded by zbarimg.
async function scanQr(page) {
  const box = await page.$eval('#qr', (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.x - 12, y: r.y - 12, width: r.width + 24, height: r.height + 24 };
  });
  const folder = mkdtempSync(join(tmpdir(), 'dropvane-qr-'));
  try {
    const file = join(folder, 'qr.png');
    writeFileSync(file, await page.screenshot({ clip: box }));
    return execFileSync('zbarimg', ['--quiet', '--raw', file], { encoding: 'utf8' }).trim();
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

test('against the program: polls, shows the same-network link and a code that scans to it', async (t) => {
  const program = await startProgram();
  t.after(() => program.stop());
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 880, height: 580 } });
  t.after(() => context.close());
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(program.desktopUrl).origin });
  const page = await context.newPage();
  let polls = 0;
  page.on('requestfinished', (request) => { if (new URL(request.url()).pathname.endsWith('/state')) polls++; });
  await page.goto(program.desktopUrl);
  await until(() => polls >= 3, 'three polls');

  const state = await page.evaluate(() => fetch('state').then((answer) => answer.json()));
  if (state.lan === null) {
    // A machine without a route to the outside has no same-network address to show.
    assert.equal(await html(page, '#qr'), EXPECTED.en.noLan);
    return;
  }
  assert.match(state.lan, new RegExp(`^http://(\\d+\\.){3}\\d+:${program.port}/${program.token}/$`));
  await page.waitForFunction((lan) => document.querySelector('#url').textContent === lan, state.lan);
  assert.equal(await scanQr(page), state.lan);

  await page.click('#copy');
  await page.waitForFunction(() => document.querySelector('#toast').textContent === 'Link copied');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), state.lan);

  await page.click('#newl');
  await page.waitForFunction(() => document.querySelector('#toast').textContent.startsWith('New link created'));
  const renewed = await text(page, '#url');
  assert.notEqual(renewed, state.lan);
  assert.equal(await scanQr(page), renewed);

  if (process.env.DROPVANE_SHOTS) {
    mkdirSync(process.env.DROPVANE_SHOTS, { recursive: true });
    for (const lang of ['en', 'vi']) {
      await page.click(lang === 'vi' ? '#lVi' : '#lEn');
      await page.screenshot({ path: join(process.env.DROPVANE_SHOTS, `desktop-program-${lang}.png`) });
    }
  }
});

test('against the program: remove and clear act, the language survives a reload, tunnel states draw', async (t) => {
  const folder = mkdtempSync(join(tmpdir(), 'dropvane-share-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  writeFileSync(join(folder, 'a.txt'), 'hello');
  writeFileSync(join(folder, 'b.bin'), Buffer.alloc(2048));
  const program = await startProgram([join(folder, 'a.txt'), join(folder, 'b.bin')]);
  t.after(() => program.stop());
  const context = await browser.newContext({ locale: 'en-US' });
  t.after(() => context.close());
  const page = await context.newPage();
  // Starting the anywhere link would reach the internet: never let such a command through.
  await page.route((url) => url.pathname.endsWith('/tunnel'), (route) => route.abort());
  let tunnelFields = null;
  await page.route('**/state', async (route) => {
    const answer = await route.fetch();
    const state = await answer.json();
    await route.fulfill({ response: answer, json: tunnelFields ? { ...state, ...tunnelFields(state) } : state });
  });
  await page.goto(program.desktopUrl);

  const rows = () => page.$$eval('#items .row', (els) => els.map((el) =>
    `${el.querySelector('.name').textContent} ${el.querySelector('.sub').textContent}`));
  await page.waitForFunction(() => document.querySelectorAll('#items .row').length === 2);
  assert.deepEqual(await rows(), ['a.txt 5 B', 'b.bin 2.0 KB']);
  await page.click('#items .row:nth-child(1) .act');
  await page.waitForFunction(() => document.querySelectorAll('#items .row').length === 1);
  assert.deepEqual(await rows(), ['b.bin 2.0 KB']);
  await page.click('#clear');
  await page.waitForSelector('#items .empty');

  await page.click('#lVi');
  await page.reload();
  await page.waitForFunction(() => document.querySelector('#hint').textContent !== '');
  assert.equal(await text(page, '#tSend'), EXPECTED.vi.send);
  await page.click('#lEn');

  const s = EXPECTED.en;
  const cases = [
    [{ tun: 'starting', tunMsg: '' }, s.starting],
    [{ tun: 'dl', tunMsg: '' }, plain(s.dl)],
    [{ tun: 'err', tunMsg: 'save_fail' }, s.err_save_fail + s.retry],
    [{ tun: 'err', tunMsg: 'no_such_word' }, s.err_lost + s.retry],
    [{ tun: 'off', tunMsg: '' }, s.netOn],
  ];
  tunnelFields = () => cases[0][0];
  await page.click('#mLan');
  await page.waitForFunction(() => document.querySelector('#qr svg') !== null);
  // The page draws a state with the first case's fields before the switch, so the switch sends nothing.
  await page.evaluate('refresh()');
  await page.click('#mNet');
  for (const [fields, want] of cases) {
    tunnelFields = () => fields;
    await page.waitForFunction((w) => document.querySelector('#qr').textContent === w, want);
  }
  const net = `https://calm-lake.example.com/${program.token}/`;
  tunnelFields = (state) => ({ tun: 'on', tunMsg: '', net, netQr: state.lanQr });
  await page.waitForFunction((w) => document.querySelector('#url').textContent === w, net);
  assert.equal(await page.$$eval('#qr svg', (els) => els.length), 1);
});

test('against the program: the window\'s language is kept by the program, on another port too', async (t) => {
  const home = mkdtempSync(join(tmpdir(), 'dropvane-lang-'));
  t.after(() => rmSync(home, { recursive: true, force: true }));
  const openWindow = async (program) => {
    // A new context is a new web view profile: nothing of the earlier page's storage is left.
    const context = await browser.newContext({ locale: 'en-US', timezoneId: 'Europe/Berlin' });
    t.after(() => context.close());
    const page = await context.newPage();
    await page.goto(program.desktopUrl);
    await page.evaluate('refresh()');
    return page;
  };
  const first = await startProgram([], {}, { home });
  let page = await openWindow(first);
  assert.equal(await text(page, '#tSend'), EXPECTED.en.send, 'nothing chosen yet: the browser\'s language');
  await page.click('#lVi');
  const kept = () => { try { return readFileSync(join(first.dataDir, 'lang.txt'), 'utf8'); } catch (e) { return null; } };
  await until(() => kept() === 'vi', 'the choice kept in the data folder');
  await first.stop();

  // The first run's port taken, the next run listens on another.
  const blocker = http.createServer();
  await new Promise((resolve) => blocker.listen(first.port, '0.0.0.0', resolve));
  t.after(() => new Promise((resolve) => blocker.close(resolve)));
  const second = await startProgram([], {}, { home });
  t.after(() => second.stop());
  assert.notEqual(second.port, first.port);
  page = await openWindow(second);
  await page.waitForFunction((want) => document.querySelector('#tSend').textContent === want, EXPECTED.vi.send);
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'vi');
});

test('a text that arrives is marked on its row and on the Receive tab, told, and leads its phone\'s block under a heading', async (t) => {
  const text = (id, words) => ({ at: 1.7e12, cut: false, id, kind: 'text', text: words, url: null });
  const iphone = (received) => ({ connected: true, detail: '', device: 'iphone', getting: [], key: '192.0.2.10',
    sending: [], received });
  const files = Array.from({ length: 12 }, (_, i) => ({ id: 100 + i, kind: 'file', name: `IMG_${i}.HEIC`, size: 1000 }));
  const fake = await startFake(t);
  fake.state = baseState({ inbox: [iphone([text(1, 'known at load'), ...files])] });
  const page = await openPage(t, fake);
  const look = () => page.evaluate(() => {
    const block = document.querySelector('#inbox .phone');
    return {
      tabMarked: document.querySelector('#tRecv').classList.contains('mark'),
      heading: block.querySelector('.thead').hidden ? null : block.querySelector('.thead').textContent,
      textsFirst: !!block.querySelector('.ptexts ~ .list'),
      rows: [...block.querySelectorAll('.trow')].map((row) => [row.querySelector('.tbody').textContent,
        row.classList.contains('new'), row.querySelector('.tmeta').textContent.endsWith(' · New')]),
      said: document.querySelector('#announce').textContent,
    };
  });
  let now = await look();
  assert.deepEqual([now.tabMarked, now.heading, now.textsFirst, now.rows, now.said],
    [false, 'Texts', true, [['known at load', false, false]], ''], 'what was there at load is taken as seen');

  // A text while the send view is shown: the tab is marked and the text told.
  await show(page, fake, baseState({ inbox: [iphone([text(1, 'known at load'), text(2, 'Wi-Fi: hunter2'), ...files])] }));
  now = await look();
  assert.deepEqual([now.tabMarked, now.rows, now.said],
    [true, [['known at load', false, false], ['Wi-Fi: hunter2', true, true]], 'A text from iPhone']);

  // Looked at: the tab's mark goes at once, the row's when the user leaves the receive view.
  await page.click('#tRecv');
  now = await look();
  assert.deepEqual([now.tabMarked, now.rows[1]], [false, ['Wi-Fi: hunter2', true, true]]);
  await page.click('#tSend');
  await page.evaluate('refresh()');
  now = await look();
  assert.deepEqual([now.tabMarked, now.rows[1]], [false, ['Wi-Fi: hunter2', false, false]]);

  await page.click('#lVi');
  await show(page, fake, baseState({ inbox: [iphone([text(1, 'known at load'), text(2, 'Wi-Fi: hunter2'), text(3, 'mã 4071'), ...files])] }));
  now = await look();
  assert.deepEqual([now.tabMarked, now.heading, now.said], [true, 'Văn bản', 'Có văn bản từ iPhone']);
});

test('a received file shows the start of its SHA-256 once the computer has taken it, the whole on hover and when copied', async (t) => {
  const digest = 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855';
  const phone = (sha256) => ({ connected: true, detail: '', device: 'iphone', key: '192.0.2.10', sending: [],
    received: [{ id: 7, kind: 'file', name: 'IMG_0.HEIC', sha256, size: 3 * 1024 * 1024 }] });
  const fake = await startFake(t);
  const page = await openPage(t, fake);
  await page.click('#tRecv');
  const line = () => page.$eval('#inbox .row .sub', (sub) => [sub.textContent, sub.title]);
  const cases = [  // what the state says; the line and its hover text
    { sha256: null, want: ['3.0 MB · received', ''] },
    { sha256: digest, want: ['3.0 MB · received · SHA-256 e3b0c44298fc…', `SHA-256 ${digest}`] },
    { sha256: '<b>not a digest</b>', want: ['3.0 MB · received', ''] },
  ];
  for (const { sha256, want } of cases) {
    await show(page, fake, baseState({ inbox: [phone(sha256)] }));
    assert.deepEqual(await line(), want, String(sha256));
  }
  await show(page, fake, baseState({ inbox: [phone(digest)] }));
  const copied = await page.evaluate(() => {
    let text = null;
    window.addEventListener('copy', (event) => { text = event.clipboardData.getData('text/plain'); }, { once: true });
    const range = document.createRange();
    range.selectNodeContents(document.querySelector('#inbox .row .sub'));
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    document.execCommand('copy');
    return text;
  });
  assert.equal(copied, digest, 'the whole digest is copied');
});

test('the inbox shows each phone, its files on the way with speed and time left, its downloads, and what arrived', async (t) => {
  const MB = 1024 * 1024;
  const iphone = (sending, received) => ({ connected: true, detail: '', device: 'iphone', key: '192.0.2.10',
    sending, received });
  const pixel = { connected: false, detail: 'Pixel 8', device: 'android', key: '192.0.2.20', sending: [],
    received: [{ id: 5, kind: 'file', name: 'PXL_1.mp4', size: 1536 }] };
  const onTheWay = (got, rate, left) => ({ got, id: 'a1', left, name: 'IMG_1.HEIC', rate, total: 20 * MB });
  const first = { id: 7, kind: 'file', name: 'IMG_0.HEIC', size: 3 * MB };
  const fake = await startFake(t);
  const page = await openPage(t, fake);
  assert.equal(await page.$eval('#inbox', (el) => el.hidden), true, 'no phone: no inbox');
  await page.click('#tRecv');
  assert.equal(await page.$eval('#ups', (el) => el.hidden), false);

  const phones = () => page.$$eval('#inbox .phone', (els) => els.map((el) => ({
    name: el.querySelector('.phead').textContent,
    live: el.classList.contains('live'),
    rows: [...el.querySelectorAll('.row')].map((row) => [row.querySelector('.name').textContent,
      row.querySelector('.sub').textContent, row.querySelector('.act').hidden ? null : row.querySelector('.act').textContent]),
  })));
  await show(page, fake, baseState({ inbox: [iphone([onTheWay(2 * MB, 2 * MB, 9)], [first]), pixel] }));
  assert.deepEqual(await phones(), [
    { name: 'iPhone', live: true, rows: [['IMG_1.HEIC', '2.0 MB / 20 MB · 2.0 MB/s · 9 s left', null],
      ['IMG_0.HEIC', '3.0 MB · received', 'Show in folder']] },
    { name: 'Android phone (Pixel 8)', live: false, rows: [['PXL_1.mp4', '1.5 KB · received', 'Show in folder']] },
  ]);
  assert.equal(await page.$eval('#ups', (el) => el.hidden), true, 'the inbox stands in for the plain list');
  const bar = () => page.$eval('#inbox .phone .bar4 i', (el) => el.style.width);
  assert.equal(await bar(), '10%');

  // Progress moves in the same row; a stall shows no time left; a long wait reads in minutes.
  const row = await page.$('#inbox .phone .row');
  await show(page, fake, baseState({ inbox: [iphone([onTheWay(15 * MB, 512 * 1024, 610)], [first]), pixel] }));
  assert.equal(await bar(), '75%');
  assert.equal(await row.evaluate((el) => el.querySelector('.sub').textContent), '15 MB / 20 MB · 512 KB/s · 11 min left');
  await show(page, fake, baseState({ inbox: [iphone([onTheWay(15 * MB, 0, null)], [first]), pixel] }));
  assert.equal(await row.evaluate((el) => el.querySelector('.sub').textContent), '15 MB / 20 MB · waiting…');

  // Arrived: the newest first, each with its action, which names the file by its id.
  const second = { id: 8, kind: 'file', name: 'IMG_1.HEIC', size: 20 * MB };
  await show(page, fake, baseState({ inbox: [iphone([], [second, first]), pixel] }));
  assert.deepEqual((await phones())[0].rows, [['IMG_1.HEIC', '20 MB · received', 'Show in folder'],
    ['IMG_0.HEIC', '3.0 MB · received', 'Show in folder']]);
  await page.click('#inbox .phone:nth-child(1) .row:nth-child(2) .act');
  await until(() => fake.log.includes('show?id=7'), 'the show command');

  // A folder sent whole is one row: its count and size, shown in its folder by its id.
  const album = { files: 2000, id: 9, kind: 'folder', name: 'Kỷ niệm 🎉', size: 300 * MB };
  await show(page, fake, baseState({ inbox: [iphone([], [album, second]), pixel] }));
  assert.deepEqual((await phones())[0].rows[0], ['Kỷ niệm 🎉', '2000 files · 300 MB · received', 'Show in folder']);
  assert.equal(await page.$eval('#inbox .phone:nth-child(1) .row .badge', (el) => el.textContent), 'DIR');
  await page.click('#inbox .phone:nth-child(1) .row:nth-child(1) .act');
  await until(() => fake.log.includes('show?id=9'), 'the show command of a folder');

  // What a phone downloads, newest first: a bar where the length is known, none for a folder
  // sent unsized; no action.
  const downloading = { ...pixel, getting: [
    { folder: true, got: 3 * MB, id: 12, left: null, name: 'Photos', rate: MB, total: null },
    { folder: false, got: 5 * MB, id: 11, left: 15, name: 'film.mkv', rate: MB, total: 20 * MB },
    { folder: false, got: 0, id: 10, left: null, name: 'a.pdf', rate: 0, total: 2 * MB }] };
  await show(page, fake, baseState({ inbox: [iphone([], [second, first]), downloading] }));
  assert.deepEqual((await phones())[1].rows, [['Photos', 'Downloading · 3.0 MB · 1.0 MB/s', null],
    ['film.mkv', 'Downloading · 5.0 MB / 20 MB · 1.0 MB/s · 15 s left', null],
    ['a.pdf', 'Downloading · 0 B / 2.0 MB · waiting…', null], ['PXL_1.mp4', '1.5 KB · received', 'Show in folder']]);
  assert.deepEqual(await page.$$eval('#inbox .phone:nth-child(2) .row', (rows) => rows.map((row) => [
    row.querySelector('.badge').textContent,
    row.querySelector('.bar4').hidden ? null : row.querySelector('.bar4 i').style.width])),
  [['DIR', null], ['MKV', '25%'], ['PDF', '0%'], ['MP4', null]]);

  await page.click('#lVi');
  await page.waitForFunction(() => document.querySelector('#inbox .phone:nth-child(2) .phead').textContent ===
    'Điện thoại Android (Pixel 8)');
  assert.deepEqual((await phones())[1].rows, [['Photos', 'Đang tải về · 3,0 MB · 1,0 MB/giây', null],
    ['film.mkv', 'Đang tải về · 5,0 MB / 20 MB · 1,0 MB/giây · còn 15 giây', null],
    ['a.pdf', 'Đang tải về · 0 B / 2,0 MB · đang chờ…', null], ['PXL_1.mp4', '1,5 KB · đã nhận', 'Hiện trong thư mục']]);
  await page.click('#lEn');
});

test('what arrived before this run: under the inbox, gone files marked, "Show in folder" by id, a lost list said', async (t) => {
  const at = Date.UTC(2026, 11, 24, 17, 5);
  const history = [
    { at, detail: '', device: 'iphone', id: 3, kind: 'text', size: 42 },
    { at: at - 1000, detail: 'Pixel 8', device: 'android', gone: false, id: 2, kind: 'file', name: 'PXL_2.mp4', size: 1536 },
    { at: at - 2000, detail: '', device: 'iphone', gone: true, id: 1, kind: 'file', name: 'IMG_1.HEIC', size: 2048 },
  ];
  const fake = await startFake(t);
  const page = await openPage(t, fake);
  await page.click('#tRecv');
  assert.equal(await page.$eval('#past', (el) => el.hidden), true, 'no history: nothing shown');
  const rows = () => page.$$eval('#pastList .row', (els) => els.map((row) => [row.querySelector('.badge').textContent,
    row.querySelector('.name').textContent, row.querySelector('.sub').textContent, row.classList.contains('gone'),
    row.querySelector('.act').hidden ? null : row.querySelector('.act').textContent]));
  await show(page, fake, baseState({ history, historyLost: false }));
  assert.equal(await page.$eval('#pastH', (el) => el.textContent), 'Received before');
  assert.equal(await page.$eval('#pastLost', (el) => el.hidden), true);
  const when = (ms) => new Intl.DateTimeFormat('en-GB', { dateStyle: 'medium', timeStyle: 'short',
    timeZone: 'Europe/Berlin' }).format(ms);
  assert.deepEqual(await rows(), [
    ['TXT', 'Text', '42 B · iPhone · ' + when(at), false, null],
    ['MP4', 'PXL_2.mp4', '1.5 KB · Android phone (Pixel 8) · ' + when(at - 1000), false, 'Show in folder'],
    ['HEIC', 'IMG_1.HEIC', '2.0 KB · iPhone · ' + when(at - 2000) + ' · moved or deleted', true, null],
  ]);
  await page.click('#pastList .row:nth-child(2) .act');
  await until(() => fake.log.includes('showpast?id=2'), 'the showpast command');

  // A record that could not be read: said in both languages, even with nothing to list.
  await show(page, fake, baseState({ history: [], historyLost: true }));
  assert.equal(await page.$eval('#past', (el) => el.hidden), false);
  assert.match(await page.$eval('#pastLost', (el) => el.textContent), /No received file was lost/);
  assert.equal(await page.$eval('#pastLost', (el) => el.getAttribute('role')), 'status');
  await page.click('#lVi');
  await page.waitForFunction(() => document.querySelector('#pastLost').textContent.includes('Không file nào bị mất'));
  await page.click('#lEn');
});

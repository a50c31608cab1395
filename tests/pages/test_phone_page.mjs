// The phone page in a phone-sized Chromium, against a small scripted server on loopback.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { randomBytes } from 'node:crypto';
import { crc32 } from 'node:zlib';
import { readFileSync, utimesSync } from 'node:fs';
import { join } from 'node:path';
import { devices } from 'playwright-core';
import { MiB, PAGES, PICK, chooseFiles, fixtureFolder, launchBrowser, screenshotFolder, until } from './harness.mjs';

const PAGE = readFileSync(join(PAGES, 'phone.html'), 'utf8');
const CHUNK = 16 * MiB;
const OK = { status: 200, body: '{"done":false,"ok":true}' };
const HOSTILE = '<img src=x onerror="window.pwned=1">';

let browser;
let fixtures;

before(async () => {
  browser = await launchBrowser();
  fixtures = fixtureFolder('dropvane-phone-');
});

after(async () => {
  await browser?.close();
  fixtures.remove();
});

function escapeHtml(text) {
  return text.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;').replaceAll('"', '&quot;');
}

// Serves the page, a scripted list and the upload endpoint the way the program does.
// `answer(chunk)` decides each upload answer: {status, body, type}, 'drop' (connection closed),
// 'cut' (the answer broken off after its first byte, which the browser cannot retry by itself) or 'hang'.
async function startFakeServer({ pc = 'Studio PC', items = [] } = {}) {
  const token = 'Tk7pQ2mZx9Wc';
  const fake = {
    pc, items, listFails: false, listHangs: false, listRequests: 0,
    access: { code: '', mode: 'share', state: 'allowed' }, accessRequests: 0,
    chunks: [], openByUpload: new Map(), maxOpenByUpload: new Map(),
    // The bytes taken of each upload, as the computer counts them: a chunk answered OK.
    held: new Map(),
    answer: () => OK,
  };
  const sockets = new Set();
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const rest = url.pathname.slice(token.length + 2);
    if (req.method === 'GET' && url.pathname === `/${token}/`) {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(PAGE.split('__PC__').join(escapeHtml(fake.pc)));
    } else if (rest === 'api/access') {
      fake.accessRequests++;
      res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store' });
      res.end(JSON.stringify(fake.access));
    } else if (rest === 'api/list') {
      fake.listRequests++;
      if (fake.access.state !== 'allowed') {
        res.writeHead(403, { 'Content-Type': 'text/plain' });
        res.end('not allowed');
        return;
      }
      fake.touchPoints = req.headers['x-touch-points'];
      if (fake.listHangs) return;
      if (fake.listFails) {
        res.writeHead(500, { 'Content-Type': 'text/plain' });
        res.end('down');
      } else {
        res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8', 'Cache-Control': 'no-store' });
        res.end(JSON.stringify({ items: fake.items, pc: fake.pc, texts: fake.texts }));
      }
    } else if (rest.startsWith('f/')) {
      const item = fake.items.find((it) => String(it.id) === rest.split('/')[1]);
      res.writeHead(item ? 200 : 404, { 'Content-Type': 'application/octet-stream' });
      res.end(item ? `bytes of ${item.name}` : 'not found');
    } else if (rest === 'api/upload') {
      const held = fake.held.get(url.searchParams.get('u'));
      res.writeHead(held ? 200 : 404, { 'Content-Type': 'application/json; charset=utf-8' });
      res.end(held ? JSON.stringify({ done: heldBytes(held.ranges) >= held.t, got: heldBytes(held.ranges), ranges: held.ranges, t: held.t }) : 'not found');
    } else if (rest === 'up' && req.method === 'POST') {
      receiveChunk(fake, url, req, res);
    } else {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
    }
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  fake.url = `http://127.0.0.1:${server.address().port}/${token}/`;
  fake.close = () => {
    for (const socket of sockets) socket.destroy();
    return new Promise((resolve) => server.close(resolve));
  };
  return fake;
}

function heldBytes(ranges) {
  return ranges.reduce((sum, [first, end]) => sum + end - first, 0);
}

// Counts the chunk's bytes as held; true once the upload holds every byte.
function holdChunk(fake, chunk) {
  const held = fake.held.get(chunk.u) ?? { t: chunk.t, ranges: [] };
  const merged = [];
  for (const [first, end] of [...held.ranges, [chunk.o, chunk.o + chunk.body.length]].sort((a, b) => a[0] - b[0])) {
    const last = merged[merged.length - 1];
    if (last && first <= last[1]) last[1] = Math.max(last[1], end);
    else merged.push([first, end]);
  }
  held.ranges = merged;
  fake.held.set(chunk.u, held);
  return heldBytes(merged) >= held.t;
}

function receiveChunk(fake, url, req, res) {
  const u = url.searchParams.get('u');
  const open = (fake.openByUpload.get(u) ?? 0) + 1;
  fake.openByUpload.set(u, open);
  fake.maxOpenByUpload.set(u, Math.max(open, fake.maxOpenByUpload.get(u) ?? 0));
  res.on('close', () => fake.openByUpload.set(u, fake.openByUpload.get(u) - 1));
  const parts = [];
  req.on('data', (part) => parts.push(part));
  req.on('end', async () => {
    const chunk = {
      u, o: Number(url.searchParams.get('o')), t: Number(url.searchParams.get('t')),
      m: Number(url.searchParams.get('m')), c: url.searchParams.get('c'), name: decodeURIComponent(req.headers['x-name'] ?? ''), body: Buffer.concat(parts),
    };
    chunk.attempt = fake.chunks.filter((c) => c.u === u && c.o === chunk.o).length + 1;
    fake.chunks.push(chunk);
    const answer = await fake.answer(chunk);
    if (answer === 'hang') return;
    if (answer === 'drop') { req.socket.destroy(); return; }
    if (answer === 'cut') {
      res.writeHead(200, { 'Content-Length': '100' });
      res.write('{', () => req.socket.destroy());
      return;
    }
    chunk.answered = true;
    const body = answer === OK && holdChunk(fake, chunk) ? '{"done":true,"ok":true}' : answer.body;
    res.writeHead(answer.status, { 'Content-Type': answer.type ?? 'text/plain' });
    res.end(body);
  });
}

async function openPhone(url, { locale = 'en-US', timezoneId = 'Europe/London', clock = false, init } = {}) {
  const context = await browser.newContext({ ...devices['Pixel 7'], locale, timezoneId });
  const page = await context.newPage();
  if (init) await page.addInitScript(...(Array.isArray(init) ? init : [init]));
  if (clock) {
    // Time stands still from the start; the test moves it on.
    await page.clock.install({ time: 1e12 });
    await page.clock.pauseAt(1e12 + 1000);
  }
  await page.goto(url);
  return { context, page };
}

// Moves the page's clock on, a step at a time, until `check` holds.
function runClockUntil(page, check, what, stepMs = 10000) {
  return until(async () => (await check()) || (await page.clock.runFor(stepMs), false), what);
}

// Read with the document's own query: Playwright's $$eval gave a row moved within the list in
// its old place now and then.
function rowTexts(page, area) {
  return page.evaluate((area) => Array.from(document.querySelectorAll(`#${area} .row`), (row) => ({
    badge: row.querySelector('.badge').textContent,
    name: row.querySelector('.name').textContent,
    meta: row.querySelector('.meta').textContent,
    state: row.classList.contains('ok') ? 'ok' : row.classList.contains('fail') ? 'fail' : '',
    link: row.querySelector('a')?.textContent,
  })), area);
}

async function settledRows(page, count) {
  const rows = await until(async () => {
    const now = await rowTexts(page, 'sending');
    return now.length === count && now.every((row) => row.state) && now;
  }, `${count} finished upload rows`);
  assert.equal(await page.locator('#sending .bar').count(), 0, 'finished rows have no progress bar');
  return rows;
}

const SHARED = [
  { dir: false, id: 3, name: 'báo cáo.pdf', size: 1536 },
  { dir: true, id: 7, name: 'Ảnh.zip', size: 0 },
  { dir: true, id: 8, name: 'Nhạc.zip', size: 5 * MiB + 200 * 1024 },
  { dir: false, id: 12, name: 'notes', size: 1023 },
  { dir: false, id: 13, name: 'backup.tar.zst', size: 1024 },
  { dir: false, id: 14, name: 'phim.mkv', size: Math.round(1.2 * 1024 ** 3) },
  { dir: false, id: 15, name: 'disk image', size: 2 * 1024 ** 5 },
];

test('texts, sizes and badges in both languages, chosen from the browser\'s languages', async () => {
  const fake = await startFakeServer({ items: SHARED });
  const empty = fixtures.file('trống.txt', Buffer.alloc(0));
  const vi = {
    headings: ['Gửi lên máy tính', 'Tải về điện thoại', 'Gửi văn bản'], button: 'Chọn file gửi lên máy tính', from: 'từ Studio PC',
    list: [
      { badge: 'PDF', name: 'báo cáo.pdf', meta: '1,5 KB', state: '', link: 'Tải' },
      { badge: 'ZIP', name: 'Ảnh.zip', meta: 'Thư mục · ', state: '', link: 'Tải' },
      { badge: 'ZIP', name: 'Nhạc.zip', meta: 'Thư mục · 5,2 MB', state: '', link: 'Tải' },
      { badge: 'FILE', name: 'notes', meta: '1023 B', state: '', link: 'Tải' },
      { badge: 'ZST', name: 'backup.tar.zst', meta: '1,0 KB', state: '', link: 'Tải' },
      { badge: 'MKV', name: 'phim.mkv', meta: '1,2 GB', state: '', link: 'Tải' },
      { badge: 'FILE', name: 'disk image', meta: '2048 TB', state: '', link: 'Tải' },
    ],
    sent: [{ badge: 'TXT', name: 'trống.txt', meta: '0 B · Đã gửi xong', state: 'ok', link: undefined }],
  };
  const en = {
    headings: ['Send to computer', 'Download to phone', 'Send text'], button: 'Choose files to send', from: 'from Studio PC',
    list: [
      { badge: 'PDF', name: 'báo cáo.pdf', meta: '1.5 KB', state: '', link: 'Get' },
      { badge: 'ZIP', name: 'Ảnh.zip', meta: 'Folder · ', state: '', link: 'Get' },
      { badge: 'ZIP', name: 'Nhạc.zip', meta: 'Folder · 5.2 MB', state: '', link: 'Get' },
      { badge: 'FILE', name: 'notes', meta: '1023 B', state: '', link: 'Get' },
      { badge: 'ZST', name: 'backup.tar.zst', meta: '1.0 KB', state: '', link: 'Get' },
      { badge: 'MKV', name: 'phim.mkv', meta: '1.2 GB', state: '', link: 'Get' },
      { badge: 'FILE', name: 'disk image', meta: '2048 TB', state: '', link: 'Get' },
    ],
    sent: [{ badge: 'TXT', name: 'trống.txt', meta: '0 B · Sent', state: 'ok', link: undefined }],
  };
  const cases = [
    { locale: 'vi-VN', timezoneId: 'Europe/Paris', lang: 'vi', want: vi },
    { locale: 'VI', timezoneId: 'America/New_York', lang: 'vi', want: vi },
    // The phone's languages decide, not where it is.
    { locale: 'en-US', timezoneId: 'Asia/Ho_Chi_Minh', lang: 'en', want: en },
    { locale: 'fr-FR', timezoneId: 'Asia/Saigon', lang: 'en', want: en },
    { locale: 'en-GB', timezoneId: 'Asia/Bangkok', lang: 'en', want: en },
    { locale: 'de-DE', timezoneId: 'Europe/Berlin', lang: 'en', want: en },
    // The first language the page speaks, in the phone's order.
    { locale: 'fr-FR', timezoneId: 'Europe/Paris', languages: ['fr-FR', 'vi-VN', 'en-US'], lang: 'vi', want: vi },
    { locale: 'de-DE', timezoneId: 'Europe/Berlin', languages: ['de-DE', 'en-GB', 'vi'], lang: 'en', want: en },
  ];
  const shots = screenshotFolder();
  try {
    for (const { locale, timezoneId, languages, lang, want } of cases) {
      const where = `${languages ?? locale} in ${timezoneId}`;
      const init = languages && ((list) => Object.defineProperty(navigator, 'languages', { get: () => list }));
      const { context, page } = await openPhone(fake.url, { locale, timezoneId, init: init && [init, languages] });
      try {
        await page.waitForSelector('#list .row');
        assert.equal(await page.getAttribute('html', 'lang'), lang, where);
        assert.equal(await page.title(), 'Dropvane · Studio PC');
        assert.deepEqual(await page.$$eval('h2:not([hidden])', (hs) => hs.map((h) => h.textContent)), want.headings, where);
        assert.equal(await page.textContent('label[for=f]'), want.button, where);
        assert.equal(await page.textContent('.sub'), want.from, where);
        assert.deepEqual(await rowTexts(page, 'list'), want.list, where);
        assert.equal(await page.getAttribute('#list .row a', 'aria-label'), `${want.list[0].link} báo cáo.pdf`,
          'a download link names its file');
        await chooseFiles(page, PICK, [empty]);
        assert.deepEqual(await settledRows(page, 1), want.sent, where);
        await page.screenshot({ path: join(shots, `phone-${lang}-${locale}.png`), fullPage: true });
      } finally {
        await context.close();
      }
    }
    // The empty file went as one request with offset 0, total 0 and no body.
    assert.deepEqual(fake.chunks.map(({ o, t, body }) => [o, t, body.length]), cases.map(() => [0, 0, 0]));
  } finally {
    await fake.close();
  }
});

test('a phone waits with its code until the computer lets it in, in both languages; a receive-only link shows no list', async () => {
  const fake = await startFakeServer({ pc: 'Studio <PC>', items: SHARED });
  const cases = [
    { locale: 'vi-VN', wait: 'Đang chờ Studio <PC> cho phép điện thoại này', code: 'Mã: 4071',
      refused: 'Máy tính đã từ chối điện thoại này.', receive: 'Liên kết này chỉ để gửi file và văn bản tới máy tính.' },
    { locale: 'en-US', wait: 'Waiting for Studio <PC> to allow this phone', code: 'Code: 4071',
      refused: 'The computer refused this phone.', receive: 'This link only sends files and texts to the computer.' },
  ];
  const shots = screenshotFolder();
  try {
    for (const { locale, wait, code, refused, receive } of cases) {
      fake.access = { code: '4071', mode: 'share', state: 'waiting' };
      const { context, page } = await openPhone(fake.url, { locale });
      try {
        await until(async () => (await page.textContent('#gatemsg')) === wait, `the wait in ${locale}`);
        assert.equal((await page.textContent('#gatecode')).replace(/\s+/g, ' ').trim(), code);
        assert.equal(await page.isVisible('#app'), false, 'nothing else shows while the phone waits');
        assert.equal(await page.getAttribute('#gate', 'role'), 'status');
        await page.screenshot({ path: join(shots, `phone-wait-${locale}.png`), fullPage: true });
        // The page asks again while it waits, and goes on once the computer lets it in.
        const asked = fake.accessRequests;
        await until(() => fake.accessRequests > asked, 'the wait asking again');
        fake.access = { code: '', mode: 'share', state: 'allowed' };
        await page.waitForSelector('#list .row');
        assert.equal(await page.isVisible('#gate'), false);
        assert.equal(await page.isVisible('#recvonly'), false);

        // Forgotten on the computer: the next list answers 403 and the page is back at the door.
        fake.access = { code: '5512', mode: 'share', state: 'waiting' };
        await until(async () => (await page.textContent('#code')) === '5512', 'the door again after a 403');
        assert.equal(await page.isVisible('#app'), false);
        fake.access = { code: '', mode: 'share', state: 'refused' };
        await until(async () => (await page.textContent('#gatemsg')) === refused, `the refusal in ${locale}`);
        assert.equal(await page.isVisible('#gatecode'), false, 'a refused phone is told nothing more');
        // A refused phone stops asking.
        const afterRefusal = fake.accessRequests;
        fake.access = { code: '', mode: 'receive', state: 'allowed' };
        await page.reload();
        await until(async () => (await page.textContent('#recvonly')) === receive && page.isVisible('#recvonly'),
          `the receive-only note in ${locale}`);
        assert.equal(await page.isVisible('#shared'), false, 'a receive-only link shows no list');
        assert.equal(await page.isVisible(PICK), true, 'files can still be sent');
        assert.equal(fake.accessRequests, afterRefusal + 1, 'the refused page asked no more until reloaded');
      } finally {
        await context.close();
      }
    }
  } finally {
    await fake.close();
  }
});

test('texts from the computer come under a heading of their own, only while there are any', async () => {
  const fake = await startFakeServer({ items: SHARED.slice(0, 1) });
  const { context, page } = await openPhone(fake.url);
  const headings = () => page.$$eval('h2:not([hidden])', (hs) => hs.map((h) => h.textContent));
  try {
    await page.waitForSelector('#list .row');
    assert.deepEqual(await headings(), ['Send to computer', 'Download to phone', 'Send text']);
    fake.texts = [{ id: 4, text: 'Wi-Fi: hunter2', url: null }];
    await page.click('#lVi');
    await page.waitForSelector('#texts .trow');
    assert.deepEqual(await headings(), ['Gửi lên máy tính', 'Tải về điện thoại', 'Văn bản từ máy tính', 'Gửi văn bản']);
    assert.equal(await page.$eval('#texts', (el) => document.getElementById(el.getAttribute('aria-labelledby')).textContent),
      'Văn bản từ máy tính', 'the texts are a region named by their heading');
    fake.texts = [];
    await page.click('#lEn');
    await until(async () => (await headings()).length === 3, 'the heading gone with the texts');
  } finally {
    await context.close();
    await fake.close();
  }
});

test('the VI/EN switch changes every text at once and is kept on the phone', async () => {
  const fake = await startFakeServer({ items: SHARED.slice(0, 1) });
  const { context, page } = await openPhone(fake.url, { locale: 'vi-VN' });
  try {
    await page.waitForSelector('#list .row');
    const looks = () => page.evaluate(() => ({
      lang: document.documentElement.lang,
      pressed: [...document.querySelectorAll('.langs button')].map((b) => b.getAttribute('aria-pressed')),
      heading: document.querySelector('h2').textContent,
      placeholder: document.querySelector('#tx').placeholder,
      link: document.querySelector('#list .row a').textContent,
      meta: document.querySelector('#list .row .meta').textContent,
    }));
    assert.deepEqual(await looks(), { lang: 'vi', pressed: ['true', 'false'], heading: 'Gửi lên máy tính',
      placeholder: 'Dán liên kết, mật khẩu Wi-Fi, địa chỉ…', link: 'Tải', meta: '1,5 KB' });
    await page.click('#lEn');
    const english = { lang: 'en', pressed: ['false', 'true'], heading: 'Send to computer',
      placeholder: 'Paste a link, a Wi-Fi password, an address…', link: 'Get', meta: '1.5 KB' };
    // The list is drawn again by the poll the switch makes.
    await page.waitForFunction(() => document.querySelector('#list .row a')?.textContent === 'Get');
    assert.deepEqual(await looks(), english);
    await page.reload();
    await page.waitForSelector('#list .row a');
    assert.deepEqual(await looks(), english, 'the choice outlives a reload');
  } finally {
    await context.close();
    await fake.close();
  }
});

test('the list request tells how many touches the screen takes, which tells an iPad from a Mac', async () => {
  const fake = await startFakeServer({ items: SHARED });
  try {
    for (const points of [5, 0]) {
      const init = `Object.defineProperty(Navigator.prototype, 'maxTouchPoints', { get: () => ${points} })`;
      const { context, page } = await openPhone(fake.url, { init });
      try {
        await page.waitForSelector('#list .row');
        assert.equal(fake.touchPoints, String(points));
      } finally {
        await context.close();
      }
    }
  } finally {
    await fake.close();
  }
});

test('download links carry the id, the encoded name and the download name', async () => {
  const fake = await startFakeServer({ items: SHARED });
  const { context, page } = await openPhone(fake.url);
  try {
    await page.waitForSelector('#list .row');
    const links = await page.$$eval('#list a', (as) => as.map((a) => [a.getAttribute('href'), a.download]));
    assert.deepEqual(links, [
      ['f/3/b%C3%A1o%20c%C3%A1o.pdf', 'báo cáo.pdf'],
      ['f/7/%E1%BA%A2nh.zip', 'Ảnh.zip'],
      ['f/8/Nh%E1%BA%A1c.zip', 'Nhạc.zip'],
      ['f/12/notes', 'notes'],
      ['f/13/backup.tar.zst', 'backup.tar.zst'],
      ['f/14/phim.mkv', 'phim.mkv'],
      ['f/15/disk%20image', 'disk image'],
    ]);
    const download = page.waitForEvent('download');
    await page.tap('#list .row:first-child a');
    const file = await (await download).path();
    assert.equal(readFileSync(file, 'utf8'), 'bytes of báo cáo.pdf');
  } finally {
    await context.close();
    await fake.close();
  }
});

// Bytes the page has read into memory and not yet seen answered, the most at any moment.
function watchBytesHeld() {
  window.bytesHeldMost = 0;
  let held = 0;
  const slice = Blob.prototype.slice;
  File.prototype.slice = function (start, end, type) {
    const piece = slice.call(this, start, end, type);
    held += piece.size;
    window.bytesHeldMost = Math.max(window.bytesHeldMost, held);
    return piece;
  };
  const send = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.send = function (body) {
    // Done (readyState 4) comes before the load event, on which the page reads the next chunk.
    if (body instanceof Blob) this.addEventListener('readystatechange', () => { if (this.readyState === 4) held -= body.size; });
    return send.call(this, body);
  };
}

test('files go in 16 MiB chunks, 6 requests and 4 chunks\' bytes in flight across the whole queue, the oldest file first, each with its date', async () => {
  const sizes = [
    { name: 'IMG_0001.JPG', size: 1000, chunks: [[0, 1000]] },
    { name: 'IMG_0002.JPG', size: 2000, chunks: [[0, 2000]] },
    { name: 'IMG_0003.JPG', size: 3000, chunks: [[0, 3000]] },
    { name: 'rỗng.txt', size: 0, chunks: [[0, 0]] },
    { name: 'exact.bin', size: CHUNK, chunks: [[0, CHUNK]] },
    { name: 'ảnh một byte.jpeg', size: CHUNK + 1, chunks: [[0, CHUNK], [CHUNK, 1]] },
    {
      name: 'five chunks.mp4', size: 4 * CHUNK + 1,
      chunks: [[0, CHUNK], [CHUNK, CHUNK], [2 * CHUNK, CHUNK], [3 * CHUNK, CHUNK], [4 * CHUNK, 1]],
    },
  ];
  const files = sizes.map((entry, index) => ({ ...entry, bytes: randomBytes(entry.size), modified: Date.UTC(2024, 4, 1, 8, index) }));
  const totalChunks = files.reduce((sum, file) => sum + file.chunks.length, 0);
  const fake = await startFakeServer();
  // Answers only once as many chunks wait as a correct page keeps in flight: six requests, or
  // three whole chunks (a fourth is read ahead), so the highest count of open requests shows
  // the page's parallelism exactly. Only a page that keeps fewer in flight meets the time
  // limit, which turns its hang into a failed count.
  const waiting = [];
  let answered = 0, open = 0, maxOpen = 0, bytesWaiting = 0;
  fake.answer = (chunk) => new Promise((resolve) => {
    maxOpen = Math.max(maxOpen, ++open);
    bytesWaiting += chunk.body.length;
    waiting.push(resolve);
    const release = () => {
      answered += waiting.length;
      open -= waiting.length;
      bytesWaiting = 0;
      waiting.splice(0).forEach((resolveOne) => resolveOne(OK));
    };
    if (waiting.length >= Math.min(6, totalChunks - answered) || bytesWaiting >= 3 * CHUNK) release();
    else setTimeout(release, 30000);
  });
  const { context, page } = await openPhone(fake.url, { init: watchBytesHeld });
  try {
    const paths = files.map((file) => {
      const path = fixtures.file(file.name, file.bytes);
      utimesSync(path, new Date(file.modified), new Date(file.modified));
      return path;
    });
    await chooseFiles(page, PICK, paths);
    const rows = await settledRows(page, files.length);
    assert.deepEqual(rows.map((row) => [row.name, row.state]), files.map((f) => [f.name, 'ok']),
      'the rows in the order chosen, all sent');
    assert.equal(maxOpen, 6, 'requests in flight');
    const mostHeld = await page.evaluate(() => window.bytesHeldMost);
    assert.ok(mostHeld > 3 * CHUNK && mostHeld <= 4 * CHUNK, `bytes held at most: ${mostHeld}`);

    assert.equal(new Set(fake.chunks.map((chunk) => chunk.u)).size, files.length, 'one upload id per file');
    const expectedOrder = [];
    files.forEach((file) => {
      const id = fake.chunks.find((chunk) => chunk.name === file.name).u;
      const chunks = fake.chunks.filter((chunk) => chunk.u === id);
      assert.match(id, /^[a-km-np-z2-9]{12}$/);
      assert.deepEqual(chunks.map((chunk) => [chunk.o, chunk.body.length]).sort((a, b) => a[0] - b[0]), file.chunks, file.name);
      assert.ok(chunks.every((chunk) => chunk.t === file.size && chunk.name === file.name && chunk.m === file.modified), file.name);
      const joined = Buffer.concat(chunks.sort((a, b) => a.o - b.o).map((chunk) => chunk.body));
      assert.ok(joined.equals(file.bytes), `${file.name}: bytes`);
      file.chunks.forEach(([offset]) => expectedOrder.push(`${id}@${offset}`));
    });
    // Six at a time, taken in the order of the files and their offsets: each chunk arrives
    // among the six around its place.
    fake.chunks.forEach((chunk, arrival) => {
      const place = expectedOrder.indexOf(`${chunk.u}@${chunk.o}`);
      assert.ok(Math.abs(place - arrival) < 6, `chunk ${place} arrived ${arrival}th`);
    });
  } finally {
    await context.close();
    await fake.close();
  }
});

test('each chunk carries the CRC-32 of its bytes, taken on a worker, in the page without one, or after one fails', async () => {
  const sizes = [0, 1, 7, 8, 9, 4099, CHUNK + 13];
  const workers = {
    // Counts the workers the page starts and the chunks it hands them.
    'a worker': () => {
      const Real = window.Worker;
      window.workerMessages = 0;
      window.Worker = function (url) {
        const worker = new Real(url);
        const post = worker.postMessage.bind(worker);
        worker.postMessage = (...args) => { window.workerMessages++; return post(...args); };
        return worker;
      };
    },
    'no worker': () => { delete window.Worker; },
    // A worker that fails once it has the first chunk's bytes.
    'a failing worker': () => {
      const Real = window.Worker;
      window.Worker = function () { return new Real(URL.createObjectURL(new Blob(['onmessage = () => { throw new Error("refused"); };']))); };
    },
  };
  const fake = await startFakeServer();
  try {
    for (const [what, init] of Object.entries(workers)) {
      fake.chunks = [];
      const { context, page } = await openPhone(fake.url, { init });
      try {
        const files = sizes.map((size) => ({ name: `${what} ${size}.bin`, bytes: randomBytes(size) }));
        await chooseFiles(page, PICK, files.map((file) => fixtures.file(file.name, file.bytes)));
        await settledRows(page, files.length);
        assert.equal(fake.chunks.length, sizes.length + 1, what);
        for (const chunk of fake.chunks) assert.equal(chunk.c, String(crc32(chunk.body)), `${what}: ${chunk.name} at ${chunk.o}`);
        for (const file of files) {
          const sent = Buffer.concat(fake.chunks.filter((c) => c.name === file.name).sort((a, b) => a.o - b.o).map((c) => c.body));
          assert.ok(sent.equals(file.bytes), `${what}: ${file.name}`);
        }
        if (what === 'a worker') assert.equal(await page.evaluate(() => window.workerMessages), sizes.length + 1, 'every chunk to the worker');
      } finally {
        await context.close();
      }
    }
  } finally {
    await fake.close();
  }
});

// Logs every request the page sends and when it ends, in the page's own (controlled) time.
function logRequests() {
  window.requestLog = [];
  const send = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.send = function (body) {
    const entry = { sent: Date.now(), ended: null };
    window.requestLog.push(entry);
    this.addEventListener('loadend', () => { entry.ended = Date.now(); });
    return send.call(this, body);
  };
}

test('a failing chunk is retried 5 times with growing waits, then the file shows the error', async () => {
  const body = randomBytes(300 * 1024);
  const failWith = (answer, times = Infinity) => (chunk) => (chunk.attempt <= times ? answer : OK);
  const cases = [
    { what: 'fails twice, then goes through', answer: failWith({ status: 500, body: 'write_error: disk full' }, 2),
      attempts: 3, meta: '300 KB · Sent', state: 'ok' },
    { what: 'server text', answer: failWith({ status: 400, body: 'bad params' }),
      attempts: 6, meta: 'Error: bad params', state: 'fail' },
    { what: 'empty answer', answer: failWith({ status: 503, body: '' }),
      attempts: 6, meta: 'Error: HTTP 503', state: 'fail' },
    // A replaced link: no retry can help.
    { what: 'expired link page', answer: failWith({ status: 404, body: '<!DOCTYPE html><h2>expired</h2>', type: 'text/html' }),
      attempts: 1, meta: 'Error: This link has ended. Scan the new code on the computer.', state: 'fail' },
  ];
  const fake = await startFakeServer();
  try {
    for (const { what, answer, attempts, meta, state } of cases) {
      fake.chunks = [];
      fake.answer = answer;
      const { context, page } = await openPhone(fake.url, { clock: true, init: logRequests });
      try {
        await chooseFiles(page, PICK, [fixtures.file('clip.mov', body)]);
        const log = () => page.evaluate(() => window.requestLog);
        let sawRetrying = false;
        for (;;) {
          // Let time run only while no request is under way.
          const entries = await until(async () => {
            const now = await log();
            return now.length && now.every((entry) => entry.ended !== null) && now;
          }, `${what}: request`);
          const [row] = await rowTexts(page, 'sending');
          if (row.state) break;
          sawRetrying ||= row.meta === 'Retrying…';
          await page.clock.runFor(10000);
          await until(async () => (await log()).length > entries.length || (await rowTexts(page, 'sending'))[0].state,
            `${what}: next attempt`);
        }
        const entries = await log();
        assert.equal(entries.length, attempts, what);
        assert.equal(sawRetrying, attempts > 1, `${what}: the row says it retries`);
        const waits = entries.slice(1).map((entry, i) => entry.sent - entries[i].ended);
        assert.deepEqual(waits, [1500, 3000, 4500, 6000, 7500].slice(0, attempts - 1), `${what}: waits`);
        assert.deepEqual(await rowTexts(page, 'sending'), [{ badge: 'MOV', name: 'clip.mov', meta, state, link: undefined }], what);
        if (state === 'ok') assert.ok(fake.chunks.at(-1).body.equals(body), `${what}: bytes`);
      } finally {
        await context.close();
      }
    }
  } finally {
    await fake.close();
  }
});

test('a chunk cut off or left without an answer waits for the computer, however long, then goes again', async () => {
  const body = randomBytes(300 * 1024);
  const cases = [
    { what: 'cut off while the computer is out of reach', answer: (c) => (c.attempt === 1 ? 'cut' : OK), listDown: true, attempts: 2,
      locale: 'vi-VN', waiting: 'Đang chờ kết nối lại với máy tính…', sent: '300 KB · Đã gửi xong' },
    { what: 'cut off more often than the retries allow', answer: (c) => (c.attempt <= 7 ? 'cut' : OK), attempts: 8 },
    // The next poll may come in the same moment as the time-out, so the wait can be too short to see.
    { what: 'no answer within the time-out', answer: (c) => (c.attempt === 1 ? 'hang' : OK), hangs: true, attempts: 2 },
  ];
  const fake = await startFakeServer();
  try {
    for (const { what, answer, listDown, hangs, attempts, locale = 'en-US', waiting = 'Waiting for the computer…',
      sent = '300 KB · Sent' } of cases) {
      fake.chunks = [];
      fake.answer = answer;
      fake.listFails = false;
      const { context, page } = await openPhone(fake.url, { locale, clock: true, init: logRequests });
      const dialogs = [];
      page.on('dialog', (dialog) => { dialogs.push(dialog.type()); dialog.dismiss(); });
      const meta = async () => (await rowTexts(page, 'sending'))[0];
      try {
        await page.waitForSelector('#list .muted:not([data-k])');
        await chooseFiles(page, PICK, [fixtures.file('clip.mov', body)]);
        await until(() => fake.chunks.length === 1, `${what}: the first chunk`);
        if (listDown) fake.listFails = true;
        if (hangs) {
          await page.clock.runFor(600000);
          await until(async () => (await page.evaluate(() => window.requestLog))[0].ended !== null, `${what}: time-out`);
        }
        const seen = new Set();
        if (listDown) {
          await runClockUntil(page, async () => (await meta()).meta === waiting, `${what}: waiting`, 1000);
          for (let second = 0; second < 30; second++) {
            await page.clock.runFor(1000);
            seen.add((await meta()).meta);
          }
          assert.equal(fake.chunks.length, 1, `${what}: nothing sent while the list is lost`);
          await page.close({ runBeforeUnload: true });
          await until(() => dialogs.length === 1, `${what}: the leave confirmation`);
          fake.listFails = false;
        }
        await runClockUntil(page, async () => {
          const row = await meta();
          seen.add(row.meta);
          return row.state;
        }, `${what}: the upload`, 1000);
        assert.deepEqual(await rowTexts(page, 'sending'),
          [{ badge: 'MOV', name: 'clip.mov', meta: sent, state: 'ok', link: undefined }], what);
        assert.equal(fake.chunks.length, attempts, what);
        if (!hangs) assert.ok(seen.has(waiting), `${what}: the row says it waits`);
        assert.ok(![...seen].some((text) => /Retrying|thử lại/.test(text)), `${what}: no retry is counted`);
        assert.ok(fake.chunks.at(-1).body.equals(body), `${what}: bytes`);
      } finally {
        await context.close();
      }
    }
  } finally {
    await fake.close();
  }
});

test('progress shows the bytes sent, the size and the speed, and the bar follows', async () => {
  const fake = await startFakeServer();
  // The first chunk waits for the test; the second fails once, so it counts 0 while it waits to retry.
  let releaseFirst;
  const firstHeld = new Promise((resolve) => { releaseFirst = resolve; });
  fake.answer = async (chunk) => {
    if (chunk.o === 0) { await firstHeld; return OK; }
    return chunk.attempt === 1 ? { status: 500, body: 'busy' } : OK;
  };
  const { context, page } = await openPhone(fake.url, { locale: 'vi-VN', clock: true });
  // The share of the bar drawn: the fill is moved in from the left.
  const bar = () => page.$eval('#sending .bar > i', (fill) => `${100 + Number(/^translateX\((-?[\d.]+)%\)$/.exec(fill.style.transform)[1])}%`);
  try {
    await chooseFiles(page, PICK, [fixtures.file('phim.mkv', randomBytes(20 * MiB))]);
    await until(() => fake.chunks.some((c) => c.o === 0) && fake.chunks.some((c) => c.o === CHUNK && c.answered),
      'the first chunk held and the second failed');
    await page.clock.runFor(1400);
    releaseFirst();
    await until(async () => (await rowTexts(page, 'sending'))[0].meta === '16 MB / 20 MB · 11 MB/s', 'progress text');
    assert.equal(await bar(), '80%');
    await runClockUntil(page, async () => (await rowTexts(page, 'sending'))[0].state, 'the retried chunk', 500);
    assert.deepEqual((await settledRows(page, 1)).map((row) => row.meta), ['20 MB · Đã gửi xong']);
  } finally {
    await context.close();
    await fake.close();
  }
});

test('the bar and the speed follow the chunks the computer confirmed, not progress events, bytes held before a resume or an outage', async () => {
  const size = 2 * CHUNK + 8 * MiB;  // chunks of 16, 16 and 8 MiB
  const bytes = randomBytes(size);
  const fake = await startFakeServer();
  // Each chunk's answer waits until the test gives it: `give(offset, attempt)` answers OK, or
  // whatever it is handed.
  const answers = new Map();
  const answerFor = (offset, attempt) => {
    const key = `${offset}/${attempt}`;
    if (!answers.has(key)) {
      let resolve;
      answers.set(key, { promise: new Promise((r) => { resolve = r; }), resolve: (answer) => resolve(answer) });
    }
    return answers.get(key);
  };
  const give = (offset, attempt = 1, answer = OK) => answerFor(offset, attempt).resolve(answer);
  fake.answer = (chunk) => answerFor(chunk.o, chunk.attempt).promise;
  const arrived = (offset, attempt = 1) => until(() => fake.chunks.some((c) => c.o === offset && c.attempt === attempt),
    `chunk ${offset / MiB} MiB, attempt ${attempt}`);
  const modified = Date.UTC(2024, 4, 1);
  const path = fixtures.file('phim.mkv', bytes);
  utimesSync(path, new Date(modified), new Date(modified));
  const bar = (page) => page.$eval('#sending .bar > i', (fill) => `${100 + Number(/^translateX\((-?[\d.]+)%\)$/.exec(fill.style.transform)[1])}%`);
  const row = async (page, meta) => {
    await until(async () => (await rowTexts(page, 'sending'))[0].meta === meta, meta);
    return bar(page);
  };
  const open = async (init) => {
    answers.clear();
    fake.chunks = [];
    const phone = await openPhone(fake.url, { clock: true, init });
    await chooseFiles(phone.page, PICK, [path]);
    return phone;
  };

  // Progress events say every byte went; the computer confirmed two chunks of three in 2 s.
  let { context, page } = await open();
  try {
    await Promise.all([arrived(0), arrived(CHUNK), arrived(2 * CHUNK)]);
    await page.clock.runFor(2000);
    give(CHUNK);
    give(2 * CHUNK);
    assert.equal(await row(page, '24 MB / 40 MB · 12 MB/s'), '60%', 'two chunks confirmed');
    give(0);
    await settledRows(page, 1);
  } finally {
    await context.close();
  }

  // The computer held the first chunk from an earlier page: it counts in the bar, not the speed.
  fake.held = new Map([['resum3d12345', { ranges: [[0, CHUNK]], t: size }]]);
  ({ context, page } = await open([(entry) => localStorage.setItem('dropvane.uploads', JSON.stringify([entry])),
    { id: 'resum3d12345', name: 'phim.mkv', size, modified }]));
  try {
    await Promise.all([arrived(CHUNK), arrived(2 * CHUNK)]);
    await page.clock.runFor(2000);
    give(2 * CHUNK);
    assert.equal(await row(page, '24 MB / 40 MB · 4.0 MB/s'), '60%', 'after a resume');
    assert.ok(fake.chunks.every((chunk) => chunk.o !== 0), 'the held chunk is not sent');
    give(CHUNK);
    await settledRows(page, 1);
  } finally {
    await context.close();
    fake.held = new Map();
  }

  // A chunk in 2 s, a minute without the computer, then a chunk in 2 s: the speed is the last one's.
  ({ context, page } = await open());
  try {
    await Promise.all([arrived(0), arrived(CHUNK), arrived(2 * CHUNK)]);
    await page.clock.runFor(2000);
    give(0);
    assert.equal(await row(page, '16 MB / 40 MB · 8.0 MB/s'), '40%', 'before the outage');
    fake.listFails = true;
    give(CHUNK, 1, 'drop');
    await runClockUntil(page, async () => (await rowTexts(page, 'sending'))[0].meta === 'Waiting for the computer…', 'the outage', 1000);
    await page.clock.runFor(60000);
    fake.listFails = false;
    // The next list poll finds the computer; the chunk goes again while the clock stands still.
    await page.clock.runFor(3000);
    await arrived(CHUNK, 2);
    await page.clock.runFor(2000);
    give(CHUNK, 2);
    assert.equal(await row(page, '32 MB / 40 MB · 8.0 MB/s'), '80%', 'after the outage');
    // The last chunk's first answer was given up on within the outage; it went again.
    give(2 * CHUNK, 1);
    give(2 * CHUNK, 2);
    await settledRows(page, 1);
  } finally {
    await context.close();
    await fake.close();
  }
});

test('a file the computer has not said it stored is asked about, its missing chunks sent again, and only then "Sent"', async () => {
  const fake = await startFakeServer();
  const size = 3 * CHUNK + 1;
  const content = randomBytes(size);
  // The last chunk comes to a computer that, started again meanwhile, holds the first chunk
  // alone; the second chunk sent again is held until the test has looked at the row.
  let releaseResent;
  const resentHeld = new Promise((resolve) => { releaseResent = resolve; });
  fake.answer = async (chunk) => {
    if (chunk.o === 3 * CHUNK && chunk.attempt === 1) {
      await until(() => fake.chunks.filter((c) => c.answered).length === 3, 'the first three answered');
      fake.held.set(chunk.u, { t: size, ranges: [[0, CHUNK]] });
    }
    if (chunk.o === 2 * CHUNK && chunk.attempt === 2) await resentHeld;
    return OK;
  };
  const { context, page } = await openPhone(fake.url);
  try {
    await chooseFiles(page, PICK, [fixtures.file('clip.mov', content)]);
    await until(() => fake.chunks.some((c) => c.o === 2 * CHUNK && c.attempt === 2), 'the missing chunks sent again');
    const row = (await rowTexts(page, 'sending'))[0];
    assert.ok(!row.state, `not finished while a chunk is missing: ${JSON.stringify(row)}`);
    releaseResent();
    assert.deepEqual((await settledRows(page, 1)).map((each) => each.meta), ['48 MB · Sent']);
    const sent = fake.chunks.map((c) => [c.o / CHUNK, c.attempt]);
    assert.deepEqual(sent.filter(([, attempt]) => attempt > 1).map(([index]) => index).sort(), [1, 2],
      'only the chunks the computer lacks go again');
    for (const chunk of fake.chunks) assert.ok(chunk.body.equals(content.subarray(chunk.o, chunk.o + chunk.body.length)));
    assert.deepEqual(fake.held.get(fake.chunks[0].u).ranges, [[0, size]]);
  } finally {
    await context.close();
    await fake.close();
  }
});

test('a failed file keeps its error, starts no further chunk, and the queue moves on', async () => {
  const fake = await startFakeServer();
  const bigSize = 4 * CHUNK + 1;
  const big = fixtures.file('big.bin', randomBytes(bigSize));
  const small = fixtures.file('small.txt', Buffer.from('hello'));
  // The first chunk of the big file always arrives damaged, and is sent again at once until
  // the page gives up, once the three sent beside it have come (four chunks' bytes are all the
  // page holds; they are held until then). The page's clock stands still, so no bound on an
  // answer runs out meanwhile.
  let releaseOthers, othersCame;
  const othersHeld = new Promise((resolve) => { releaseOthers = resolve; });
  const besideCame = new Promise((resolve) => { othersCame = resolve; });
  const beside = new Set();
  fake.answer = async (chunk) => {
    if (chunk.t !== bigSize) return OK;
    if (chunk.o === 0) {
      await besideCame;
      return { status: 460, body: 'damaged' };
    }
    beside.add(chunk.o);
    if (beside.size === 3) othersCame();
    await othersHeld;
    return OK;
  };
  const { context, page } = await openPhone(fake.url, { clock: true, init: logRequests });
  try {
    await chooseFiles(page, PICK, [big]);
    await chooseFiles(page, PICK, [small]);
    const state = async (name) => (await rowTexts(page, 'sending')).find((row) => row.name === name).state;
    await until(async () => (await state('big.bin')) === 'fail', 'the big file failed');
    releaseOthers();
    await until(async () => (await page.evaluate(() => window.requestLog)).every((entry) => entry.ended !== null),
      'held chunks answered');
    await until(async () => (await state('small.txt')) === 'ok', 'the next file sent');
    await page.clock.runFor(10000);
    const rows = await rowTexts(page, 'sending');
    assert.deepEqual(rows.map((row) => [row.name, row.meta, row.state]), [
      ['small.txt', '5 B · Sent', 'ok'],
      ['big.bin', 'Error: The bytes kept arriving damaged', 'fail'],
    ]);
    const bigChunks = fake.chunks.filter((chunk) => chunk.t === bigSize);
    assert.deepEqual(bigChunks.map((chunk) => chunk.o).sort((a, b) => a - b),
      [0, 0, 0, 0, 0, 0, CHUNK, 2 * CHUNK, 3 * CHUNK],
      'the damaged chunk sent 6 times, the fifth chunk never');
  } finally {
    await context.close();
    await fake.close();
  }
});

test('the list is redrawn only when its items change, and after a lost connection', async () => {
  const fake = await startFakeServer({ items: SHARED.slice(0, 2) });
  const { context, page } = await openPhone(fake.url, { clock: true });
  const poll = async () => {
    const before = fake.listRequests;
    const answer = page.waitForResponse('**/api/list');
    await page.clock.runFor(3000);
    await (await answer).finished();
    assert.equal(fake.listRequests, before + 1, 'one poll per 3 s');
  };
  try {
    await page.waitForSelector('#list .row');
    await page.evaluate(() => {
      window.listChanges = { added: 0, removed: 0 };
      new MutationObserver((records) => records.forEach((record) => {
        window.listChanges.added += record.addedNodes.length;
        window.listChanges.removed += record.removedNodes.length;
      })).observe(document.getElementById('list'), { childList: true, subtree: true, characterData: true });
    });
    fake.items = structuredClone(fake.items);
    fake.pc = 'Renamed PC';
    await poll();
    await poll();
    fake.items = SHARED;
    await poll();
    await page.waitForSelector(`#list .row:nth-child(${SHARED.length})`);
    assert.deepEqual(await page.evaluate(() => window.listChanges), { added: SHARED.length, removed: 2 },
      'only the change redraws');

    // An answer has been read once the page draws what it says.
    const listReads = (want) => page.waitForFunction((text) => document.getElementById('list').textContent === text, want);
    fake.listFails = true;
    await poll();
    await listReads('Lost connection to the computer. Retrying…');
    assert.equal(await page.$$eval('#list > *', (nodes) => nodes.length), 1);
    fake.listFails = false;
    await poll();
    await page.waitForSelector(`#list .row:nth-child(${SHARED.length})`);
    assert.deepEqual((await rowTexts(page, 'list')).map((row) => row.name), SHARED.map((item) => item.name),
      'the same items come back after the failure');

    fake.items = [];
    await poll();
    await listReads('The computer has not shared any files yet.');

    // A list request that never gets an answer: no second one beside it, given up after 10 s.
    fake.listHangs = true;
    const sent = fake.listRequests;
    await page.clock.runFor(3000);
    await until(() => fake.listRequests === sent + 1, 'a list request left without an answer');
    await page.clock.runFor(10000);
    await page.waitForFunction(() => document.getElementById('list').textContent.startsWith('Lost connection'));
    fake.listHangs = false;
    fake.items = SHARED.slice(0, 1);
    await page.clock.runFor(2000);
    await page.waitForSelector('#list .row');
    assert.equal(fake.listRequests, sent + 2, 'polls while the request waited sent nothing');
  } finally {
    await context.close();
    await fake.close();
  }
});

test('names are shown as text, never read as markup', async () => {
  const fake = await startFakeServer({ pc: `${HOSTILE} & 'Tom'`, items: [{ dir: false, id: 1, name: HOSTILE, size: 10 }] });
  const { context, page } = await openPhone(fake.url);
  try {
    await page.waitForSelector('#list .row');
    await chooseFiles(page, PICK, [fixtures.file(HOSTILE, Buffer.from('x'))]);
    await settledRows(page, 1);
    assert.equal(await page.title(), `Dropvane · ${HOSTILE} & 'Tom'`);
    assert.equal(await page.textContent('.sub'), `from ${HOSTILE} & 'Tom'`);
    assert.equal(await page.textContent('#list .name'), HOSTILE);
    assert.equal(await page.getAttribute('#list a', 'download'), HOSTILE);
    assert.equal(await page.textContent('#sending .name'), HOSTILE);
    assert.equal(fake.chunks[0].name, HOSTILE);
    assert.equal(await page.$$eval('img', (imgs) => imgs.length), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
  } finally {
    await context.close();
    await fake.close();
  }
});

function fakeWakeLock() {
  window.wakeLockCalls = [];
  const lock = {
    released: false,
    release() { this.released = true; window.wakeLockCalls.push('release'); return Promise.resolve(); },
  };
  // What the browser does to the lock when the page is hidden.
  window.dropWakeLock = () => { lock.released = true; };
  Object.defineProperty(navigator, 'wakeLock', {
    value: { request(type) { window.wakeLockCalls.push(type); lock.released = false; return Promise.resolve(lock); } },
  });
}

test('while files are sending: a queue, a wake lock and a confirmation before leaving', async () => {
  const fake = await startFakeServer();
  let releaseFirst;
  const firstHeld = new Promise((resolve) => { releaseFirst = resolve; });
  const first = ['one.txt', 'two.txt', 'three.txt', 'four.txt', 'five.txt', 'six.txt'];
  fake.answer = async (chunk) => {
    if (first.includes(chunk.name)) await firstHeld;
    return OK;
  };
  const { context, page } = await openPhone(fake.url, { init: fakeWakeLock });
  const dialogs = [];
  page.on('dialog', (dialog) => { dialogs.push(dialog.type()); dialog.dismiss(); });
  try {
    await chooseFiles(page, PICK, first.map((name) => fixtures.file(name, Buffer.from(name))));
    await until(() => fake.chunks.length === 6, 'the first six chunks, all in flight');
    await chooseFiles(page, PICK, ['seven.txt', 'eight.txt'].map((name) => fixtures.file(name, Buffer.from(name))));
    const queued = await rowTexts(page, 'sending');
    assert.deepEqual(queued.map((row) => row.name), [...first, 'seven.txt', 'eight.txt'], 'in the order they are sent');
    assert.deepEqual(queued.slice(-2).map((row) => row.meta), ['Waiting…', 'Waiting…']);
    assert.deepEqual(await page.evaluate(() => window.wakeLockCalls), ['screen']);
    await page.evaluate(() => {
      window.dropWakeLock();
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await until(async () => (await page.evaluate(() => window.wakeLockCalls)).length === 2, 'the lock taken again');
    assert.deepEqual(await page.evaluate(() => window.wakeLockCalls), ['screen', 'screen']);

    await page.close({ runBeforeUnload: true });
    await until(() => dialogs.length === 1, 'the leave confirmation');
    assert.deepEqual(dialogs, ['beforeunload']);
    assert.equal(page.isClosed(), false, 'the page stays after the confirmation is dismissed');

    releaseFirst();
    const rows = await settledRows(page, 8);
    assert.deepEqual(rows.map((row) => row.name), [...first, 'seven.txt', 'eight.txt']);
    assert.deepEqual(fake.chunks.slice(6).map((chunk) => chunk.name).sort(), ['eight.txt', 'seven.txt'], 'the queue after the first six');
    assert.deepEqual(await page.evaluate(() => window.wakeLockCalls), ['screen', 'screen', 'release']);
    assert.equal(await page.locator('video').count(), 0, 'no video where there is a wake lock');

    await page.goto('about:blank');
    assert.deepEqual(dialogs, ['beforeunload'], 'no confirmation once nothing is sending');
  } finally {
    await context.close();
    await fake.close();
  }
});

test('the pages carry the program\'s icon as their favicon and touch icon', async () => {
  const installed = readFileSync(join(PAGES, '..', 'generated', 'icons', '32x32', 'apps', 'dropvane.png'));
  const page = await browser.newPage();
  try {
    for (const name of ['phone.html', 'desktop.html']) {
      await page.setContent(readFileSync(join(PAGES, name), 'utf8').replace(/<script>[\s\S]*<\/script>/, ''));
      const icons = await page.$$eval('link[rel=icon], link[rel=apple-touch-icon]', (links) => Promise.all(links.map(
        (link) => new Promise((resolve) => {
          const image = new Image();
          image.onload = () => resolve([link.rel, link.sizes.value, `${image.naturalWidth}x${image.naturalHeight}`, link.href]);
          image.onerror = () => resolve([link.rel, link.sizes.value, 'unreadable', link.href]);
          image.src = link.href;
        }))));
      assert.deepEqual(icons.map(([rel, sizes, natural]) => [rel, sizes, natural]),
        [['icon', '32x32', '32x32'], ['apple-touch-icon', '180x180', '180x180']], name);
      const favicon = Buffer.from(icons[0][3].split(',')[1], 'base64');
      assert.ok(favicon.equals(installed), `${name}: the favicon is the installed 32 px icon`);
    }
  } finally {
    await page.close();
  }
});

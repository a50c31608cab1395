// The phone page served by the built program: the list, a download and uploads end to end.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { devices } from 'playwright-core';
import {
  MiB, PICK, assertDatesKept, chooseFiles, datedFixture, fixtureFolder, launchBrowser, received, screenshotFolder, sha256,
  startProgram, until,
} from './harness.mjs';
import { chunkOffsets, startRelay } from './relay.mjs';

const isChunk = (url) => url.pathname.endsWith('/up');

let browser;
let fixtures;

before(async () => {
  browser = await launchBrowser();
  fixtures = fixtureFolder('dropvane-phone-program-');
});

after(async () => {
  await browser?.close();
  fixtures.remove();
});

// Read with the document's own query: Playwright's $$eval gave a row moved within the list in
// its old place now and then.
function uploadRows(page) {
  return page.evaluate(() => Array.from(document.querySelectorAll('#sending .row'), (row) => ({
    name: row.querySelector('.name').textContent,
    meta: row.querySelector('.meta').textContent,
    state: row.classList.contains('ok') ? 'ok' : row.classList.contains('fail') ? 'fail' : '',
  })));
}

test('a phone sees the shared files, downloads one and sends files back, in both languages', async () => {
  const shared = { name: 'báo cáo tháng 5.pdf', bytes: randomBytes(3 * MiB + 17) };
  const program = await startProgram([fixtures.file(shared.name, shared.bytes),
                                      fixtures.file('ghi chú.txt', Buffer.from('xin chào'))]);
  const shots = screenshotFolder();
  const cases = [
    { locale: 'vi-VN', list: [['báo cáo tháng 5.pdf', '3,0 MB', 'Tải'], ['ghi chú.txt', '9 B', 'Tải']], done: 'Đã gửi xong' },
    { locale: 'en-US', list: [['báo cáo tháng 5.pdf', '3.0 MB', 'Get'], ['ghi chú.txt', '9 B', 'Get']], done: 'Sent' },
  ];
  try {
    for (const { locale, list, done } of cases) {
      const context = await browser.newContext({ ...devices['Pixel 7'], locale, timezoneId: 'Europe/London' });
      const page = await context.newPage();
      try {
        await page.goto(program.phoneUrl);
        await page.waitForSelector('#list .row');
        assert.equal(await page.title(), 'Dropvane · TestPC');
        assert.deepEqual(await page.$$eval('#list .row', (rows) => rows.map((row) => [
          row.querySelector('.name').textContent, row.querySelector('.meta').textContent, row.querySelector('a').textContent,
        ])), list, locale);

        const download = page.waitForEvent('download');
        await page.tap('#list .row:first-child a');
        assert.equal((await download).suggestedFilename(), shared.name);
        assert.equal(sha256(readFileSync(await (await download).path())), sha256(shared.bytes), `${locale}: downloaded bytes`);

        const files = [
          { name: `video ${locale}.mp4`, bytes: randomBytes(40 * MiB + 5) },
          { name: `ảnh ${locale}.jpg`, bytes: randomBytes(700 * 1024) },
          { name: `trống ${locale}.txt`, bytes: Buffer.alloc(0) },
        ];
        await chooseFiles(page, PICK, files.map((file, index) => datedFixture(fixtures, file, index)));
        const rows = await until(async () => {
          const now = await uploadRows(page);
          return now.every((row) => row.state) && now;
        }, `${locale}: uploads`);
        assert.deepEqual(rows.map((row) => [row.name, row.state, row.meta.endsWith(done)]),
          files.map((file) => [file.name, 'ok', true]), locale);
        const got = received(program);
        for (const file of files) assert.equal(got[file.name], sha256(file.bytes), `${locale}: ${file.name} received`);
        assertDatesKept(program, files, locale);
        await page.screenshot({ path: join(shots, `phone-program-${locale}.png`), fullPage: true });
      } finally {
        await context.close();
      }
    }
  } finally {
    await program.stop();
  }
});

test('a chunk lost on the way is sent again and the file arrives whole', async () => {
  const program = await startProgram();
  const context = await browser.newContext({ ...devices['Pixel 7'], locale: 'en-US' });
  const page = await context.newPage();
  const bytes = randomBytes(10 * MiB);
  let tries = 0;
  await page.route(isChunk, (route) => (tries++ === 0 ? route.abort('connectionreset') : route.continue()));
  try {
    await page.goto(program.phoneUrl);
    await chooseFiles(page, PICK, [fixtures.file('clip.mov', bytes)]);
    await until(async () => (await uploadRows(page))[0].meta === 'Waiting for the computer…', 'the wait');
    const [row] = await until(async () => {
      const now = await uploadRows(page);
      return now[0].state && now;
    }, 'the upload');
    assert.deepEqual(row, { name: 'clip.mov', meta: '10 MB · Sent', state: 'ok' });
    assert.equal(tries, 2, 'the lost chunk was sent twice');
    assert.deepEqual(received(program), { 'clip.mov': sha256(bytes) });
  } finally {
    await context.close();
    await program.stop();
  }
});

test('a page that was closed mid-upload goes on with the same file, sending only what the computer lacks', async () => {
  const CHUNK = 16 * MiB;
  const program = await startProgram();
  const context = await browser.newContext({ ...devices['Pixel 7'], locale: 'vi-VN' });
  const bytes = randomBytes(4 * CHUNK + 5);
  const path = fixtures.file('phim dài.mp4', bytes);
  // Counts the chunks that reach the computer, by offset; `stop` cuts chunks off on the way.
  const watch = async (page, stop) => {
    const offsets = [];
    await page.route(isChunk, (route) => {
      const offset = Number(new URL(route.request().url()).searchParams.get('o'));
      if (stop(offset)) return route.abort('connectionreset');
      offsets.push(offset);
      route.continue();
    });
    return offsets;
  };
  const held = async (id) => {
    const answer = await fetch(`${program.phoneUrl}api/upload?u=${id}`);
    return answer.status === 200 ? answer.json() : answer.status;
  };
  try {
    const first = await context.newPage();
    const firstSent = await watch(first, (offset) => offset >= 2 * CHUNK);
    await first.goto(program.phoneUrl);
    await chooseFiles(first, PICK, [path]);
    const stored = await until(async () => {
      const list = JSON.parse(await first.evaluate(() => localStorage.getItem('dropvane.uploads')) ?? '[]');
      return list.length && (await held(list[0].id)).got === 2 * CHUNK && list;
    }, 'the first two chunks');
    const id = stored[0].id;
    assert.deepEqual(stored, [{ id, name: 'phim dài.mp4', size: bytes.length, modified: stored[0].modified }]);
    assert.deepEqual(await held(id), { done: false, got: 2 * CHUNK, ranges: [[0, 2 * CHUNK]], t: bytes.length });
    // The tab is killed: no goodbye. A chunk request it had just begun may still reach the
    // computer (the browser lets requests go that its test hooks had not yet seen).
    await first.close();

    const second = await context.newPage();
    const secondSent = await watch(second, () => false);
    await second.goto(program.phoneUrl);
    assert.deepEqual(await uploadRows(second), [{ name: 'phim dài.mp4', meta: '64 MB · Chọn lại đúng file này để gửi tiếp', state: '' }]);
    const missing = [];
    const before = await held(id);
    for (let offset = 0; offset < bytes.length; offset += CHUNK) {
      const end = Math.min(bytes.length, offset + CHUNK);
      if (!before.ranges.some(([first, last]) => first <= offset && last >= end)) missing.push(offset);
    }
    assert.ok(missing.length >= 2 && missing.every((offset) => offset >= 2 * CHUNK), JSON.stringify(before));
    await chooseFiles(second, PICK, [path]);
    const rows = await until(async () => {
      const now = await uploadRows(second);
      return now.every((row) => row.state) && now;
    }, 'the upload');
    assert.deepEqual(rows, [{ name: 'phim dài.mp4', meta: '64 MB · Đã gửi xong', state: 'ok' }]);
    assert.deepEqual(firstSent.sort((a, b) => a - b), [0, CHUNK]);
    assert.deepEqual(secondSent.sort((a, b) => a - b), missing, 'only the missing chunks');
    assert.deepEqual(received(program), { 'phim dài.mp4': sha256(bytes) });
    assert.equal(await second.evaluate(() => localStorage.getItem('dropvane.uploads')), null, 'nothing left to continue');

    // An upload the computer does not know (cleared, or the computer restarted) is not offered.
    await second.evaluate(() => localStorage.setItem('dropvane.uploads',
      JSON.stringify([{ id: 'gone23456789', name: 'old.bin', size: 9, modified: 1 }])));
    await second.reload();
    await until(async () => (await second.evaluate(() => localStorage.getItem('dropvane.uploads'))) === null,
      'the unknown upload forgotten');
    assert.deepEqual(await uploadRows(second), []);
  } finally {
    await context.close();
    await program.stop();
  }
});

test('a batch cut in the middle and sent again in full is stored once, its bytes sent once, in this run and the next', async () => {
  const home = mkdtempSync(join(tmpdir(), 'dropvane-page-'));
  const batch = Array.from({ length: 10 }, (_, i) => ({ name: `IMG_${1000 + i}.JPG`, bytes: randomBytes(300 * 1024 + i) }));
  const paths = batch.map((file, index) => datedFixture(fixtures, file, index + 1));
  const context = await browser.newContext({ ...devices['Pixel 7'], locale: 'en-US' });
  // The bytes of each chunk that leaves the page, by file.
  const watch = async (page) => {
    const sent = {};
    await page.route(isChunk, (route) => {
      const name = decodeURIComponent(route.request().headers()['x-name']);
      sent[name] = (sent[name] ?? 0) + route.request().postDataBuffer().length;
      route.continue();
    });
    return sent;
  };
  const sendAll = async (page) => {
    await chooseFiles(page, PICK, paths);
    return until(async () => {
      const rows = await uploadRows(page);
      return rows.length === batch.length && rows.every((row) => row.state) && rows;
    }, 'the batch');
  };
  const storedNames = (program) => (existsSync(program.recvDir) ? readdirSync(program.recvDir) : [])
    .filter((name) => !name.startsWith('.')).sort();
  let program = await startProgram([], {}, { home });
  try {
    // The cut: the first half sent, then the page gone. (A page closed while its requests
    // are held back by the test's hooks may still let one go, so the cut is made here.)
    const first = await context.newPage();
    await first.goto(program.phoneUrl);
    await chooseFiles(first, PICK, paths.slice(0, 5));
    await until(async () => {
      const rows = await uploadRows(first);
      return rows.length === 5 && rows.every((row) => row.state === 'ok');
    }, 'the first half sent');
    assert.equal(storedNames(program).length, 5);
    await first.close();

    const second = await context.newPage();
    const secondSent = await watch(second);
    await second.goto(program.phoneUrl);
    const rows = await sendAll(second);
    assert.deepEqual(rows.map((row) => [row.name, row.meta.split(' · ')[1], row.state]),
      batch.map((file, i) => [file.name, i < 5 ? 'Already on the computer' : 'Sent', 'ok']));
    assert.deepEqual(secondSent, Object.fromEntries(batch.slice(5).map((file) => [file.name, file.bytes.length])),
      'only the missing files, once');
    assert.deepEqual(received(program), Object.fromEntries(batch.map((file) => [file.name, sha256(file.bytes)])));
    assertDatesKept(program, batch, 'the batch');

    await program.stop();
    program = await startProgram([], {}, { home });
    const third = await context.newPage();
    const thirdSent = await watch(third);
    await third.goto(program.phoneUrl);
    assert.ok((await sendAll(third)).every((row) => row.meta.endsWith('Already on the computer')), 'all there after a restart');
    assert.deepEqual(thirdSent, {}, 'nothing sent again');

    // Another photo of a taken name is stored beside it.
    const other = { name: batch[0].name, bytes: randomBytes(1000) };
    await chooseFiles(third, PICK, [datedFixture(fixtures, other, 20)]);
    await until(async () => (await uploadRows(third)).at(-1).meta.endsWith('Sent'), 'the other photo');
    assert.deepEqual(storedNames(program), [...batch.map((file) => file.name), 'IMG_1000 (1).JPG'].sort());
    assert.equal(sha256(readFileSync(join(program.recvDir, 'IMG_1000 (1).JPG'))), sha256(other.bytes));
  } finally {
    await context.close();
    await program.stop();
    rmSync(home, { recursive: true, force: true });
  }
});

test('a chunk damaged or cut short on the way is sent again, an answer lost on the way is asked about, and the file arrives whole', async () => {
  const CHUNK = 16 * MiB;
  const program = await startProgram();
  const bytes = randomBytes(2 * CHUNK + 5);
  const chunkAt = (line, offset) => / \/[^ ]*\/up\?/.test(line) && line.includes(`&o=${offset}&`);
  const cases = [  // what the relay does to the first request of the second chunk; the chunks the computer is sent
    { what: 'one bit flipped', action: { flipBitAt: 12345 }, sent: [0, CHUNK, CHUNK, 2 * CHUNK] },
    { what: 'the body cut short', action: { cutTo: 1000 }, sent: [0, CHUNK, CHUNK, 2 * CHUNK] },
    { what: 'the answer swallowed', action: { swallow: true }, sent: [0, CHUNK, 2 * CHUNK] },
  ];
  try {
    for (const { what, action, sent } of cases) {
      const relay = await startRelay(program.port, (line, seen) =>
        (chunkAt(line, CHUNK) && !seen.some((r) => chunkAt(r.line, CHUNK)) ? action : null));
      const context = await browser.newContext({ ...devices['Pixel 7'], locale: 'en-US' });
      const page = await context.newPage();
      const name = `${what}.bin`;
      try {
        // The page's clock is the test's, to reach the bound on an answer without waiting for it.
        await page.clock.install();
        await page.goto(program.phoneUrl.replace(`:${program.port}/`, `:${relay.port}/`));
        await chooseFiles(page, PICK, [fixtures.file(name, bytes)]);
        if (action.swallow) {
          await until(() => received(program)[name], `${what}: the file stored`);
          await until(async () => {
            const [row] = await uploadRows(page);
            return row.state || (await page.clock.fastForward(10000), false);
          }, `${what}: the lost answer asked about`);
        }
        const [row] = await until(async () => {
          const now = await uploadRows(page);
          return now[0].state && now;
        }, `${what}: the upload`);
        assert.deepEqual(row, { name, meta: '32 MB · Sent', state: 'ok' }, what);
        assert.deepEqual(chunkOffsets(relay).sort((a, b) => a - b), sent, what);
        assert.equal(received(program)[name], sha256(bytes), what);
        // The digest the computer took of what it stored, as the desktop page shows it.
        const digest = await until(async () => {
          const state = await (await fetch(new URL('state', program.desktopUrl))).json();
          return state.inbox.flatMap((phone) => phone.received).find((entry) => entry.name === name)?.sha256;
        }, `${what}: the computer's digest`);
        assert.equal(digest, sha256(bytes), what);
      } finally {
        await context.close();
        await relay.close();
      }
    }
  } finally {
    await program.stop();
  }
});

test('a file the phone cannot read, or reads short, is told in both languages and nothing is stored under its name', async () => {
  const program = await startProgram();
  const good = randomBytes(MiB);
  // A picked file that went away: its bytes fail to read, or come back fewer than its size.
  const breakReads = (kind) => {
    const slice = Blob.prototype.slice;
    File.prototype.slice = function (start, end, type) {
      if (!this.name.startsWith('broken')) return slice.call(this, start, end, type);
      if (kind === 'short') return slice.call(this, start, end - 1, type);
      const piece = slice.call(this, start, end, type);
      piece.arrayBuffer = () => Promise.reject(new DOMException('The file changed', 'NotReadableError'));
      return piece;
    };
  };
  const cases = [
    { locale: 'vi-VN', kind: 'fails', meta: 'Lỗi: Điện thoại không đọc được file này, hãy chọn lại', sent: '1,0 MB · Đã gửi xong' },
    { locale: 'en-US', kind: 'short', meta: 'Error: The phone could not read this file; choose it again', sent: '1.0 MB · Sent' },
  ];
  try {
    for (const { locale, kind, meta, sent } of cases) {
      const context = await browser.newContext({ ...devices['Pixel 7'], locale });
      await context.addInitScript(breakReads, kind);
      const page = await context.newPage();
      const broken = `broken ${kind}.mov`;
      try {
        await page.goto(program.phoneUrl);
        await chooseFiles(page, PICK, [fixtures.file(broken, randomBytes(20 * MiB)), fixtures.file(`good ${kind}.jpg`, good)]);
        const rows = await until(async () => {
          const now = await uploadRows(page);
          return now.length === 2 && now.every((row) => row.state) && now;
        }, `${kind}: the rows`);
        assert.deepEqual(rows, [
          { name: `good ${kind}.jpg`, meta: sent, state: 'ok' },
          { name: broken, meta, state: 'fail' },
        ], kind);
        assert.equal(received(program)[broken], undefined, `${kind}: nothing stored under its name`);
        assert.equal(received(program)[`good ${kind}.jpg`], sha256(good), kind);
      } finally {
        await context.close();
      }
    }
  } finally {
    await program.stop();
  }
});

test('a phone on a replaced link is told at its next request, in its language', async () => {
  const program = await startProgram();
  const cases = [
    { locale: 'vi-VN', told: 'Liên kết này đã hết hạn. Hãy quét mã mới trên máy tính.' },
    { locale: 'en-US', told: 'This link has ended. Scan the new code on the computer.' },
  ];
  try {
    const pages = [];
    for (const { locale } of cases) {
      const context = await browser.newContext({ ...devices['Pixel 7'], locale, timezoneId: 'Europe/London' });
      const page = await context.newPage();
      await page.goto(program.phoneUrl);
      await page.waitForSelector('#list .muted, #list .row');
      const asked = [];
      page.on('request', (request) => asked.push(new URL(request.url()).pathname));
      pages.push({ context, page, asked });
    }
    const answer = await fetch(`${program.desktopUrl}newlink`, { method: 'POST' });
    assert.equal(answer.status, 200);
    for (const [index, { page, asked }] of pages.entries()) {
      const askedBefore = asked.length;
      await page.waitForFunction((text) => document.getElementById('gatemsg').textContent === text, cases[index].told);
      assert.equal(await page.isVisible('#app'), false);
      // The answer that told it was the first after the replacement (a question may have been under way).
      assert.ok(asked.length <= askedBefore + 2, `${cases[index].locale}: ${asked.join(' ')}`);
    }
    for (const { context } of pages) await context.close();
  } finally {
    await program.stop();
  }
});

test('a full disk is told at once in the phone\'s language, shown on the desktop page, and the file sent again on Retry', async (t) => {
  const home = mkdtempSync(join(tmpdir(), 'dropvane-page-'));
  const downloads = join(home, 'profile', 'Downloads');
  mkdirSync(downloads, { recursive: true });
  const mount = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=8m', 'tmpfs', downloads], { encoding: 'utf8' });
  if (mount.status !== 0) {
    rmSync(home, { recursive: true, force: true });
    t.skip(`cannot mount a small file system here (it takes root): ${mount.stderr?.trim()}`);
    return;
  }
  const program = await startProgram([], {}, { home });
  const filler = join(downloads, 'filler.bin');
  writeFileSync(filler, Buffer.alloc(5 * MiB));
  const cases = [
    { locale: 'vi-VN', told: /^Lỗi: Ổ đĩa của máy tính đã đầy \(còn trống [\d,]+ MB\)\. Hãy giải phóng dung lượng rồi thử lại$/,
      retry: 'Thử lại', done: '3,0 MB · Đã gửi xong' },
    { locale: 'en-US', told: /^Error: The computer's disk is full \([\d.]+ MB free\)\. Make room on it, then retry$/,
      retry: 'Retry', done: '3.0 MB · Sent' },
  ];
  try {
    for (const { locale, told, retry, done } of cases) {
      const context = await browser.newContext({ ...devices['Pixel 7'], locale, timezoneId: 'Europe/London' });
      const page = await context.newPage();
      const name = `${locale}.mov`;
      const bytes = randomBytes(3 * MiB);
      try {
        const chunks = [];
        page.on('request', (request) => { if (isChunk(new URL(request.url()))) chunks.push(request); });
        await page.goto(program.phoneUrl);
        await chooseFiles(page, PICK, [fixtures.file(name, bytes)]);
        await until(async () => (await uploadRows(page))[0]?.state === 'fail', `${locale}: the refusal`);
        const [row] = await uploadRows(page);
        assert.match(row.meta, told, locale);
        assert.equal(chunks.length, 1, `${locale}: no retry that cannot help`);

        const desktop = await browser.newPage();
        try {
          await desktop.goto(program.desktopUrl);
          await desktop.click('#tRecv');
          await until(async () => /Not received: the disk is full|Chưa nhận được: ổ đĩa đã đầy/.test(
            await desktop.textContent('#ups')), `${locale}: the desktop page's row`);
        } finally {
          await desktop.close();
        }

        rmSync(filler, { force: true });
        await page.click(`#sending .row button:text("${retry}")`);
        await until(async () => (await uploadRows(page))[0]?.state === 'ok', `${locale}: sent on Retry`);
        assert.equal((await uploadRows(page))[0].meta, done);
        assert.equal(received(program)[name], sha256(bytes));
        rmSync(join(program.recvDir, name));
        writeFileSync(filler, Buffer.alloc(5 * MiB));
      } finally {
        await context.close();
      }
    }
  } finally {
    await program.stop();
    spawnSync('umount', ['--lazy', downloads]);
    rmSync(home, { recursive: true, force: true });
  }
});

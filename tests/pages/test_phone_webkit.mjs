// The phone page in WebKit (the engine of every iPhone browser) against the built program:
// the list, a download, a folder's archive behind its link, uploads, a failing chunk, and the
// list lost and back, in both languages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { MiB, assertDatesKept, datedFixture, fixtureFolder, received, screenshotFolder, sha256, startProgram, until } from './harness.mjs';
import { chunkOffsets, startRelay } from './relay.mjs';
import { startWebKit, webkitMissing } from './webkit.mjs';

const skip = webkitMissing && 'needs WebKitGTK\'s MiniBrowser, WebKitWebDriver and Xvfb';

let fixtures;

before(() => {
  fixtures = fixtureFolder('dropvane-webkit-fixtures-');
});

after(() => {
  fixtures.remove();
});

const rows = (browser, area) => browser.run((which) => Array.prototype.map.call(
  document.querySelectorAll(`#${which} .row`), (row) => ({
    name: row.querySelector('.name').textContent,
    meta: row.querySelector('.meta').textContent,
    state: row.classList.contains('ok') ? 'ok' : row.classList.contains('fail') ? 'fail' : '',
    link: row.querySelector('a') ? row.querySelector('a').textContent : null,
  })), area);

async function settled(browser, count, what) {
  return until(async () => {
    const now = await rows(browser, 'sending');
    return now.length === count && now.every((row) => row.state) && now;
  }, what, 120000);
}

test('a phone on WebKit sees the shared files, downloads one and sends files back, in both languages', { skip }, async () => {
  const shared = { name: 'báo cáo tháng 5.pdf', bytes: randomBytes(3 * MiB + 17) };
  const program = await startProgram([fixtures.file(shared.name, shared.bytes),
                                      fixtures.file('ghi chú.txt', Buffer.from('xin chào'))]);
  const shots = screenshotFolder();
  // WebKitGTK names no language here but English (the machine has no Vietnamese locale): the
  // Vietnamese page is the one chosen on its switch.
  const cases = [
    { lang: 'vi', env: { TZ: 'Asia/Ho_Chi_Minh', LANG: 'C.UTF-8' }, choose: '#lVi',
      list: [['báo cáo tháng 5.pdf', '3,0 MB', 'Tải'], ['ghi chú.txt', '9 B', 'Tải']], done: 'Đã gửi xong' },
    { lang: 'en', env: { TZ: 'Europe/London', LANGUAGE: 'en_US', LANG: 'C.UTF-8' },
      list: [['báo cáo tháng 5.pdf', '3.0 MB', 'Get'], ['ghi chú.txt', '9 B', 'Get']], done: 'Sent' },
  ];
  try {
    for (const { lang, env, choose, list, done } of cases) {
      const browser = await startWebKit(env);
      try {
        await browser.goto(program.phoneUrl);
        if (choose) await browser.run((selector) => document.querySelector(selector).click(), choose);
        await until(async () => (await rows(browser, 'list')).length === 2, `${lang}: the list`);
        assert.deepEqual(await browser.run(() => [document.documentElement.lang, document.title, navigator.userAgent.includes('iPhone')]),
          [lang, 'Dropvane · TestPC', true]);
        assert.deepEqual((await rows(browser, 'list')).map((row) => [row.name, row.meta, row.link]), list, lang);

        // The bytes behind the first link, read the way the browser fetches them.
        const downloaded = await browser.run(async () => {
          const link = document.querySelector('#list .row a');
          const bytes = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
          let text = '';
          for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
          return { download: link.download, base64: btoa(text) };
        });
        assert.equal(downloaded.download, shared.name);
        assert.equal(sha256(Buffer.from(downloaded.base64, 'base64')), sha256(shared.bytes), `${lang}: downloaded bytes`);

        const files = [
          { name: `video ${lang}.mp4`, bytes: randomBytes(40 * MiB + 5) },
          { name: `ảnh ${lang}.jpg`, bytes: randomBytes(700 * 1024) },
          { name: `trống ${lang}.txt`, bytes: Buffer.alloc(0) },
        ];
        await browser.chooseFiles('#f', files.map((file, index) => datedFixture(fixtures, file, index)));
        const sent = await settled(browser, 3, `${lang}: uploads`);
        assert.deepEqual(sent.map((row) => [row.name, row.state, row.meta.endsWith(done)]),
          files.map((file) => [file.name, 'ok', true]), lang);
        const got = received(program);
        for (const file of files) assert.equal(got[file.name], sha256(file.bytes), `${lang}: ${file.name} received`);
        assertDatesKept(program, files, lang);
        writeFileSync(join(shots, `phone-webkit-${lang}.png`), await browser.screenshot());
      } finally {
        await browser.close();
      }
    }
  } finally {
    await program.stop();
  }
});

test('on WebKit a failing chunk is retried, and the list is lost and comes back', { skip }, async () => {
  const program = await startProgram([fixtures.file('notes.txt', Buffer.from('hello'))]);
  const browser = await startWebKit({ TZ: 'Europe/London', LANGUAGE: 'en_US' });
  try {
    await browser.goto(program.phoneUrl);
    await until(async () => (await rows(browser, 'list')).length === 1, 'the list');

    // The receive folder cannot be made while a file stands in its place: the computer answers 500.
    mkdirSync(dirname(program.recvDir), { recursive: true });
    writeFileSync(program.recvDir, 'in the way');
    const bytes = randomBytes(5 * MiB);
    await browser.chooseFiles('#f', [fixtures.file('clip.mov', bytes)]);
    await until(async () => (await rows(browser, 'sending'))[0].meta === 'Retrying…', 'the retry');
    rmSync(program.recvDir);
    const [row] = await settled(browser, 1, 'the upload');
    assert.deepEqual(row, { name: 'clip.mov', meta: '5.0 MB · Sent', state: 'ok', link: null });
    assert.deepEqual(received(program), { 'clip.mov': sha256(bytes) });

    // A computer that stops answering: the list says so, and comes back when it answers again.
    process.kill(program.pid, 'SIGSTOP');
    try {
      await until(async () => (await browser.run(() => document.getElementById('list').textContent))
        === 'Lost connection to the computer. Retrying…', 'the lost line', 30000);
    } finally {
      process.kill(program.pid, 'SIGCONT');
    }
    await until(async () => (await rows(browser, 'list')).length === 1, 'the list back', 30000);
  } finally {
    await browser.close();
    await program.stop();
  }
});


test('on WebKit a folder\'s "Get" is a plain link to its archive, which comes with its length and ranges', { skip }, async () => {
  const file = fixtures.file('ghi chú.txt', Buffer.from('xin chào'));
  const program = await startProgram([dirname(file)]);
  const browser = await startWebKit({ TZ: 'Europe/London', LANGUAGE: 'en_US' });
  try {
    await browser.goto(program.phoneUrl);
    await until(async () => (await rows(browser, 'list')).length === 1, 'the list');
    const folder = `${basename(dirname(file))}.zip`;
    const got = await browser.run(async () => {
      const link = document.querySelector('#list .row a');
      const whole = await fetch(link.href);
      const bytes = new Uint8Array(await whole.arrayBuffer());
      const tail = await fetch(link.href, { headers: { Range: 'bytes=-98', 'If-Range': whole.headers.get('ETag') } });
      return {
        target: link.getAttribute('target'), download: link.download, href: link.getAttribute('href'),
        length: whole.headers.get('Content-Length'), size: bytes.length, ranges: whole.headers.get('Accept-Ranges'),
        tail: [tail.status, (await tail.arrayBuffer()).byteLength],
      };
    });
    assert.deepEqual(got, {
      target: null, download: folder, href: `f/1/${encodeURIComponent(folder)}`,
      length: String(got.size), size: got.size, ranges: 'bytes', tail: [206, 98],
    });
  } finally {
    await browser.close();
    await program.stop();
  }
});

test('on WebKit a chunk damaged on the way is sent again, a lost answer is asked about, and an unreadable file is told', { skip }, async () => {
  const CHUNK = 16 * MiB;
  const program = await startProgram();
  const bytes = randomBytes(2 * CHUNK + 5);
  const chunkAt = (line, offset) => / \/[^ ]*\/up\?/.test(line) && line.includes(`&o=${offset}&`);
  const cases = [  // what the relay does to the first request of the second chunk; the chunks the computer is sent
    { what: 'one bit flipped', action: { flipBitAt: 5 * MiB }, sent: [0, CHUNK, CHUNK, 2 * CHUNK] },
    // The page's bound on an answer is waited out: WebKit's clock is not the test's.
    { what: 'the answer swallowed', action: { swallow: true }, sent: [0, CHUNK, 2 * CHUNK] },
  ];
  try {
    for (const { what, action, sent } of cases) {
      const relay = await startRelay(program.port, (line, seen) =>
        (chunkAt(line, CHUNK) && !seen.some((r) => chunkAt(r.line, CHUNK)) ? action : null));
      const browser = await startWebKit({ TZ: 'Europe/London', LANGUAGE: 'en_US' });
      const name = `${what}.bin`;
      try {
        await browser.goto(program.phoneUrl.replace(`:${program.port}/`, `:${relay.port}/`));
        await browser.chooseFiles('#f', [fixtures.file(name, bytes)]);
        const [row] = await settled(browser, 1, what);
        assert.deepEqual(row, { name, meta: '32 MB · Sent', state: 'ok', link: null }, what);
        assert.deepEqual(chunkOffsets(relay).sort((a, b) => a - b), sent, what);
        assert.equal(received(program)[name], sha256(bytes), what);
      } finally {
        await browser.close();
        await relay.close();
      }
    }

    const browser = await startWebKit({ TZ: 'Asia/Ho_Chi_Minh', LANGUAGE: 'vi', LANG: 'C.UTF-8' });
    try {
      await browser.goto(program.phoneUrl);
      // No Vietnamese locale on a plain machine: the page's switch chooses the language.
      await browser.run(() => document.querySelector('#lVi').click());
      await until(async () => (await browser.run(() => document.documentElement.lang)) === 'vi', 'the page');
      // A picked file that went away: its bytes come back fewer than its size.
      await browser.run(() => {
        const slice = Blob.prototype.slice;
        File.prototype.slice = function (start, end, type) { return slice.call(this, start, end - 1, type); };
      });
      await browser.chooseFiles('#f', [fixtures.file('hỏng.mov', randomBytes(MiB))]);
      assert.deepEqual(await settled(browser, 1, 'the unreadable file'),
        [{ name: 'hỏng.mov', meta: 'Lỗi: Điện thoại không đọc được file này, hãy chọn lại', state: 'fail', link: null }]);
      assert.equal(received(program)['hỏng.mov'], undefined, 'nothing stored under its name');
    } finally {
      await browser.close();
    }
  } finally {
    await program.stop();
  }
});

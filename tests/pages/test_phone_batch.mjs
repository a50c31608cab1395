// The phone page in the middle of a batch of 30 files, in Chromium and WebKit: the file being
// sent leads the rows and stays in view, a line tells what is left, the sent rows fold into one
// line that opens and clears, and the downloads stay near the top.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { devices } from 'playwright-core';
import { MiB, PICK, chooseFiles, fixtureFolder, launchBrowser, screenshotFolder, until } from './harness.mjs';
import { batchName, batchView, startBatchServer } from './batch_server.mjs';
import { startWebKit, webkitMissing } from './webkit.mjs';

const FILES = 30;
const WORDS = {
  en: { locale: 'en-US', left: (mb) => `${mb} MB left`, sent: (n) => `${n} sent`, more: (n) => `${n} more to send`,
        start: (n) => `Sending ${batchName(n - 1)}`, said: (n) => `${batchName(n - 1)} sent`, minutes: (n) => `${n} min` },
  vi: { locale: 'vi-VN', left: (mb) => `còn ${mb} MB`, sent: (n) => `Đã gửi xong ${n} file`, more: (n) => `Còn ${n} file nữa`,
        start: (n) => `Đang gửi ${batchName(n - 1)}`, said: (n) => `Đã gửi xong ${batchName(n - 1)}`, minutes: (n) => `${n} phút` },
};

let fixtures;
let paths;
before(() => {
  fixtures = fixtureFolder('dropvane-batch-');
  // One chunk each: a file is under way or not, and its bytes are all sent or none.
  paths = Array.from({ length: FILES }, (_, index) => fixtures.file(batchName(index), Buffer.alloc(MiB, index)));
});
after(() => fixtures.remove());

const names = (from, to) => Array.from({ length: to - from }, (_, i) => batchName(from + i));

// The batch held with 13 files sent and the next six under way (the page keeps six requests in
// flight, each file one chunk): what each engine must show then.
function assertMidBatch(view, words, what) {
  assert.equal(view.fold, words.sent(13), `${what}: the sent files fold into one line`);
  assert.equal(view.foldOpen, false, what);
  assert.deepEqual(view.folded, names(0, 13), `${what}: in the order sent`);
  assert.deepEqual(view.shown, names(13, 17), `${what}: the file being sent leads, the next three after it`);
  assert.equal(view.more, words.more(13), what);
  assert.ok(view.firstInView, `${what}: the file being sent is on the screen`);
  assert.ok(view.downloadsInView, `${what}: the downloads are not pushed off the screen`);
  // Its bytes went, but the computer has not answered them: they count only once it does.
  assert.deepEqual(view.bar, ['IMG_14.jpg', '0'], `${what}: the bar says whose it is and how far`);
}

for (const lang of ['en', 'vi']) {
  test(`Chromium, ${lang}: a batch of 30 held at 13 sent`, async (t) => {
    const words = WORDS[lang];
    const batch = await startBatchServer();
    t.after(() => batch.close());
    batch.release(13);
    const browser = await launchBrowser();
    t.after(() => browser.close());
    const context = await browser.newContext({ ...devices['Pixel 7'], locale: words.locale });
    const page = await context.newPage();
    // The page's clock moves only as the test says, so that the last ten seconds are what it says.
    await page.clock.install();
    await page.goto(batch.url);
    await page.waitForSelector('#list .row');
    // Everything said to a screen reader, in order (each announcement replaces the one before).
    await page.evaluate(() => {
      const say = document.getElementById('say');
      window.said = [];
      new MutationObserver(() => window.said.push(say.textContent)).observe(say, { childList: true, characterData: true, subtree: true });
    });
    const view = () => page.evaluate(batchView);
    const nothing = (now) => [now.line, now.fold, now.more, now.shown];
    assert.deepEqual(nothing(await view()), [null, null, null, []], 'before a batch: no line, fold or more');
    await chooseFiles(page, PICK, paths);
    await until(() => batch.held().length === 6, 'six files under way');

    // The line's speed is that of the last ten seconds: once nothing has moved for that long
    // while the six wait for their answers, it gives the bytes left and no time.
    await page.clock.runFor(11000);
    const still = `13 / ${FILES} · ${words.left(17)}`;
    await until(async () => (await view()).line === still, still);
    assertMidBatch(await view(), words, lang);

    // One more file through: its megabyte, answered, is the one confirmed in the last ten
    // seconds, so the line reads 16 MB at 0.1 MB/s, 160 s: three minutes.
    batch.release(14);
    await until(() => batch.held().includes(19), 'the twentieth file under way');
    await until(async () => (await view()).line.startsWith(`14 / ${FILES}`), 'the fourteenth file sent');
    await page.clock.runFor(1000);
    const moving = `14 / ${FILES} · ${words.left(16)} · ${words.minutes(3)}`;
    await until(async () => (await view()).line === moving, moving);
    await page.screenshot({ path: join(screenshotFolder(), `phone-batch-${lang}.png`) });
    // Files that start in the same look are told in one announcement.
    const said = (await page.evaluate(() => window.said)).flatMap((text) => text.split('. '));
    // A file that starts and ends between two looks is told only as it ends.
    for (const line of [words.said(1), words.start(14), words.said(14), words.start(20)]) {
      assert.ok(said.includes(line), `said: ${line}`);
    }
    assert.deepEqual((await view()).shown, names(14, 18));

    // The folded line opens, then clears; the file chooser takes the focus of the gone button.
    await page.click('#doneOpen');
    assert.equal((await view()).foldOpen, true);
    assert.equal(await page.getAttribute('#doneOpen', 'aria-expanded'), 'true');
    await page.click('#moreOpen');
    assert.deepEqual((await view()).shown, names(14, FILES), 'every file still to send, once opened');
    await page.click('#doneClear');
    assert.deepEqual([(await view()).fold, (await view()).folded], [null, []]);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'f');

    batch.release(FILES);
    await until(async () => (await view()).fold === words.sent(16), 'the rest sent');
    assert.deepEqual(nothing(await view()), [null, words.sent(16), null, []], 'once nothing is left to send, only the fold');
  });
}

test('Chromium: a file of four chunks is told as it starts, at each quarter and as it ends, and its bar follows', async (t) => {
  const batch = await startBatchServer();
  t.after(() => batch.close());
  const browser = await launchBrowser();
  t.after(() => browser.close());
  const page = await (await browser.newContext({ ...devices['Pixel 7'], locale: 'en-US' })).newPage();
  // The bytes of a chunk count once the computer answers it, so that the test decides each
  // quarter: the browser's own upload progress is not passed on.
  await page.addInitScript(() => {
    Object.defineProperty(XMLHttpRequestUpload.prototype, 'onprogress', { set() {}, get() { return null; } });
  });
  await page.goto(batch.url);
  await page.waitForSelector('#list .row');
  await page.evaluate(() => {
    const say = document.getElementById('say');
    window.said = [];
    new MutationObserver(() => window.said.push(say.textContent)).observe(say, { childList: true, characterData: true, subtree: true });
  });
  await chooseFiles(page, PICK, [fixtures.file(batchName(0), Buffer.alloc(64 * MiB, 1))]);
  await until(() => batch.offsets().length === 4, 'the four chunks under way');
  const steps = [
    ['IMG_01.jpg: 25%', '25'], ['IMG_01.jpg: 50%', '50'], ['IMG_01.jpg: 75%', '75'], ['IMG_01.jpg sent', null],
  ];
  for (const [index, [words, value]] of steps.entries()) {
    batch.releaseChunk(index * 16 * MiB);
    const said = await until(async () => {
      const now = await page.evaluate(() => window.said);
      return now.at(-1)?.endsWith(words) && now;
    }, words);
    if (value) assert.equal((await page.evaluate(batchView)).bar[1], value, words);
    if (index === 0) assert.equal(said.at(-1), 'Sending IMG_01.jpg. IMG_01.jpg: 25%', 'the start with the first quarter');
  }
  assert.deepEqual(await page.evaluate(() => window.said),
    ['Sending IMG_01.jpg. IMG_01.jpg: 25%', 'IMG_01.jpg: 50%', 'IMG_01.jpg: 75%', 'IMG_01.jpg sent'], 'each said once');
});

const skip = webkitMissing && 'needs WebKitGTK\'s MiniBrowser, WebKitWebDriver and Xvfb';

test('WebKit: a batch of 30 held at 13 sent, in both languages', { skip }, async () => {
  for (const [lang, env, choose] of [['en', { TZ: 'Europe/London', LANGUAGE: 'en_US' }, '#lEn'],
    ['vi', { TZ: 'Asia/Ho_Chi_Minh', LANG: 'C.UTF-8' }, '#lVi']]) {
    const words = WORDS[lang];
    const batch = await startBatchServer();
    batch.release(13);
    const browser = await startWebKit(env);
    try {
      await browser.goto(batch.url);
      await browser.run((selector) => document.querySelector(selector).click(), choose);
      await until(() => browser.run(() => document.querySelectorAll('#list .row').length === 2), `${lang}: the list`);
      await browser.chooseFiles('#f', paths);
      await until(() => batch.held().length === 6, `${lang}: six files under way`);
      // The real clock: the time left goes once nothing has moved for ten seconds.
      const still = `13 / ${FILES} · ${words.left(17)}`;
      const view = await until(async () => {
        const now = await browser.run(batchView);
        return now.line === still && now;
      }, `${lang}: ${still}`);
      assertMidBatch(view, words, `WebKit ${lang}`);
      writeFileSync(join(screenshotFolder(), `phone-batch-webkit-${lang}.png`), await browser.screenshot());
      await browser.click('#doneOpen');
      assert.equal((await browser.run(batchView)).foldOpen, true, lang);
      await browser.click('#doneClear');
      assert.equal((await browser.run(batchView)).fold, null, lang);
    } finally {
      await browser.close();
      await batch.close();
    }
  }
});

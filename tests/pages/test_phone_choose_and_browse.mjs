// The phone page's list of shared items: several chosen and got as one archive, and a look
// inside a shared folder and back, on a phone-sized Chromium and in WebKit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { devices } from 'playwright-core';
import { fixtureFolder, launchBrowser, sha256, startProgram, until } from './harness.mjs';
import { startWebKit, webkitMissing } from './webkit.mjs';

let fixtures;
let shared;

// Three files and a folder with a sub-folder.
before(() => {
  fixtures = fixtureFolder('dropvane-choose-');
  const folder = join(fixtures.root, 'Chuyến đi');
  mkdirSync(join(folder, 'ngày 1'), { recursive: true });
  shared = {
    files: [['ảnh.jpg', randomBytes(900 * 1024)], ['notes.txt', Buffer.from('notes')], ['clip.mov', randomBytes(2 * 1024 * 1024)]]
      .map(([name, bytes]) => ({ name, bytes, path: fixtures.file(name, bytes) })),
    folder,
    inside: randomBytes(300 * 1024),
  };
  writeFileSync(join(folder, 'ngày 1', 'biển.jpg'), shared.inside);
  writeFileSync(join(folder, 'b.txt'), 'b');
});

after(() => fixtures.remove());

const paths = () => [...shared.files.map((file) => file.path), shared.folder];

// The entry names of an archive, as Python's zipfile reads them (it checks every CRC too).
function archiveNames(bytes) {
  const path = join(fixtures.root, `archive-${Date.now()}-${Math.random()}.zip`);
  writeFileSync(path, bytes);
  const read = spawnSync('python3', ['-c',
    'import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\nprint("\\n".join(z.namelist()))', path],
  { encoding: 'utf8' });
  assert.equal(read.status, 0, read.stderr);
  return read.stdout.trim().split('\n');
}

const ALL_NAMES = ['ảnh.jpg', 'notes.txt', 'clip.mov', 'Chuyến đi/', 'Chuyến đi/b.txt', 'Chuyến đi/ngày 1/',
  'Chuyến đi/ngày 1/biển.jpg'];

test('on a phone-sized Chromium several chosen items come as one download, and a folder opens and goes back', async () => {
  const program = await startProgram(paths());
  const browser = await launchBrowser();
  const context = await browser.newContext({ ...devices['Pixel 7'], locale: 'en-US', acceptDownloads: true });
  const page = await context.newPage();
  try {
    await page.goto(program.phoneUrl);
    await page.waitForSelector('#list .row');
    const getChosen = page.locator('#choose a');
    assert.equal(await getChosen.isHidden(), true, 'nothing chosen, nothing to get');

    await page.tap('#list .row:nth-child(1) input');
    await page.tap('#list .row:nth-child(4) input');
    assert.equal(await getChosen.textContent(), 'Get 2 as one file');
    await page.tap('#choose .all input');
    assert.equal(await getChosen.textContent(), 'Get 4 as one file');

    const downloads = [];
    page.on('download', (download) => downloads.push(download));
    await getChosen.tap();
    const download = await until(() => downloads[0], 'the download');
    assert.equal(download.suggestedFilename(), 'TestPC (4).zip');
    const bytes = readFileSync(await download.path());
    assert.equal(downloads.length, 1, 'one download for all four');
    assert.deepEqual(archiveNames(bytes), ALL_NAMES);
    const direct = await fetch(new URL(await getChosen.getAttribute('href'), program.phoneUrl));
    assert.equal(Number(direct.headers.get('content-length')), bytes.length);
    assert.equal(sha256(Buffer.from(await direct.arrayBuffer())), sha256(bytes), 'the same address, the same archive');

    // Into the folder, a level further, a file got from inside it, and back out.
    await page.tap('#list .row:nth-child(4) .open');
    await page.waitForSelector('#list .place');
    assert.equal(await page.locator('#choose').isHidden(), true);
    const entries = () => page.$$eval('#list .row', (rows) => rows.map((row) => [
      row.querySelector('.name').textContent, row.querySelector('.meta').textContent]));
    await until(async () => (await entries()).length === 2, 'the folder');
    assert.deepEqual(await entries(), [['ngày 1', 'Folder'], ['b.txt', '1 B']]);
    assert.equal(await page.textContent('#list .where'), 'Chuyến đi');
    await page.tap('#list .row:nth-child(1) .open');
    await until(async () => (await page.textContent('#list .where')) === 'Chuyến đi / ngày 1', 'the sub-folder');
    assert.deepEqual(await entries(), [['biển.jpg', '300 KB']]);
    const fileDownload = page.waitForEvent('download');
    await page.tap('#list .row a');
    assert.equal((await fileDownload).suggestedFilename(), 'biển.jpg');
    assert.equal(sha256(readFileSync(await (await fileDownload).path())), sha256(shared.inside));

    await page.tap('#list .back');
    await until(async () => (await page.textContent('#list .where')) === 'Chuyến đi', 'one level back');
    await page.tap('#list .back');
    await until(async () => (await entries()).length === 4, 'the list back');
    assert.equal(await page.locator('#choose').isHidden(), false);
    assert.equal(await getChosen.textContent(), 'Get 4 as one file', 'the choice kept');
  } finally {
    await context.close();
    await browser.close();
    await program.stop();
  }
});

const skip = webkitMissing && 'needs WebKitGTK\'s MiniBrowser, WebKitWebDriver and Xvfb';

test('in WebKit several chosen items are one archive behind one link, and a folder opens and goes back', { skip }, async () => {
  const program = await startProgram(paths());
  const browser = await startWebKit({ TZ: 'Europe/London', LANGUAGE: 'en_US', LANG: 'C.UTF-8' });
  const rows = () => browser.run(() => Array.prototype.map.call(document.querySelectorAll('#list .row'),
    (row) => row.querySelector('.name').textContent));
  // A row just drawn has its content laid out at the next frame (the rows' content-visibility),
  // and a click before that finds nothing to click.
  const tap = async (selector) => {
    await browser.run(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    await browser.click(selector);
  };
  try {
    await browser.goto(program.phoneUrl);
    await until(async () => (await rows()).length === 4, 'the list');
    await tap('#list .row:nth-child(2) input');
    await tap('#list .row:nth-child(4) input');
    const got = await browser.run(async () => {
      const link = document.querySelector('#choose a');
      const answer = await fetch(link.href);
      const bytes = new Uint8Array(await answer.arrayBuffer());
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return { text: link.textContent, download: link.download, length: answer.headers.get('content-length'), base64: btoa(text) };
    });
    assert.equal(got.text, 'Get 2 as one file');
    assert.equal(got.download, 'TestPC (2).zip');
    const bytes = Buffer.from(got.base64, 'base64');
    assert.equal(Number(got.length), bytes.length);
    assert.deepEqual(archiveNames(bytes), ['notes.txt', 'Chuyến đi/', 'Chuyến đi/b.txt', 'Chuyến đi/ngày 1/',
      'Chuyến đi/ngày 1/biển.jpg']);

    await tap('#list .row:nth-child(4) .open');
    await until(async () => (await rows()).join() === 'ngày 1,b.txt', 'the folder');
    await tap('#list .row:nth-child(1) .open');
    await until(async () => (await rows()).join() === 'biển.jpg', 'the sub-folder');
    const inside = await browser.run(async () => {
      const link = document.querySelector('#list .row a');
      const answer = await fetch(link.href, { headers: { Range: 'bytes=10-19' } });
      return { status: answer.status, download: link.download, range: answer.headers.get('content-range') };
    });
    assert.deepEqual(inside, { status: 206, download: 'biển.jpg', range: `bytes 10-19/${shared.inside.length}` });
    await tap('#list .back');
    await until(async () => (await rows()).join() === 'ngày 1,b.txt', 'one level back');
    await tap('#list .back');
    await until(async () => (await rows()).length === 4, 'the list back');
  } finally {
    await browser.close();
    await program.stop();
  }
});

// Folders sent from the phone page: a folder picked in a desktop browser arrives as the same
// tree, and the folder control shows only where the browser can pick one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { devices } from 'playwright-core';
import { launchBrowser, sha256, startProgram, until } from './harness.mjs';

let browser;
let fixtures;

before(async () => {
  browser = await launchBrowser();
  fixtures = mkdtempSync(join(tmpdir(), 'dropvane-phone-folders-'));
});

after(async () => {
  await browser?.close();
  rmSync(fixtures, { recursive: true, force: true });
});

// Every file under `root` by its path from there: its SHA-256.
function tree(root) {
  const files = {};
  const walk = (folder) => {
    for (const name of readdirSync(folder)) {
      const path = join(folder, name);
      if (statSync(path).isDirectory()) walk(path);
      else files[relative(root, path)] = sha256(readFileSync(path));
    }
  };
  walk(root);
  return files;
}

const folderControl = (page) => page.$eval('#dirpick', (node) => !node.hidden && node.getBoundingClientRect().height > 0);

test('a folder picked in a desktop browser arrives as the same tree, shown as one entry', async () => {
  const root = join(fixtures, 'Kỷ niệm 🎉');
  const paths = ['ảnh bìa.jpg', 'Ngày 1/biển 🌊.jpg', 'Ngày 1/IMG_0001.JPG', 'Ngày 2/IMG_0001.JPG',
                 'Ngày 2/Đêm/nhạc.mp3', 'trống/rỗng.txt'];
  const sizes = [300 * 1024, 20 * 1024 * 1024 + 3, 5000, 7000, 1, 0];
  paths.forEach((path, index) => {
    mkdirSync(join(root, path, '..'), { recursive: true });
    writeFileSync(join(root, path), randomBytes(sizes[index]));
  });
  const program = await startProgram();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'en-US' });
  const page = await context.newPage();
  try {
    await page.goto(program.phoneUrl);
    await page.waitForSelector('#list');
    assert.ok(await folderControl(page), 'the folder control shows in a desktop browser');
    assert.equal(await page.textContent('label[for=fd]'), 'Choose a folder to send');
    await page.setInputFiles('#fd', root);
    const rows = await until(async () => {
      const now = await page.$$eval('#sending .row', (all) => all.map((row) => ({
        name: row.querySelector('.name').textContent, ok: row.classList.contains('ok') })));
      return now.length === paths.length && now.every((row) => row.ok) && now;
    }, 'every file of the folder sent');
    // Each row names its file with its folders: two of them share a name.
    assert.deepEqual(rows.map((row) => row.name).sort(), paths.map((path) => 'Kỷ niệm 🎉/' + path).sort());

    const stored = join(program.recvDir, 'Kỷ niệm 🎉');
    assert.deepEqual(tree(stored), tree(root));
    assert.deepEqual(readdirSync(program.recvDir), ['Kỷ niệm 🎉']);
    const state = await (await fetch(new URL('state', program.desktopUrl), { headers: { Host: `127.0.0.1:${program.port}` } })).json();
    const entries = state.inbox.flatMap((phone) => phone.received);
    assert.deepEqual(entries.map(({ kind, name, files, size }) => ({ kind, name, files, size })),
      [{ kind: 'folder', name: 'Kỷ niệm 🎉', files: paths.length, size: sizes.reduce((sum, n) => sum + n, 0) }]);
  } finally {
    await context.close();
    await program.stop();
  }
});

// A drop carries entries that the page reads itself: a folder's reader gives its entries a
// part at a time. The browser gives no way to drop a real folder from a test, so the entries
// stand in for the browser's, around real files.
test('a dropped folder and a dropped file: the folder keeps its tree, the file goes alone', async () => {
  const program = await startProgram();
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const files = { 'Bản nháp/a.txt': 'a', 'Bản nháp/b.txt': 'bb', 'Bản nháp/c.txt': 'ccc', 'Bản nháp/sub/d.txt': 'dddd',
                  'Bản nháp/sub/e.txt': 'eeeee', 'Bản nháp/sub/sâu/f 🙂.txt': 'ffffff' };
  try {
    await page.goto(program.phoneUrl);
    await page.waitForSelector('#list');
    await page.evaluate(({ files }) => {
      const folder = (fullPath, children) => ({
        isFile: false, isDirectory: true, fullPath,
        createReader() {
          const left = children.slice();
          return { readEntries(done) { setTimeout(() => done(left.splice(0, 2)), 0); } };
        },
      });
      const file = (fullPath, text) => ({
        isFile: true, isDirectory: false, fullPath,
        file(done) { done(new File([text], fullPath.slice(fullPath.lastIndexOf('/') + 1))); },
      });
      const tree = {};
      for (const [path, text] of Object.entries(files)) {
        let node = tree;
        const parts = path.split('/');
        parts.slice(0, -1).forEach((part) => { node = node[part] = node[part] || {}; });
        node[parts[parts.length - 1]] = text;
      }
      const entryOf = (name, node, parent) => {
        const fullPath = parent + '/' + name;
        return typeof node === 'string' ? file(fullPath, node)
          : folder(fullPath, Object.entries(node).map(([child, value]) => entryOf(child, value, fullPath)));
      };
      const entries = [entryOf('Bản nháp', tree['Bản nháp'], ''), file('/lẻ.txt', 'alone')];
      const dropped = new DataTransfer();
      entries.forEach((entry, index) => dropped.items.add(new File(['x'], 'stand-in ' + index)));
      // Each item stands for its entry by its file's name (the list gives new wrappers each time).
      DataTransferItem.prototype.webkitGetAsEntry = function () {
        return entries[Number(this.getAsFile().name.replace('stand-in ', ''))];
      };
      document.body.dispatchEvent(new DragEvent('dragenter', { bubbles: true, dataTransfer: dropped }));
      document.body.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dropped }));
    }, { files });
    await until(async () => {
      const rows = await page.$$eval('#sending .row', (all) => all.map((row) => row.className));
      return rows.length === Object.keys(files).length + 1 && rows.every((name) => /\bok\b/.test(name));
    }, 'every dropped file sent');
    const expected = Object.fromEntries(Object.entries(files).map(([path, text]) => [join(...path.split('/').slice(1)), sha256(Buffer.from(text))]));
    assert.deepEqual(tree(join(program.recvDir, 'Bản nháp')), expected);
    assert.equal(readFileSync(join(program.recvDir, 'lẻ.txt'), 'utf8'), 'alone');
    assert.deepEqual(readdirSync(program.recvDir).sort(), ['Bản nháp', 'lẻ.txt']);
    assert.equal(await page.evaluate(() => document.body.classList.contains('dropping')), false, 'the page lit up no longer');
  } finally {
    await context.close();
    await program.stop();
  }
});

test('the folder control is hidden where the browser cannot pick folders', async () => {
  const program = await startProgram();
  const cases = [
    { what: 'a phone', options: { ...devices['Pixel 7'] } },
    { what: 'a desktop browser without the folder attribute', options: { viewport: { width: 1280, height: 800 } },
      script: () => { delete HTMLInputElement.prototype.webkitdirectory; } },
  ];
  try {
    for (const { what, options, script } of cases) {
      const context = await browser.newContext(options);
      if (script) await context.addInitScript(script);
      const page = await context.newPage();
      try {
        await page.goto(program.phoneUrl);
        await page.waitForSelector('#list');
        assert.equal(await folderControl(page), false, what);
        assert.ok(await page.isVisible('label[for=f]'), `${what}: the file control stays`);
      } finally {
        await context.close();
      }
    }
  } finally {
    await program.stop();
  }
});

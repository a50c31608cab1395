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
    await until(async () => {
      const rows = await page.$$eval('#sending .row', (all) => all.map((row) => row.className));
      return rows.length === paths.length && rows.every((name) => /\bok\b/.test(name));
    }, 'every file of the folder sent');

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

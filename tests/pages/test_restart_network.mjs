// The program closed in the middle of a phone's upload and started again on the same data
// folder, over a link that is not loopback (netns.mjs): the upload goes on with only the
// bytes the computer lacks, and the row says "Sent" only once the file is stored.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomFillSync } from 'node:crypto';
import { createReadStream, existsSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync, writeFileSync, writeSync, closeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { devices } from 'playwright-core';
import { MiB, PICK, chooseFiles, sha256, startProgram, until } from './harness.mjs';
import { COMPUTER_ADDRESS, canMakeLinks, launchPhoneBrowser, makeLink } from './netns.mjs';
import { startWebKit, webkitMissing } from './webkit.mjs';

const CHUNK = 16 * MiB;
const SIZE = 256 * MiB;
const skip = canMakeLinks() ? false : 'needs root, network namespaces, veth and tbf';

let fixtures;
let bigFile;
let bigHash;

before(() => {
  if (skip) return;
  fixtures = mkdtempSync(join(tmpdir(), 'dropvane-restart-'));
  bigFile = join(fixtures, 'quay phim.mp4');
  const bytes = Buffer.allocUnsafe(SIZE);
  randomFillSync(bytes);
  writeFileSync(bigFile, bytes);
  bigHash = sha256(bytes);
});

after(() => {
  if (fixtures) rmSync(fixtures, { recursive: true, force: true });
});

function sha256File(path) {
  return new Promise((resolve, reject) => {
    const hash = createHash('sha256');
    createReadStream(path).on('data', (part) => hash.update(part)).on('end', () => resolve(hash.digest('hex')))
      .on('error', reject);
  });
}

// The bytes the computer's end of the link has taken in so far.
function receivedBytes(link) {
  const [stats] = JSON.parse(execFileSync('ip', ['-n', link.computerNs, '-s', '-j', 'link', 'show', 'dev', link.computerDev]));
  return stats.stats64.rx.bytes;
}

// A phone's browser in the link's phone namespace, driven alike whatever it is: `run` runs a
// function in the page with its arguments and gives back its value.
const PHONES = {
  async chromium(link) {
    const browser = await launchPhoneBrowser(link);
    const page = await (await browser.newContext({ ...devices['Pixel 7'], locale: 'en-US' })).newPage();
    return {
      goto: (url) => page.goto(url),
      chooseFiles: (paths) => chooseFiles(page, PICK, paths),
      run: (fn, ...args) => page.evaluate(fn, ...args),
      close: () => browser.close(),
    };
  },
  async webkit(link) {
    const browser = await startWebKit({ TZ: 'Europe/London', LANGUAGE: 'en_US' }, { netns: link.phoneNs });
    return {
      goto: (url) => browser.goto(url),
      chooseFiles: (paths) => browser.chooseFiles('#f', paths),
      run: (fn, ...args) => browser.run(fn, ...args),
      close: () => browser.close(),
    };
  },
};

function rowMeta(phone) {
  return phone.run(() => {
    const row = document.querySelector('#sending .row');
    return row && {
      meta: row.querySelector('.meta').textContent,
      state: row.classList.contains('ok') ? 'ok' : row.classList.contains('fail') ? 'fail' : '',
    };
  });
}

// Spoils one byte of the first chunk the record beside the part file holds; its offset.
function damageRecordedChunk(recvDir, id) {
  const [, ...chunks] = readFileSync(join(recvDir, `.${id}.dropvaneheld`), 'utf8').trim().split('\n');
  const [first] = chunks.map((line) => line.split(' ').map(Number)).sort((a, b) => a[0] - b[0])[0];
  const part = openSync(join(recvDir, `.${id}.dropvanepart`), 'r+');
  try {
    const at = first + 1000;
    writeSync(part, Buffer.from([readFileSync(bigFile)[at] ^ 0xff]), 0, 1, at);
  } finally {
    closeSync(part);
  }
  return first;
}

async function uploadAcrossRestart(browserKind, { damage }) {
  const link = makeLink({ rateMbit: 200 });
  const home = mkdtempSync(join(tmpdir(), 'dropvane-restart-home-'));
  const start = () => startProgram([], {}, { wrap: link.inComputer([]), address: COMPUTER_ADDRESS, home });
  let program;
  const phone = await PHONES[browserKind](link);
  try {
    program = await start();
    await phone.goto(program.phoneUrl);
    await phone.chooseFiles([bigFile]);
    const id = await until(async () => JSON.parse(await phone.run(() => localStorage.getItem('dropvane.uploads')) || '[]')[0]?.id,
      'the upload begun');
    // What the computer holds; nothing while it cannot be reached.
    const held = () => phone.run(async (u) => {
      try {
        const answer = await fetch(`api/upload?u=${u}`, { cache: 'no-store' });
        return answer.status === 200 ? await answer.json() : null;
      } catch (e) {
        return null;
      }
    }, id);
    await until(async () => (await held())?.got >= 0.4 * SIZE, '40 % held', 120000);
    await program.stop();

    const damagedAt = damage ? damageRecordedChunk(program.recvDir, id) : null;
    program = await start();
    const heldAfter = await until(held, 'the computer back');
    assert.ok(heldAfter.got >= 0.35 * SIZE, `the next run holds what the last one did: ${JSON.stringify(heldAfter)}`);
    if (damage) {
      assert.ok(!heldAfter.ranges.some(([first, end]) => first <= damagedAt && end > damagedAt), 'the damaged chunk is not held');
    }
    const takenBefore = receivedBytes(link);

    const row = await until(async () => {
      const now = await rowMeta(phone);
      return now?.state && now;
    }, 'the upload to end', 300000);
    // At once: "Sent" comes only after the computer stored the file.
    const stored = existsSync(join(program.recvDir, 'quay phim.mp4'));
    assert.deepEqual(row, { meta: '256 MB · Sent', state: 'ok' });
    assert.ok(stored, 'the file is stored when the row says "Sent"');
    assert.deepEqual(readdirSync(program.recvDir).filter((name) => name.startsWith('.')), [], 'no part file or record left');
    assert.equal(await sha256File(join(program.recvDir, 'quay phim.mp4')), bigHash);
    // What crossed the link after the restart: the missing bytes (the chunks under way at the
    // end among them) and at most one chunk more, with the headers and the packets' own
    // overhead; the whole file again would be far more.
    const missing = SIZE - heldAfter.got;
    const taken = receivedBytes(link) - takenBefore;
    assert.ok(taken <= (missing + CHUNK) * 1.06, `${taken} bytes for ${missing} missing`);
    assert.ok((missing + CHUNK) * 1.06 < SIZE, 'the bound tells a resumed upload from a whole one');
  } finally {
    await phone.close();
    await program?.stop();
    link.remove();
    rmSync(home, { recursive: true, force: true });
  }
}

for (const browserKind of ['chromium', 'webkit']) {
  const skipped = skip || (browserKind === 'webkit' && webkitMissing && 'needs WebKitGTK\'s MiniBrowser, WebKitWebDriver and Xvfb');
  describe(`the program started again in the middle of an upload, in ${browserKind}`, { skip: skipped, concurrency: true }, () => {
    it('goes on with only the bytes it lacks', () => uploadAcrossRestart(browserKind, { damage: false }));
    it('sends again a chunk whose bytes changed on disk', () => uploadAcrossRestart(browserKind, { damage: true }));
  });
}

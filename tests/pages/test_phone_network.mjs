// The phone page over a link that is not loopback, rate-capped and cut for a while: the
// program in one network namespace, the phone's Chromium and curl in another (netns.mjs).
// The cases run at the same time, each on its own link.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createHash, randomFillSync } from 'node:crypto';
import { copyFileSync, createReadStream, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { devices } from 'playwright-core';
import { MiB, PICK, chooseFiles, sha256, startProgram, until } from './harness.mjs';
import { COMPUTER_ADDRESS, canMakeLinks, launchPhoneBrowser, makeLink, sentBytes } from './netns.mjs';

const CHUNK = 16 * MiB;
const SIZE = 200 * MiB;
const RATE_MBIT = 200;
const WAITING = 'Waiting for the computer…';
const skip = canMakeLinks() ? false : 'needs root, network namespaces, veth and tbf';

let fixtures;
let bigFile;
let bigHash;

function sha256File(path) {
  return new Promise((resolve, reject) => {
    const hash = createHash('sha256');
    createReadStream(path).on('data', (part) => hash.update(part)).on('end', () => resolve(hash.digest('hex')))
      .on('error', reject);
  });
}

before(async () => {
  if (skip) return;
  fixtures = mkdtempSync(join(tmpdir(), 'dropvane-network-'));
  bigFile = join(fixtures, 'quay phim.mp4');
  const bytes = Buffer.allocUnsafe(SIZE);
  randomFillSync(bytes);
  writeFileSync(bigFile, bytes);
  bigHash = sha256(bytes);
});

after(() => {
  if (fixtures) rmSync(fixtures, { recursive: true, force: true });
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A link with the program on its far end; `body` runs with both, and everything is removed after.
async function onLink(paths, body) {
  const link = makeLink({ rateMbit: RATE_MBIT });
  let program;
  try {
    program = await startProgram(paths, {}, { wrap: link.inComputer([]), address: COMPUTER_ADDRESS });
    await body(link, program);
  } finally {
    await program?.stop();
    link.remove();
  }
}

// The relay (relay_process.mjs) in the computer's namespace, on the link's address, in front of
// the program; it tells the chunk requests it has seen.
async function startRelayInComputer(link, port, offset, action) {
  const argv = link.inComputer([process.execPath, join(import.meta.dirname, 'relay_process.mjs'),
    COMPUTER_ADDRESS, String(port), String(offset), JSON.stringify(action)]);
  const child = spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  let rest = '';
  let started;
  const portKnown = new Promise((resolve) => { started = resolve; });
  child.stdout.on('data', (part) => {
    const text = rest + part;
    const complete = text.split('\n');
    rest = complete.pop();
    for (const line of complete) {
      const entry = JSON.parse(line);
      if (entry.port) started(entry.port);
      else lines.push(entry.line);
    }
  });
  const ended = new Promise((resolve) => child.on('exit', resolve));
  child.on('exit', () => started(null));
  const relayPort = await portKnown;
  if (!relayPort) throw new Error('the relay did not start');
  return {
    port: relayPort,
    chunkOffsets: () => lines.filter((line) => / \/[^ ]*\/up\?/.test(line))
      .map((line) => Number(new URL(line.split(' ')[1], 'http://x').searchParams.get('o'))),
    async stop() {
      if (child.exitCode === null) child.kill('SIGTERM');
      await ended;
    },
  };
}

// Notes every chunk request of a page: its offset, when it started, and whether it was answered 200.
function watchChunks(page, log) {
  const entries = new Map();
  page.on('request', (request) => {
    if (!request.url().includes('/up?')) return;
    const entry = { offset: Number(new URL(request.url()).searchParams.get('o')), at: Date.now(), ok: null };
    entries.set(request, entry);
    log.push(entry);
  });
  page.on('response', (response) => {
    const entry = entries.get(response.request());
    if (entry) entry.ok = response.status() === 200;
  });
  page.on('requestfailed', (request) => {
    const entry = entries.get(request);
    if (entry) entry.ok = false;
  });
}

// The video that keeps the screen on where the page has no wake lock.
const awake = (page) => page.evaluate(() => {
  const video = document.querySelector('video');
  return { wakeLock: 'wakeLock' in navigator, video: video && {
    playing: !video.paused && video.readyState >= 2, muted: video.muted, inline: video.playsInline, loop: video.loop,
  } };
});

async function rowMeta(page) {
  return page.$eval('#sending .row', (row) => ({
    meta: row.querySelector('.meta').textContent,
    state: row.classList.contains('ok') ? 'ok' : row.classList.contains('fail') ? 'fail' : '',
  }));
}

function receivedHash(program) {
  const names = readdirSync(program.recvDir).filter((name) => !name.endsWith('.dropvanepart'));
  assert.deepEqual(names, ['quay phim.mp4']);
  return sha256File(join(program.recvDir, names[0]));
}

async function uploadAcrossOutage(outageMs) {
  await onLink([], async (link, program) => {
    const browser = await launchPhoneBrowser(link);
    try {
      const context = await browser.newContext({ ...devices['Pixel 7'], locale: 'en-US' });
      const page = await context.newPage();
      const log = [];
      watchChunks(page, log);
      await page.goto(program.phoneUrl);
      assert.equal(await page.evaluate(() => window.isSecureContext), false, 'a phone on Wi-Fi sees no secure context');
      await chooseFiles(page, PICK, [bigFile]);
      await until(() => log.filter((entry) => entry.ok).length >= 3, 'three chunks through', 120000);
      // A loaded machine may take a moment to start the video.
      await until(async () => (await awake(page)).video?.playing, 'the video playing', 20000);
      assert.deepEqual(await awake(page), { wakeLock: false, video: { playing: true, muted: true, inline: true, loop: true } },
        'the screen is kept on by a video');

      link.down();
      const cutAt = Date.now();
      const answeredBefore = new Set(log.filter((entry) => entry.ok).map((entry) => entry.offset));
      const seen = new Set();
      while (Date.now() - cutAt < outageMs) {
        seen.add((await rowMeta(page)).meta);
        await sleep(250);
      }
      const sentWhileDown = log.filter((entry) => entry.at >= cutAt).length;
      link.up();
      const upAt = Date.now();

      const row = await until(async () => {
        const now = await rowMeta(page);
        return now.state && now;
      }, 'the upload to end', 600000);
      assert.deepEqual(row, { meta: '200 MB · Sent', state: 'ok' }, `${outageMs} ms down`);
      assert.equal((await awake(page)).video.playing, false, 'the video stops with the queue');
      assert.ok(seen.has(WAITING), `${outageMs} ms down: the row says it waits (saw ${[...seen]})`);
      assert.equal(await receivedHash(program), bigHash);
      const after = log.filter((entry) => entry.at >= upAt).map((entry) => entry.offset);
      assert.equal(new Set(after).size, after.length, 'after the link is back, each chunk goes at most once');
      assert.deepEqual(after.filter((offset) => answeredBefore.has(offset)), [], 'no chunk the computer answered goes again');
      assert.ok(sentWhileDown <= 3, 'at most the chunks of that moment start while the link is down');
    } finally {
      await browser.close();
    }
  });
}

describe('a phone on a link that is not loopback', { skip, concurrency: true }, () => {
  it('an upload goes on after the link was down for 5 s', () => uploadAcrossOutage(5000));
  it('an upload goes on after the link was down for 30 s', () => uploadAcrossOutage(30000));
  it('an upload goes on after the link was down for 3 minutes', () => uploadAcrossOutage(180000));

  // 512 MiB at 1 Gbit/s, a relay of the test's own inside the computer's namespace between the
  // link and the program; what it does to the first request of the fifth chunk, and the chunks
  // the computer is then sent.
  const DAMAGED_AT = 4 * CHUNK;
  const damage = [
    { what: 'one bit flipped in one chunk', action: { flipBitAt: 7 * MiB + 3 } },
    { what: 'a body cut short', action: { cutTo: 3 * MiB } },
  ];
  for (const { what, action } of damage) {
    it(`512 MiB with ${what} on the way: that chunk is sent again and the stored file is the source`, async () => {
      const size = 512 * MiB;
      const source = join(fixtures, `${what}.bin`);
      // Written and hashed a piece at a time: the cases run together, each with its own file.
      const hash = createHash('sha256');
      const piece = Buffer.allocUnsafe(CHUNK);
      writeFileSync(source, '');
      for (let at = 0; at < size; at += CHUNK) {
        randomFillSync(piece);
        hash.update(piece);
        writeFileSync(source, piece, { flag: 'a' });
      }
      const sourceHash = hash.digest('hex');
      const link = makeLink({ rateMbit: 1000 });
      let program, relay;
      try {
        program = await startProgram([], {}, { wrap: link.inComputer([]), address: COMPUTER_ADDRESS });
        relay = await startRelayInComputer(link, program.port, DAMAGED_AT, action);
        const browser = await launchPhoneBrowser(link);
        try {
          const context = await browser.newContext({ ...devices['Pixel 7'], locale: 'en-US' });
          const page = await context.newPage();
          await page.goto(program.phoneUrl.replace(`:${program.port}/`, `:${relay.port}/`));
          await chooseFiles(page, PICK, [source]);
          await until(async () => (await rowMeta(page)).state, 'the upload to end', 300000);
          assert.deepEqual(await rowMeta(page), { meta: '512 MB · Sent', state: 'ok' }, what);
        } finally {
          await browser.close();
        }
        const offsets = relay.chunkOffsets().sort((a, b) => a - b);
        const expected = Array.from({ length: size / CHUNK }, (_, i) => i * CHUNK);
        expected.splice(4, 0, DAMAGED_AT);
        assert.deepEqual(offsets, expected, `${what}: every chunk once, the damaged one twice`);
        const names = readdirSync(program.recvDir).filter((name) => !name.startsWith('.'));
        assert.deepEqual(names, [`${what}.bin`]);
        assert.equal(await sha256File(join(program.recvDir, names[0])), sourceHash, what);
      } finally {
        await relay?.stop();
        await program?.stop();
        link.remove();
        rmSync(source, { force: true });
      }
    });
  }

  it('a page closed mid-upload goes on from a new page with only the missing chunks', async () => {
    await onLink([], async (link, program) => {
      const browser = await launchPhoneBrowser(link);
      try {
        const context = await browser.newContext({ ...devices['Pixel 7'], locale: 'en-US' });
        const first = await context.newPage();
        const firstLog = [];
        watchChunks(first, firstLog);
        await first.goto(program.phoneUrl);
        await chooseFiles(first, PICK, [bigFile]);
        await until(() => firstLog.filter((entry) => entry.ok).length >= 4, 'four chunks through', 120000);
        const [{ id }] = JSON.parse(await first.evaluate(() => localStorage.getItem('dropvane.uploads')));
        await first.close();

        const second = await context.newPage();
        const secondLog = [];
        watchChunks(second, secondLog);
        await second.goto(program.phoneUrl);
        // What the computer holds once the closed page's connections have ended.
        let held;
        await until(async () => {
          const now = await second.evaluate(async (u) => (await fetch(`api/upload?u=${u}`)).json(), id);
          const same = held && JSON.stringify(now) === JSON.stringify(held);
          held = now;
          return same;
        }, 'the computer to settle', 30000);
        const missing = [];
        for (let offset = 0; offset < SIZE; offset += CHUNK) {
          if (!held.ranges.some(([first, end]) => first <= offset && end >= Math.min(SIZE, offset + CHUNK))) missing.push(offset);
        }
        assert.ok(missing.length > 0 && missing.length < SIZE / CHUNK, `some chunks held: ${JSON.stringify(held)}`);
        await chooseFiles(second, PICK, [bigFile]);
        await until(async () => (await rowMeta(second)).state === 'ok', 'the upload to end', 300000);
        assert.deepEqual(secondLog.map((entry) => entry.offset).sort((a, b) => a - b), missing, 'only the missing chunks');
        assert.equal(await receivedHash(program), bigHash);
      } finally {
        await browser.close();
      }
    });
  });

  it('a download cut by the link going down is finished by a Range request', async () => {
    await onLink([bigFile], async (link, program) => {
      const out = join(fixtures, `download-${Date.now()}`);
      const url = `${program.phoneUrl}f/1/${encodeURIComponent('quay phim.mp4')}`;
      const curl = (extra) => new Promise((resolve) => {
        const argv = link.inPhone(['curl', '-sS', '--speed-limit', '1', '--speed-time', '5', '-o', out,
          '-w', '%{http_code}', ...extra, url]);
        const child = spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'pipe', 'ignore'] });
        let status = '';
        child.stdout.on('data', (part) => { status += part; });
        child.on('exit', (code) => resolve({ code, status }));
      });
      const cut = curl([]);
      await until(() => { try { return statSync(out).size > 50 * MiB; } catch { return false; } }, 'half the download', 60000);
      link.down();
      const first = await cut;
      link.up();
      assert.notEqual(first.code, 0, 'the first download was cut');
      const cutSize = statSync(out).size;
      assert.ok(cutSize < SIZE, 'the cut file is short');
      const resumed = await curl(['-C', '-']);
      assert.deepEqual(resumed, { code: 0, status: '206' });
      assert.equal(await sha256File(out), bigHash);
      rmSync(out, { force: true });
    });
  });

  it('a folder download in Chromium, cut when the link drops, is resumed by the browser', async () => {
    const folder = join(fixtures, 'chuyến đi');
    mkdirSync(folder, { recursive: true });
    copyFileSync(bigFile, join(folder, 'quay phim.mp4'));
    writeFileSync(join(folder, 'ghi chú.txt'), 'xin chào');
    await onLink([folder], async (link, program) => {
      // The archive as the computer sends it, fetched inside its own namespace.
      const archiveUrl = `http://127.0.0.1:${program.port}/${program.token}/f/1/x`;
      const fetch = link.inComputer(['curl', '-sSf', archiveUrl]);
      const whole = execFileSync(fetch[0], fetch.slice(1), { maxBuffer: 2 * SIZE });
      const browser = await launchPhoneBrowser(link);
      try {
        const context = await browser.newContext({ ...devices['Pixel 7'], locale: 'en-US', acceptDownloads: true });
        const page = await context.newPage();
        await page.goto(program.phoneUrl);
        await page.waitForSelector('#list .row');
        const before = sentBytes(link);
        const started = page.waitForEvent('download');
        await page.tap('#list .row:first-child a');  // the folder's "Get": a plain navigation
        const download = await started;
        assert.equal(download.suggestedFilename(), 'chuyến đi.zip');
        await until(() => sentBytes(link) - before > 60 * MiB, 'part of the archive sent', 60000);
        // The link drops and the phone's connection with it; the link comes back.
        link.down();
        execFileSync('ip', ['netns', 'exec', link.phoneNs, 'ss', '-K', 'dst', COMPUTER_ADDRESS], { stdio: 'ignore' });
        await sleep(1500);
        link.up();
        // Playwright lets go of a download once it is interrupted; the browser's own downloads
        // page resumes it, as the phone's user would.
        assert.equal(await download.failure(), 'canceled');
        const manager = await context.newPage();
        await manager.goto('chrome://downloads');
        const item = () => manager.evaluate(() => {
          const row = document.querySelector('downloads-manager').shadowRoot.querySelector('downloads-item');
          return row?.data && { resume: row.data.resume, path: row.data.filePath, reason: row.data.lastReasonText };
        });
        const cut = await until(async () => { const now = await item(); return now?.resume && now; }, 'a resumable download', 20000);
        assert.equal(cut.reason, 'Failed - Network error');
        await manager.evaluate(() => document.querySelector('downloads-manager').shadowRoot.querySelector('downloads-item')
          .shadowRoot.querySelector('#pause-or-resume').click());
        const saved = cut.path;
        await until(() => { try { return statSync(saved).size === whole.length; } catch { return false; } },
          'the resumed download to end', 120000);
        assert.equal(await sha256File(saved), sha256(whole), 'the archive, whole and right');
        // Resumed, not begun again: the link carried the archive about once.
        const sent = sentBytes(link) - before;
        assert.ok(sent < whole.length * 1.1, `${sent} bytes sent for an archive of ${whole.length}`);
      } finally {
        await browser.close();
      }
    });
  });
});

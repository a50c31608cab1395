// Batches of files from a phone on a rate-capped link that is not loopback (two network
// namespaces joined by a veth pair, tbf on both ends; needs root), in the same rounds as:
// the same bytes as one file through the phone page, and a stand-in page of a few lines that
// PUTs the same files to nginx with the same number of requests in flight across files.
//   node bench/batch_link.mjs [RATE_MBIT...]       (default 200)
// ROUNDS (default 3) rounds; medians are shown as fractions of the link, as ratios to one
// file and to the stand-in, and as files a second. BATCHES names some of small, photos,
// mixed (default all three) and tiny (1,000 files of 1 KiB, the per-file cost). DELAY_MS
// holds each packet that long each way (2 for Wi-Fi's round trip of 4 ms, 20 for a link through
// the internet; needs Debian's vde-switch and vde-wirefilter). Build first; DROPVANE_BIN names
// another build. TCP's own headers cap the fraction near 0.965.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { randomFillSync } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chooseFiles, devices, startProgram } from '../tests/pages/harness.mjs';
import { COMPUTER_ADDRESS, launchPhoneBrowser, makeLink } from '../tests/pages/netns.mjs';

const MiB = 1024 * 1024;
const rates = process.argv.slice(2).length ? process.argv.slice(2).map(Number) : [200];
const rounds = Number(process.env.ROUNDS || 3);
const BATCHES = {
  small: [[1000, MiB / 4]],
  photos: [[300, 2 * MiB]],
  mixed: [[30, 2 * MiB], [2, 300 * MiB]],
  // Not run unless named: on a fast link, files so small that the per-file cost is all.
  tiny: [[1000, 1024]],
};
const chosen = (process.env.BATCHES || 'small,photos,mixed').split(',');
const delayMs = Number(process.env.DELAY_MS || 0);
const STAND_IN_PORT = 8091;
// As many as the phone page keeps in flight (pages/phone/uploads.js, REQUESTS_IN_FLIGHT);
// IN_FLIGHT tries another number, beside a page changed to match.
const IN_FLIGHT = Number(process.env.IN_FLIGHT || 6);

const work = mkdtempSync(join(tmpdir(), 'dropvane-bench-batch-'));

// The batch's files, each of random bytes, and one file as large as all of them.
function makeBatch(name) {
  const folder = join(work, name);
  mkdirSync(folder);
  const files = [];
  let total = 0;
  BATCHES[name].forEach(([count, size], group) => {
    const bytes = Buffer.allocUnsafe(size);
    for (let i = 0; i < count; i++) {
      randomFillSync(bytes);
      const path = join(folder, `IMG_${group}${String(i).padStart(4, '0')}.JPG`);
      writeFileSync(path, bytes);
      files.push({ path, size });
      total += size;
    }
  });
  const one = join(work, `${name}-one.bin`);
  const piece = Buffer.allocUnsafe(16 * MiB);
  writeFileSync(one, '');
  for (let left = total; left > 0; left -= piece.length) {
    randomFillSync(piece);
    writeFileSync(one, left >= piece.length ? piece : piece.subarray(0, left), { flag: 'a' });
  }
  return { name, files, total, one };
}

// The stand-in: each file one PUT, the same number in flight across the batch, no more.
const STAND_IN_PAGE = `<!DOCTYPE html>
<meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<input type="file" id="f" multiple><label for="f">Send</label>
<script>
document.getElementById('f').onchange = async function () {
  const files = Array.from(this.files);
  let next = 0;
  async function worker() {
    for (let i; (i = next++) < files.length;) {
      const answer = await fetch('dav/' + files[i].name, { method: 'PUT', body: files[i] });
      if (!answer.ok) throw new Error('HTTP ' + answer.status);
    }
  }
  await Promise.all(Array.from({ length: ${IN_FLIGHT} }, worker));
  document.body.classList.add('done');
};
</script>
`;

function startStandIn(link) {
  const dir = join(work, 'nginx');
  rmSync(dir, { recursive: true, force: true });
  for (const sub of ['html/dav', 'body']) mkdirSync(join(dir, sub), { recursive: true });
  writeFileSync(join(dir, 'html', 'index.html'), STAND_IN_PAGE);
  writeFileSync(join(dir, 'nginx.conf'), `user root;
worker_processes auto;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  types { text/html html; }
  default_type application/octet-stream;
  client_body_temp_path ${dir}/body;
  server {
    listen ${COMPUTER_ADDRESS}:${STAND_IN_PORT};
    root ${dir}/html;
    location /dav/ { dav_methods PUT; client_max_body_size 0; client_body_buffer_size 1m; }
  }
}
`);
  const argv = link.inComputer(['nginx', '-c', join(dir, 'nginx.conf'), '-g', 'daemon off;']);
  const child = spawn(argv[0], argv.slice(1), { stdio: 'ignore' });
  return {
    url: `http://${COMPUTER_ADDRESS}:${STAND_IN_PORT}/`,
    stored: join(dir, 'html', 'dav'),
    async stop() {
      if (child.exitCode !== null) return;
      const ended = new Promise((resolve) => child.on('exit', resolve));
      child.kill('SIGTERM');
      await ended;
    },
  };
}

// From the moment the files are chosen to the moment the page shows the last one done, on
// the page's own clock. `done` names what the page shows when it is: the stand-in's body
// class, or as many finished rows as files.
async function sendSeconds(browser, url, paths, done) {
  const context = await browser.newContext({ ...devices['Pixel 7'] });
  try {
    const page = await context.newPage();
    await page.goto(url);
    await page.evaluate(({ count, standIn }) => {
      window.addEventListener('change', () => { window.benchChosenAt = performance.now(); }, true);
      // Counted as rows finish, so that watching costs the page nothing per row.
      const finished = new WeakSet();
      let rows = 0;
      new MutationObserver((records) => {
        for (const record of records) {
          const target = record.target;
          if (standIn ? target === document.body && target.classList.contains('done')
                      : target.classList.contains('row') && target.classList.contains('ok') && !finished.has(target)) {
            finished.add(target);
            if (standIn || ++rows === count) window.benchDoneAt = performance.now();
          }
        }
      }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ['class'] });
    }, { count: paths.length, standIn: done === 'stand-in' });
    await chooseFiles(page, 'label[for=f]', paths);
    await page.waitForFunction(() => window.benchDoneAt, null, { polling: 500, timeout: 1800000 }).catch(async (error) => {
      console.error(await page.evaluate(() => document.body.innerText.slice(0, 2000)).catch(() => 'the page is gone'));
      throw error;
    });
    const seconds = await page.evaluate(() => (window.benchDoneAt - window.benchChosenAt) / 1000);
    console.error(`${done}, ${paths.length} files: ${seconds.toFixed(2)} s`);
    return seconds;
  } finally {
    await context.close();
  }
}

// What arrived is what was sent (by size; the page tests check bytes), and is removed, so
// that the next round finds nothing there already.
function takeStored(folder, expected) {
  const names = readdirSync(folder).filter((name) => !name.startsWith('.'));
  let bytes = 0;
  for (const name of names) bytes += readFileSync(join(folder, name)).length;
  for (const name of readdirSync(folder)) rmSync(join(folder, name), { recursive: true, force: true });
  if (names.length !== expected.count || bytes !== expected.bytes) {
    throw new Error(`stored ${names.length} files, ${bytes} bytes; sent ${expected.count}, ${expected.bytes}`);
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const rows = [];
try {
  const batches = chosen.map(makeBatch);
  for (const rate of rates) {
    const link = makeLink({ rateMbit: rate, delayMs });
    let program, standIn, browser;
    try {
      await link.ready;
      program = await startProgram([], {}, { wrap: link.inComputer([]), address: COMPUTER_ADDRESS });
      standIn = startStandIn(link);
      browser = await launchPhoneBrowser(link);
      for (const batch of batches) {
        const fraction = (seconds) => (batch.total * 8) / seconds / (rate * 1e6);
        const paths = batch.files.map((file) => file.path);
        const figures = { standIn: [], page: [], one: [] };
        for (let round = 0; round < rounds; round++) {
          figures.standIn.push(await sendSeconds(browser, standIn.url, paths, 'stand-in'));
          takeStored(standIn.stored, { count: paths.length, bytes: batch.total });
          figures.page.push(await sendSeconds(browser, program.phoneUrl, paths, 'page'));
          takeStored(program.recvDir, { count: paths.length, bytes: batch.total });
          figures.one.push(await sendSeconds(browser, program.phoneUrl, [batch.one], 'page'));
          takeStored(program.recvDir, { count: 1, bytes: batch.total });
        }
        const page = median(figures.page);
        rows.push({
          what: `${BATCHES[batch.name].map(([count, size]) => `${count} × ${size >= MiB / 4 ? `${size / MiB} MiB` : `${size / 1024} KiB`}`).join(' + ')}, ${rate} Mbit/s${delayMs ? `, ${2 * delayMs} ms round trip` : ''}`,
          page: fraction(page), one: fraction(median(figures.one)), standIn: fraction(median(figures.standIn)),
          filesPerSecond: paths.length / page,
        });
      }
    } finally {
      await browser?.close();
      await standIn?.stop();
      await program?.stop();
      link.remove();
    }
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
console.log(`Medians of ${rounds} rounds; in each round the stand-in, then the page, then one file of the same bytes.`);
console.log('| Batch, link | Page, fraction of the link | One file | Stand-in | Page / one file | Page / stand-in | Files/s |');
console.log('|---|---:|---:|---:|---:|---:|---:|');
for (const row of rows) {
  console.log(`| ${row.what} | ${row.page.toFixed(3)} | ${row.one.toFixed(3)} | ${row.standIn.toFixed(3)} | ` +
              `${(row.page / row.one).toFixed(3)} | ${(row.page / row.standIn).toFixed(3)} | ${row.filesPerSecond.toFixed(1)} |`);
}

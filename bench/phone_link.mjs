// A phone on a rate-capped link that is not loopback (two network namespaces joined by a
// veth pair, tbf on both ends; needs root), measured against a stand-in in the same namespace
// and the same rounds: nginx serving a page of a few lines that slices the file and stores
// the pieces as WebDAV PUTs (16 MiB, three in flight, as the phone page sends them), and
// serving the same file for downloads.
//   node bench/phone_link.mjs [SIZE_MIB] [RATE_MBIT...]     (default 512 MiB at 200 and 1000)
// ROUNDS (default 3) rounds, each the stand-in then the program; medians are shown, each as a
// fraction of the link and as a ratio to the stand-in; uploads through headless Chromium and,
// when it is installed (WEBKIT=0 leaves it out), WebKitGTK. PROFILE=1 also prints where each
// upload's CPU went (per process, and the page's own script from a DevTools CPU profile)
// and the chunk timings the page sees. Build first; DROPVANE_BIN names another build. TCP's
// own headers cap the fraction near 0.965.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { randomFillSync } from 'node:crypto';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chooseFiles, devices, startProgram } from '../tests/pages/harness.mjs';
import { COMPUTER_ADDRESS, launchPhoneBrowser, makeLink } from '../tests/pages/netns.mjs';
import { webkitMissing } from '../tests/pages/webkit.mjs';

const [sizeArg, ...rateArgs] = process.argv.slice(2);
const sizeMib = Number(sizeArg || 512);
const rates = rateArgs.length ? rateArgs.map(Number) : [200, 1000];
const rounds = Number(process.env.ROUNDS || 3);
const profiling = process.env.PROFILE === '1';
const withWebKit = !webkitMissing && process.env.WEBKIT !== '0';
// Candidates for the page's lost time, each ruled in or out by an upload through the page
// without it (a script run before the page's own): VARIANTS=no-video,no-progress,... (names
// below) adds them to every round.
const VARIANTS = {
  // The video that keeps the screen on never plays.
  'no-video': () => { HTMLMediaElement.prototype.play = () => Promise.resolve(); },
  // No progress events reach the page: the row is drawn when a chunk ends.
  'no-progress': () => {
    Object.defineProperty(XMLHttpRequestUpload.prototype, 'onprogress', { set() {}, get() { return null; } });
  },
  // The bar jumps instead of gliding.
  'no-transition': () => {
    document.addEventListener('DOMContentLoaded', () => {
      document.head.appendChild(document.createElement('style')).textContent = '.bar>i{transition:none!important}';
    });
  },
  // No checksums: the page's CRC worker hands the bytes straight back, and no chunk carries
  // a CRC, so the computer checks none. The rest (each chunk read whole, then sent) stays.
  'no-checksum': () => {
    const Real = window.Worker;
    window.Worker = function () {
      return new Real(URL.createObjectURL(new Blob(['onmessage = (e) => postMessage({ id: e.data.id, buffer: e.data.buffer, crc: 0 }, [e.data.buffer]);'])));
    };
    const open = XMLHttpRequest.prototype.open;
    XMLHttpRequest.prototype.open = function (method, url, ...rest) { return open.call(this, method, url.replace(/&c=\d+/, ''), ...rest); };
  },
  // No list poll after the first.
  'no-poll': () => {
    const every = window.setInterval;
    window.setInterval = (fn, ms, ...rest) => (ms === 3000 ? 0 : every(fn, ms, ...rest));
  },
};
const variants = (process.env.VARIANTS || '').split(',').filter(Boolean);
for (const name of variants) if (!VARIANTS[name]) throw new Error(`no variant ${name}: ${Object.keys(VARIANTS)}`);
const size = sizeMib * 1024 * 1024;
const STAND_IN_PORT = 8090;

const work = mkdtempSync(join(tmpdir(), 'dropvane-bench-link-'));
const file = join(work, 'big.bin');
const bytes = Buffer.allocUnsafe(size);
randomFillSync(bytes);
writeFileSync(file, bytes);
// A folder of the same bytes in four files, for the page's folder download.
const folder = join(work, 'folder');
mkdirSync(folder);
for (let i = 0; i < 4; i++) writeFileSync(join(folder, `part${i}.bin`), bytes.subarray((i * size) / 4, ((i + 1) * size) / 4));

// The stand-in page: the same pieces, the same three in flight, no more than that.
const STAND_IN_PAGE = `<!DOCTYPE html>
<meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<input type="file" id="f"><label for="f">Send</label> <a class="get" href="big.bin" download="big.bin">Get</a>
<script>
document.getElementById('f').onchange = async function () {
  const file = this.files[0], piece = 16 * 1024 * 1024, count = Math.max(1, Math.ceil(file.size / piece));
  let next = 0;
  async function worker() {
    for (let i; (i = next++) < count;) {
      const answer = await fetch('dav/piece.' + String(i).padStart(5, '0'), { method: 'PUT', body: file.slice(i * piece, (i + 1) * piece) });
      if (!answer.ok) throw new Error('HTTP ' + answer.status);
    }
  }
  await Promise.all([worker(), worker(), worker()]);
  document.body.classList.add('done');
};
</script>
`;

function startStandIn(link) {
  const dir = join(work, 'nginx');
  rmSync(dir, { recursive: true, force: true });
  for (const sub of ['html/dav', 'body']) mkdirSync(join(dir, sub), { recursive: true });
  writeFileSync(join(dir, 'html', 'index.html'), STAND_IN_PAGE);
  spawnSync('ln', ['-s', file, join(dir, 'html', 'big.bin')]);
  writeFileSync(join(dir, 'nginx.conf'), `user root;
worker_processes auto;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush off;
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
    pid: child.pid,
    pieces: join(dir, 'html', 'dav'),
    async stop() {
      if (child.exitCode === null) {
        const ended = new Promise((resolve) => child.on('exit', resolve));
        child.kill('SIGTERM');
        await ended;
      }
    },
  };
}

// ---- CPU by process, from /proc ----

function processes() {
  const table = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const cmdline = readFileSync(`/proc/${name}/cmdline`, 'utf8');
      table.set(Number(name), { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]), cmdline });
    } catch { /* ended meanwhile */ }
  }
  return table;
}

function chromiumKind(cmdline) {
  if (cmdline.includes('--type=renderer')) return 'renderer';
  if (cmdline.includes('NetworkService')) return 'network service';
  if (cmdline.includes('--type=gpu-process')) return 'gpu';
  if (cmdline.includes('--type=')) return 'other';
  return 'browser';
}

// CPU ticks (1/100 s) of the program, the stand-in's nginx and each kind of Chromium process
// (this script's descendants that are Chromium).
function cpuTicks(roots) {
  const table = processes();
  const sums = {};
  const add = (kind, ticks) => { sums[kind] = (sums[kind] || 0) + ticks; };
  for (const [pid, entry] of table) {
    for (let up = pid; up > 1 && table.has(up); up = table.get(up).ppid) {
      const root = roots.find((candidate) => candidate.pid === up);
      if (root) { add(root.name, entry.ticks); break; }
      if (up === process.pid) {
        if (entry.cmdline.includes('chromium')) add(`chromium ${chromiumKind(entry.cmdline)}`, entry.ticks);
        break;
      }
    }
  }
  return sums;
}

// ---- One page transfer ----

// The XHRs' own moments, as the page sees them: when each was sent, when its last byte left
// (upload load), and when its answer arrived.
function watchRequests() {
  window.benchRequests = [];
  const send = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.send = function (body) {
    const entry = { sent: performance.now() };
    window.benchRequests.push(entry);
    this.upload.addEventListener('load', () => { entry.uploaded = performance.now(); });
    // Before the page's own load handler, which sends the next chunk.
    this.addEventListener('readystatechange', () => { if (this.readyState === 2) entry.answered = performance.now(); });
    return send.call(this, body);
  };
}

// From the moment the file is chosen (the input's change event) to the moment the page shows
// it done, both on the page's own clock: the test tool's work to answer the file chooser is
// not the page's.
async function uploadSeconds(browser, url, doneSelector, cpuRoots, variant) {
  const context = await browser.newContext({ ...devices['Pixel 7'] });
  try {
    const page = await context.newPage();
    if (variant) await page.addInitScript(VARIANTS[variant]);
    if (profiling) await page.addInitScript(watchRequests);
    await page.goto(url);
    await page.evaluate((selector) => {
      window.addEventListener('change', () => { window.benchChosenAt = performance.now(); }, true);
      new MutationObserver(() => {
        if (!window.benchDoneAt && document.querySelector(selector)) window.benchDoneAt = performance.now();
      }).observe(document.body, { subtree: true, attributes: true, childList: true, attributeFilter: ['class'] });
    }, doneSelector);
    let cdp;
    if (profiling) {
      cdp = await context.newCDPSession(page);
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.start');
    }
    const before = cpuTicks(cpuRoots);
    await chooseFiles(page, 'label[for=f]', [file]);
    // Waits in the page itself: asking from here many times a second would take the CPU the
    // browser needs.
    await page.waitForFunction(() => window.benchDoneAt, null, { polling: 250, timeout: 600000 }).catch(async (error) => {
      console.error(await page.evaluate(() => document.body.innerText));  // what the page shows says why
      throw error;
    });
    const after = cpuTicks(cpuRoots);
    const seconds = await page.evaluate(() => (window.benchDoneAt - window.benchChosenAt) / 1000);
    const result = { seconds, cpu: Object.fromEntries(Object.keys(after).map((k) => [k, (after[k] - (before[k] || 0)) / 100])) };
    if (profiling) {
      const { profile } = await cdp.send('Profiler.stop');
      result.script = scriptTimes(profile);
      result.requests = await page.evaluate(() => window.benchRequests);
    }
    return result;
  } finally {
    await context.close();
  }
}

// Seconds of the page's main thread by function (self time), the largest first.
function scriptTimes(profile) {
  const byNode = new Map(profile.nodes.map((node) => [node.id, node]));
  const times = {};
  profile.samples.forEach((id, i) => {
    const frame = byNode.get(id).callFrame;
    const name = frame.functionName || (frame.url ? '(anonymous)' : frame.functionName) || '(program)';
    const key = frame.url ? `${name} ${frame.url.replace(/^.*\//, '')}:${frame.lineNumber + 1}` : name;
    times[key] = (times[key] || 0) + (profile.timeDeltas[i] || 0) / 1e6;
  });
  return Object.entries(times).sort((a, b) => b[1] - a[1]);
}

// A download the page starts with a tap on a link, as a phone does: from the tap to the
// last byte stored. Gives the seconds and the bytes.
async function pageDownload(browser, url, selector) {
  const context = await browser.newContext({ ...devices['Pixel 7'], acceptDownloads: true });
  try {
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForSelector(selector);
    const started = process.hrtime.bigint();
    const [download] = await Promise.all([page.waitForEvent('download'), page.tap(selector)]);
    const path = await download.path();
    const seconds = Number(process.hrtime.bigint() - started) / 1e9;
    const got = statSync(path).size;
    await download.delete();
    return { seconds, bytes: got };
  } finally {
    await context.close();
  }
}

// The same in WebKit, which runs where its driver's port can be reached: in the phone's namespace.
function webkitUploadSeconds(link, url, doneSelector) {
  const script = join(dirname(fileURLToPath(import.meta.url)), 'webkit_upload.mjs');
  const argv = link.inPhone([process.execPath, script, url, doneSelector, file]);
  const result = spawnSync(argv[0], argv.slice(1), { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`WebKit: ${result.status} ${result.stderr}`);
  return JSON.parse(result.stdout.trim().split('\n').pop()).seconds;
}

function curlDownload(link, url) {
  const argv = link.inPhone(['curl', '-sS', '-o', '/dev/null', '-w', '%{time_total} %{size_download}', url]);
  const result = spawnSync(argv[0], argv.slice(1), { encoding: 'utf8' });
  const [seconds, got] = result.stdout.trim().split(' ').map(Number);
  if (result.status !== 0 || got !== size) throw new Error(`curl: ${result.status} ${result.stderr}`);
  return seconds;
}

function received(program) {
  const stored = join(program.recvDir, 'big.bin');
  const same = readFileSync(stored).equals(bytes);
  rmSync(stored);
  if (!same) throw new Error('the program stored other bytes than those sent');
}

function receivedPieces(standIn) {
  const names = readdirSync(standIn.pieces).sort();
  const joined = Buffer.concat(names.map((name) => readFileSync(join(standIn.pieces, name))));
  for (const name of names) rmSync(join(standIn.pieces, name));
  if (!joined.equals(bytes)) throw new Error('the stand-in stored other bytes than those sent');
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

function describeProfile(what, runs) {
  console.log(`\n${what} (medians of ${runs.length} runs)`);
  const kinds = [...new Set(runs.flatMap((run) => Object.keys(run.cpu)))].sort();
  const gib = size / 1024 ** 3;
  for (const kind of kinds) {
    const seconds = median(runs.map((run) => run.cpu[kind] || 0));
    console.log(`  CPU s, ${kind}: ${seconds.toFixed(2)} (${(seconds / gib).toFixed(2)} s/GiB)`);
  }
  if (!runs[0].script) return;
  const script = {};
  for (const run of runs) for (const [key, seconds] of run.script) (script[key] ||= []).push(seconds);
  const top = Object.entries(script).map(([key, list]) => [key, median(list)]).sort((a, b) => b[1] - a[1]).slice(0, 8);
  for (const [key, seconds] of top) console.log(`  page main thread, ${key}: ${seconds.toFixed(3)} s`);
  const requests = runs.flatMap((run) => run.requests || []).filter((entry) => entry.uploaded && entry.answered);
  if (!requests.length) return;
  const waits = requests.map((entry) => entry.answered - entry.uploaded);
  console.log(`  last byte sent to answer, ms: median ${median(waits).toFixed(1)}, max ${Math.max(...waits).toFixed(1)}`);
  for (const run of runs) {
    const list = (run.requests || []).filter((entry) => entry.answered).sort((a, b) => a.sent - b.sent);
    const answers = list.map((entry) => entry.answered).sort((a, b) => a - b);
    // Each chunk after the first three starts when an answer frees its worker.
    const gaps = list.slice(3).map((entry, i) => entry.sent - answers[i]);
    if (gaps.length) console.log(`  answer to next chunk sent, ms: median ${median(gaps).toFixed(1)}, max ${Math.max(...gaps).toFixed(1)}`);
  }
}

const rows = [];
const profiles = [];
try {
  for (const rate of rates) {
    const link = makeLink({ rateMbit: rate });
    let program;
    let standIn;
    let browser;
    try {
      program = await startProgram([file, folder], {}, { wrap: link.inComputer([]), address: COMPUTER_ADDRESS });
      standIn = startStandIn(link);
      browser = await launchPhoneBrowser(link);
      const cpuRoots = [{ pid: program.pid, name: 'program' }, { pid: standIn.pid, name: 'nginx' }];
      const fraction = (seconds, count = size) => (count * 8) / seconds / (rate * 1e6);
      const figures = { upload: [[], []], webkit: [[], []], get: [[], []], curl: [[], []], folder: [] };
      const runs = [[], []];
      for (let round = 0; round < rounds; round++) {
        const theirs = await uploadSeconds(browser, standIn.url, 'body.done', cpuRoots);
        receivedPieces(standIn);
        const ours = await uploadSeconds(browser, program.phoneUrl, '#sending .row.ok', cpuRoots);
        received(program);
        for (const variant of variants) {
          const run = await uploadSeconds(browser, program.phoneUrl, '#sending .row.ok', cpuRoots, variant);
          received(program);
          ((figures.variants ||= {})[variant] ||= []).push(fraction(run.seconds));
          ((runs.variants ||= {})[variant] ||= []).push(run);
        }
        figures.upload[0].push(fraction(theirs.seconds));
        figures.upload[1].push(fraction(ours.seconds));
        runs[0].push(theirs);
        runs[1].push(ours);

        if (withWebKit) {
          figures.webkit[0].push(fraction(webkitUploadSeconds(link, standIn.url, 'body.done')));
          receivedPieces(standIn);
          figures.webkit[1].push(fraction(webkitUploadSeconds(link, program.phoneUrl, '#sending .row.ok')));
          received(program);
        }

        const theirGet = await pageDownload(browser, standIn.url, 'a.get');
        const ourGet = await pageDownload(browser, program.phoneUrl, '#list .row:nth-child(1) a.get');
        figures.get[0].push(fraction(theirGet.seconds, theirGet.bytes));
        figures.get[1].push(fraction(ourGet.seconds, ourGet.bytes));
        const zip = await pageDownload(browser, program.phoneUrl, '#list .row:nth-child(2) a.get');
        figures.folder.push(fraction(zip.seconds, zip.bytes));

        figures.curl[0].push(fraction(curlDownload(link, `${standIn.url}big.bin`)));
        figures.curl[1].push(fraction(curlDownload(link, `${program.phoneUrl}f/1/big.bin`)));
      }
      const pair = (what, [theirs, ours]) => rows.push([what, median(ours), median(theirs)]);
      pair(`page upload through Chromium, ${sizeMib} MiB, ${rate} Mbit/s link`, figures.upload);
      for (const variant of variants) {
        rows.push([`page upload through Chromium, ${variant}, ${rate} Mbit/s link`, median(figures.variants[variant]), median(figures.upload[0])]);
      }
      if (withWebKit) pair(`page upload through WebKit, ${sizeMib} MiB, ${rate} Mbit/s link`, figures.webkit);
      pair(`page download ("Get") through Chromium, ${sizeMib} MiB, ${rate} Mbit/s link`, figures.get);
      rows.push([`page folder download ("Get", ZIP) through Chromium, ${sizeMib} MiB in 4 files, ${rate} Mbit/s link`,
                 median(figures.folder), null]);
      pair(`download by curl, ${sizeMib} MiB, ${rate} Mbit/s link`, figures.curl);
      profiles.push([`Stand-in upload at ${rate} Mbit/s`, runs[0]], [`Page upload at ${rate} Mbit/s`, runs[1]]);
      for (const variant of variants) profiles.push([`Page upload, ${variant}, at ${rate} Mbit/s`, runs.variants[variant]]);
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
console.log(`Medians of ${rounds} rounds; in each round the stand-in (nginx, a page of a few lines) went first.`);
console.log('| Figure | Fraction of the link | Stand-in\'s fraction | Ratio | Goal | Met |');
console.log('|---|---:|---:|---:|---|---|');
for (const [what, ours, theirs] of rows) {
  const ratio = theirs ? ours / theirs : null;
  const goal = theirs ? '≥ 0.98×' : '≥ 0.93';
  const met = theirs ? ratio >= 0.98 : ours >= 0.93;
  console.log(`| ${what} | ${ours.toFixed(3)} | ${theirs ? theirs.toFixed(3) : '–'} | ${ratio ? ratio.toFixed(3) : '–'} | ${goal} | ${met ? 'yes' : '**no**'} |`);
}
for (const [what, runs] of profiles) describeProfile(what, runs);

// A phone on a rate-capped link that is not loopback (two network namespaces joined by a
// veth pair, tbf on both ends; needs root): a file sent through the real phone page in
// headless Chromium and a file fetched by curl, each as a fraction of the link's rate.
//   node bench/phone_link.mjs [SIZE_MIB] [RATE_MBIT...]     (default 512 MiB at 200 and 1000)
// Build first; DROPVANE_BIN names another build. TCP's own headers cap the fraction near 0.965.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { randomFillSync } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chooseFiles, devices, startProgram } from '../tests/pages/harness.mjs';
import { COMPUTER_ADDRESS, launchPhoneBrowser, makeLink } from '../tests/pages/netns.mjs';

const [sizeArg, ...rateArgs] = process.argv.slice(2);
const sizeMib = Number(sizeArg || 512);
const rates = rateArgs.length ? rateArgs.map(Number) : [200, 1000];
const size = sizeMib * 1024 * 1024;

const work = mkdtempSync(join(tmpdir(), 'dropvane-bench-link-'));
const file = join(work, 'big.bin');
const bytes = Buffer.allocUnsafe(size);
randomFillSync(bytes);
writeFileSync(file, bytes);

// From the moment the file is chosen (the input's change event) to the moment its row shows
// it done, both on the page's own clock: the test tool's work to answer the file chooser is
// not the page's.
async function uploadSeconds(link, program) {
  const browser = await launchPhoneBrowser(link);
  try {
    const page = await (await browser.newContext({ ...devices['Pixel 7'] })).newPage();
    await page.goto(program.phoneUrl);
    await page.evaluate(() => {
      window.addEventListener('change', () => { window.benchChosenAt = performance.now(); }, true);
      const sending = document.getElementById('sending');
      new MutationObserver(() => {
        if (!window.benchDoneAt && sending.querySelector('.row.ok')) window.benchDoneAt = performance.now();
      }).observe(sending, { subtree: true, attributes: true, attributeFilter: ['class'] });
    });
    await chooseFiles(page, 'label[for=f]', [file]);
    // Waits in the page itself: asking from here many times a second would take the CPU the
    // browser needs.
    await page.waitForFunction(() => window.benchDoneAt, null, { polling: 250, timeout: 600000 });
    return await page.evaluate(() => (window.benchDoneAt - window.benchChosenAt) / 1000);  // before the browser closes
  } finally {
    await browser.close();
  }
}

function downloadSeconds(link, program) {
  const argv = link.inPhone(['curl', '-sS', '-o', '/dev/null', '-w', '%{time_total} %{size_download}',
    `${program.phoneUrl}f/1/big.bin`]);
  const result = spawnSync(argv[0], argv.slice(1), { encoding: 'utf8' });
  const [seconds, got] = result.stdout.trim().split(' ').map(Number);
  if (result.status !== 0 || got !== size) throw new Error(`curl: ${result.status} ${result.stderr}`);
  return seconds;
}

const rows = [];
try {
  for (const rate of rates) {
    const link = makeLink({ rateMbit: rate });
    let program;
    try {
      program = await startProgram([file], {}, { wrap: link.inComputer([]), address: COMPUTER_ADDRESS });
      const fraction = (seconds) => ((size * 8) / seconds / (rate * 1e6)).toFixed(3);
      rows.push([`page upload through Chromium, ${sizeMib} MiB, ${rate} Mbit/s link`, fraction(await uploadSeconds(link, program))]);
      rows.push([`download by curl, ${sizeMib} MiB, ${rate} Mbit/s link`, fraction(downloadSeconds(link, program))]);
    } finally {
      await program?.stop();
      link.remove();
    }
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
console.log('| Figure | Fraction of the link | Goal | Met |');
console.log('|---|---:|---|---|');
for (const [what, value] of rows) console.log(`| ${what} | ${value} | ≥ 0.93 | ${value >= 0.93 ? 'yes' : '**no**'} |`);

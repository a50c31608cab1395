// What the page tests share: the built program started headless, a Chromium to look at its
// pages, waiting, and the files a test sends and receives.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

export { devices } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const BIN = process.env.DROPVANE_BIN || join(here, '..', '..', 'build', 'dropvane');
// The pages as the build puts them together, the bytes the program serves.
export const PAGES = process.env.DROPVANE_PAGES || join(dirname(BIN), 'pages');
export const MiB = 1024 * 1024;
// The phone page's control that opens the file chooser.
export const PICK = 'label[for=f]';

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Starts the program with its own data and home folders; `paths` are shared at start.
// `wrap` puts a command before it (to run it in a network namespace) and `address` is where
// the phone reaches it. `home`: the folder of an earlier run to start from again, which the
// caller removes.
export async function startProgram(paths = [], extraEnv = {}, { wrap = [], address = '127.0.0.1', home: earlier } = {}) {
  const home = earlier ?? mkdtempSync(join(tmpdir(), 'dropvane-page-'));
  const env = { ...process.env, LOCALAPPDATA: join(home, 'appdata'), USERPROFILE: join(home, 'profile'),
                COMPUTERNAME: 'TestPC', ...extraEnv };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const argv = [...wrap, BIN, '--headless', ...paths];
  const child = spawn(argv[0], argv.slice(1), { env, stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = [];
  const reader = createInterface({ input: child.stdout });
  await new Promise((resolve, reject) => {
    reader.on('line', (line) => { lines.push(line); if (lines.length === 3) resolve(); });
    child.on('exit', (code) => reject(new Error(`program ended with ${code}`)));
  });
  const port = Number(/on port (\d+)/.exec(lines[0])[1]);
  const desktopUrl = /Desktop page: (\S+)/.exec(lines[1])[1];
  const dataDir = join(home, 'appdata', 'Dropvane');
  const token = readFileSync(join(dataDir, 'token.txt'), 'utf8').trim();
  return {
    port, desktopUrl, token, home, dataDir,
    recvDir: join(home, 'profile', 'Downloads', 'Dropvane'),
    phoneUrl: `http://${address}:${port}/${token}/`,
    pid: child.pid,
    async stop() {
      if (child.exitCode === null) {
        const ended = new Promise((resolve) => child.on('exit', resolve));
        child.kill('SIGTERM');
        await ended;
      }
      if (!earlier) rmSync(home, { recursive: true, force: true });
    },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
           '--no-first-run', '--disable-quic', '--disable-sync'],
  });
}

// Polls `check` until it gives a truthy value, which is returned; fails after `timeoutMs`.
export async function until(check, what, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// Taps the element that opens the file chooser, as a finger does, and picks `paths` in it.
export async function chooseFiles(page, opener, paths) {
  const chooser = page.waitForEvent('filechooser');
  await page.tap(opener);
  await (await chooser).setFiles(paths);
}

// A temporary folder for a test file's fixtures: file() writes each file into a folder of its
// own, so that one name can serve several tests.
export function fixtureFolder(prefix) {
  const root = mkdtempSync(join(tmpdir(), prefix));
  return {
    root,
    file(name, bytes) {
      const path = join(mkdtempSync(join(root, 'f-')), name);
      writeFileSync(path, bytes);
      return path;
    },
    remove() {
      rmSync(root, { recursive: true, force: true });
    },
  };
}

// The files in the program's receive folder: name to SHA-256.
export function received(program) {
  return Object.fromEntries(readdirSync(program.recvDir)
    .map((name) => [name, sha256(readFileSync(join(program.recvDir, name)))]));
}

// The folder beside the program where the tests leave their pictures.
export function screenshotFolder() {
  const shots = join(dirname(BIN), 'screenshots');
  mkdirSync(shots, { recursive: true });
  return shots;
}

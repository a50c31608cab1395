// A network that is not loopback: two network namespaces joined by a veth pair, one for the
// phone (its browser, its curl) and one for the computer (the program). Each end's rate is
// capped with tbf, and the test can take the link down and bring it back. Needs root.
// With `delayMs`, a third namespace between them holds each packet that long each way
// (wirefilter from Debian's vde-wirefilter, as this kernel has no netem): the round trip of
// Wi-Fi, or of a link through the internet.
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, openSync, rmSync, watch, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const PHONE_ADDRESS = '10.77.0.1';
export const COMPUTER_ADDRESS = '10.77.0.2';

function ip(...args) {
  execFileSync('ip', args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

// Whether this machine lets the test make namespaces (root, iproute2, veth and tbf).
export function canMakeLinks() {
  try {
    const link = makeLink({ rateMbit: 10 });
    link.remove();
    return true;
  } catch {
    return false;
  }
}

// Names are unique per link, so tests of other runs on the machine never meet them.
export function makeLink({ rateMbit, delayMs = 0 }) {
  const tag = `dv${randomBytes(4).toString('hex')}`;
  const phone = { ns: `${tag}-phone`, dev: `${tag}p` };
  const computer = { ns: `${tag}-pc`, dev: `${tag}c` };
  const made = [];
  const delayers = [];
  let delayFolder = null;
  const link = {
    phoneNs: phone.ns,
    computerNs: computer.ns,
    computerDev: computer.dev,
    // Runs a command inside the computer's namespace, as argv for spawn.
    inComputer: (argv) => ['ip', 'netns', 'exec', computer.ns, ...argv],
    inPhone: (argv) => ['ip', 'netns', 'exec', phone.ns, ...argv],
    down() { ip('-n', computer.ns, 'link', 'set', computer.dev, 'down'); },
    up() { ip('-n', computer.ns, 'link', 'set', computer.dev, 'up'); },
    // Settles once the link carries packets (at once without a delay).
    ready: Promise.resolve(),
    remove() {
      for (const child of delayers) child.kill('SIGTERM');
      if (delayFolder) rmSync(delayFolder, { recursive: true, force: true });
      for (const ns of made.reverse()) {
        try { ip('netns', 'delete', ns); } catch { /* already gone */ }
      }
    },
  };
  try {
    for (const end of [phone, computer]) {
      ip('netns', 'add', end.ns);
      made.push(end.ns);
    }
    if (delayMs) {
      // Removed last, after the two ends.
      ip('netns', 'add', `${tag}-mid`);
      made.unshift(`${tag}-mid`);
      delayFolder = mkdtempSync(join(tmpdir(), 'dropvane-delay-'));
      link.ready = delayLink(tag, phone, computer, delayMs, delayFolder, delayers);
    } else {
      ip('link', 'add', phone.dev, 'netns', phone.ns, 'type', 'veth', 'peer', 'name', computer.dev, 'netns', computer.ns);
    }
    for (const [end, address] of [[phone, PHONE_ADDRESS], [computer, COMPUTER_ADDRESS]]) {
      ip('-n', end.ns, 'addr', 'add', `${address}/24`, 'dev', end.dev);
      ip('-n', end.ns, 'link', 'set', 'lo', 'up');
      ip('-n', end.ns, 'link', 'set', end.dev, 'up');
      execFileSync('ip', ['netns', 'exec', end.ns, 'tc', 'qdisc', 'add', 'dev', end.dev, 'root', 'tbf',
        'rate', `${rateMbit}mbit`, 'burst', `${Math.max(64, rateMbit * 2)}kb`, 'latency', '100ms'], { stdio: 'pipe' });
    }
  } catch (error) {
    link.remove();
    throw error;
  }
  return link;
}

// phone ⇄ bridge ⇄ tap ⇄ vde hub ⇄ wirefilter ⇄ tap ⇄ bridge ⇄ computer, the middle in the
// namespace `${tag}-mid`. The processes go into `children`; settles once the filter runs.
function delayLink(tag, phone, computer, delayMs, folder, children) {
  const mid = `${tag}-mid`;
  const inMid = (...args) => ip('-n', mid, ...args);
  ip('link', 'add', phone.dev, 'netns', phone.ns, 'type', 'veth', 'peer', 'name', `${tag}mp`, 'netns', mid);
  ip('link', 'add', computer.dev, 'netns', computer.ns, 'type', 'veth', 'peer', 'name', `${tag}mc`, 'netns', mid);
  for (const side of ['p', 'c']) {
    inMid('link', 'add', `${tag}b${side}`, 'type', 'bridge');
    inMid('tuntap', 'add', 'dev', `${tag}t${side}`, 'mode', 'tap');
    inMid('link', 'set', `${tag}m${side}`, 'master', `${tag}b${side}`);
    inMid('link', 'set', `${tag}t${side}`, 'master', `${tag}b${side}`);
    for (const dev of [`${tag}b${side}`, `${tag}m${side}`, `${tag}t${side}`]) inMid('link', 'set', dev, 'up');
  }
  const log = openSync(join(folder, 'log'), 'a');
  const socket = join(folder, 'hub');
  // The hub's socket appears in the folder once it listens: the filter is started then.
  const control = join(socket, 'ctl');
  const hub = spawn('ip', ['netns', 'exec', mid, 'vde_switch', '--hub', '--tap', `${tag}tp`, '--sock', socket],
                    { stdio: ['pipe', log, log] });
  children.push(hub);
  const listening = new Promise((resolve, reject) => {
    const watcher = watch(folder, { recursive: true }, () => {
      if (existsSync(control)) { watcher.close(); resolve(); }
    });
    hub.on('exit', () => { watcher.close(); reject(new Error('the hub of the delayed link ended')); });
  });
  return listening.then(() => {
    // wirefilter quits when its standard input closes; the pipe stays open while it runs.
    children.push(spawn('ip', ['netns', 'exec', mid, 'wirefilter', '-v', `${socket}:tap://${tag}tc`, '-d', String(delayMs)],
                        { stdio: ['pipe', log, log] }));
  });
}

// The bytes the computer's end of the link has sent so far.
export function sentBytes(link) {
  const [stats] = JSON.parse(execFileSync('ip', ['-n', link.computerNs, '-s', '-j', 'link', 'show', 'dev', link.computerDev]));
  return stats.stats64.tx.bytes;
}

// Debian's Chromium started inside the phone's namespace.
export async function launchPhoneBrowser(link) {
  return launchBrowserIn(link.phoneNs);
}

// Debian's Chromium started inside the computer's namespace: the desktop page on the program's loopback.
export async function launchComputerBrowser(link) {
  return launchBrowserIn(link.computerNs);
}

async function launchBrowserIn(ns) {
  const folder = mkdtempSync(join(tmpdir(), 'dropvane-netns-'));
  const wrapper = join(folder, 'chromium');
  writeFileSync(wrapper, `#!/bin/sh\nexec ip netns exec ${ns} /usr/bin/chromium "$@"\n`);
  chmodSync(wrapper, 0o755);
  const browser = await chromium.launch({
    executablePath: wrapper,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
           '--no-first-run', '--disable-quic', '--disable-sync'],
  });
  browser.on('disconnected', () => rmSync(folder, { recursive: true, force: true }));
  return browser;
}

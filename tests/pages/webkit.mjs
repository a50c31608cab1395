// WebKit for the page tests: WebKitGTK's MiniBrowser driven through WebKitWebDriver on a
// private Xvfb display, phone-sized and with an iPhone's user agent. Plain WebDriver requests
// on loopback; every process started here is ended by its PID.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
export const IPHONE_AGENT = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 '
  + '(KHTML, like Gecko) Version/17.5 Mobile/15E148 Safari/604.1';

export const webkitMissing = !existsSync(MINIBROWSER) || !existsSync('/usr/bin/WebKitWebDriver')
  || !existsSync('/usr/bin/Xvfb');

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

async function startDisplay() {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1024x1000x24', '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (part) => {
      text += part;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
  return { name: `:${number}`, process: xvfb };
}

function ended(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => child.once('exit', resolve));
}

// A browser session; `env` reaches MiniBrowser (TZ and LANGUAGE choose the page's language).
export async function startWebKit(env = {}) {
  const display = await startDisplay();
  const home = mkdtempSync(join(tmpdir(), 'dropvane-webkit-'));
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, DISPLAY: display.name, HOME: home, GSETTINGS_BACKEND: 'memory', ...env },
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  const base = `http://127.0.0.1:${port}`;
  const stop = async () => {
    for (const child of [driver, display.process]) {
      child.kill('SIGTERM');
      await ended(child);
    }
    rmSync(home, { recursive: true, force: true });
  };
  try {
    for (let tries = 0; ; tries++) {
      try {
        if ((await fetch(`${base}/status`)).ok) break;
      } catch (error) {
        if (tries > 100) throw error;
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    const call = async (method, path, body) => {
      const answer = await fetch(`${base}${path}`, {
        method, headers: { 'Content-Type': 'application/json' }, body: body && JSON.stringify(body),
      });
      const data = await answer.json();
      if (!answer.ok) throw new Error(`WebDriver ${method} ${path}: ${JSON.stringify(data.value)}`);
      return data.value;
    };
    const { sessionId } = await call('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation', `--user-agent=${IPHONE_AGENT}`] },
        },
      },
    });
    const s = `/session/${sessionId}`;
    await call('POST', `${s}/window/rect`, { width: 390, height: 844 });
    return {
      goto: (url) => call('POST', `${s}/url`, { url }),
      // Runs `fn` in the page with `args`; its value (or what its promise gives) comes back.
      run: (fn, ...args) => call('POST', `${s}/execute/async`, {
        script: `const done = arguments[arguments.length - 1];
                 Promise.resolve((${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
                   .then(done, (e) => done({ scriptError: String(e) }));`,
        args,
      }),
      // Chooses `paths` in the file input, as a person does in the file chooser.
      async chooseFiles(selector, paths) {
        const element = await call('POST', `${s}/element`, { using: 'css selector', value: selector });
        const id = Object.values(element)[0];
        await call('POST', `${s}/element/${id}/value`, { text: paths.join('\n') });
      },
      screenshot: async () => Buffer.from(await call('GET', `${s}/screenshot`), 'base64'),
      async close() {
        try { await call('DELETE', s); } finally { await stop(); }
      },
    };
  } catch (error) {
    await stop();
    throw error;
  }
}

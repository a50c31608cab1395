// WebKit for the page tests: WebKitGTK's MiniBrowser driven through WebKitWebDriver on a
// private Xvfb display, phone-sized and with an iPhone's user agent. Plain WebDriver requests
// on loopback; every process started here is ended by its PID.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { connect, createServer } from 'node:net';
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

// Carries connections to `port` on the loopback of network namespace `ns`: a helper inside the
// namespace listens on a socket file (files are shared between namespaces) and this process
// listens on its own loopback. Gives the port here and a stop function.
async function bridgeInto(ns, port, folder) {
  const socketPath = join(folder, 'bridge.sock');
  const script = `const net = require('node:net');
    net.createServer((c) => { const t = net.connect(${port}, '127.0.0.1'); c.pipe(t).pipe(c);
      c.on('error', () => t.destroy()); t.on('error', () => c.destroy()); })
      .listen(process.argv[1], () => console.log('ready'));`;
  const helper = spawn('ip', ['netns', 'exec', ns, process.execPath, '-e', script, socketPath],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  await new Promise((resolve, reject) => {
    helper.stdout.once('data', resolve);
    helper.on('exit', (code) => reject(new Error(`bridge ended with ${code}`)));
  });
  const server = createServer((c) => {
    const t = connect(socketPath);
    c.pipe(t).pipe(c);
    c.on('error', () => t.destroy());
    t.on('error', () => c.destroy());
  });
  const here = await new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server.address().port)));
  return {
    port: here,
    async stop() {
      server.close();
      helper.kill('SIGTERM');
      await ended(helper);
    },
  };
}

// A browser session; `env` reaches MiniBrowser (TZ and LANGUAGE choose the page's language).
// With `netns`, the driver and the browser run inside that network namespace (the X display
// is reached through its socket file).
export async function startWebKit(env = {}, { netns } = {}) {
  const display = await startDisplay();
  const home = mkdtempSync(join(tmpdir(), 'dropvane-webkit-'));
  const port = await freePort();
  const argv = [...(netns ? ['ip', 'netns', 'exec', netns] : []), 'WebKitWebDriver', `--port=${port}`];
  const driver = spawn(argv[0], argv.slice(1), {
    env: { ...process.env, DISPLAY: display.name, HOME: home, GSETTINGS_BACKEND: 'memory', ...env },
    stdio: ['ignore', 'ignore', 'ignore'],
  });
  let bridge = null;
  const stop = async () => {
    await bridge?.stop();
    for (const child of [driver, display.process]) {
      child.kill('SIGTERM');
      await ended(child);
    }
    rmSync(home, { recursive: true, force: true });
  };
  let base = `http://127.0.0.1:${port}`;
  if (netns) {
    try {
      bridge = await bridgeInto(netns, port, home);
    } catch (error) {
      await stop();
      throw error;
    }
    base = `http://127.0.0.1:${bridge.port}`;
  }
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
      // Clicks the element, as a finger does (a user's gesture for the page).
      async click(selector) {
        const element = await call('POST', `${s}/element`, { using: 'css selector', value: selector });
        await call('POST', `${s}/element/${Object.values(element)[0]}/click`, {});
      },
      // Types `text` into the element; "\uE009" holds Control for the keys after it.
      async keys(selector, text) {
        const element = await call('POST', `${s}/element`, { using: 'css selector', value: selector });
        await call('POST', `${s}/element/${Object.values(element)[0]}/value`, { text });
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

// The desktop page's same-network address: the adapter it is on, the chooser of the others,
// the mark of an address a phone reached, and the "Phone can't connect?" checklist, against a
// scripted control API whose state the test supplies.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { PAGES, launchBrowser, until } from './harness.mjs';

const PAGE = readFileSync(join(PAGES, 'desktop.html'));
const KEY = 'k3yOfTheFakeDesktopPage000000000';
const START = new Date('2025-03-01T10:00:00Z');
const LAN = 'http://192.168.1.20:8686/AbCdEfGhJkMn/';
const SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24"><path d="M0 0h8v8H0V0"/></svg>';

const WIFI = { adapter: 'Wi-Fi', chosen: true, ip: '192.168.1.20', kind: 'wireless', reached: 0 };
const WSL = { adapter: 'vEthernet (WSL)', chosen: false, ip: '172.29.96.1', kind: 'virtual', reached: 0 };
const VPN = { adapter: 'Tailscale', chosen: false, ip: '100.101.102.103', kind: 'tunnel', reached: 0 };

const state = (over = {}) => ({
  clients: 0, items: [], lan: LAN, lanAddrs: [WIFI, WSL, VPN], lanQr: SVG, net: null, netQr: null, pc: 'TestPC',
  recvDir: '/home/an/Downloads/Dropvane', tun: 'off', tunMsg: '', ups: [], ...over,
});

async function startFake(t) {
  const fake = { state: state(), log: [] };
  const prefix = `/a/${KEY}/`;
  const server = http.createServer((req, res) => {
    const send = (status, type, body) => {
      res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
      res.end(body);
    };
    const url = new URL(req.url, 'http://127.0.0.1');
    const command = url.pathname.slice(prefix.length);
    if (command === '') return send(200, 'text/html; charset=utf-8', PAGE);
    if (command === 'state') {
      fake.log.push('state');
      return send(200, 'application/json', JSON.stringify(fake.state));
    }
    if (!command.startsWith('lang')) fake.log.push(command + url.search);
    return send(200, 'application/json', '{"ok":true}');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  fake.url = `http://127.0.0.1:${server.address().port}${prefix}`;
  fake.commands = () => fake.log.filter((entry) => entry !== 'state');
  t.after(() => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }));
  return fake;
}

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// The page with its clock under the test's control: polls happen when the test runs the clock.
async function openPage(t, fake, locale = 'en-US') {
  const context = await browser.newContext({ locale, timezoneId: 'Europe/Berlin', reducedMotion: 'reduce',
    viewport: { width: 880, height: 580 } });
  t.after(() => context.close());
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  t.after(() => assert.deepEqual(errors, [], 'the page threw'));
  await page.clock.install({ time: START });
  await page.goto(fake.url);
  await page.waitForFunction(() => document.querySelector('#hint').textContent !== '');
  return page;
}

// Runs the page's clock on (one poll's time by default) and has the page draw the fake's state
// as it stands: refresh() resolves once a state asked for after the call is drawn.
async function poll(page, ms = 800) {
  await page.clock.runFor(ms);
  await page.evaluate('refresh()');
}

const shown = (page, selector) => page.$eval(selector, (el) => !el.hidden && el.getClientRects().length > 0);
const text = (page, selector) => page.$eval(selector, (el) => el.textContent);
const checklist = (page) => page.$$eval('#checkList li', (items) => items.map((li) => ({
  text: li.firstChild.textContent,
  code: li.querySelector('code')?.textContent,
  button: li.querySelector('button')?.textContent,
})));

test('the chooser lists every address with its adapter and kind, and switching sends lanip', async (t) => {
  const fake = await startFake(t);
  const page = await openPage(t, fake);
  assert.ok(await shown(page, '#addr'));
  assert.deepEqual(await page.$$eval('#addr option', (options) => options.map((o) => [o.value, o.textContent])), [
    ['192.168.1.20', '192.168.1.20 · Wi-Fi'],
    ['172.29.96.1', '172.29.96.1 · vEthernet (WSL) · virtual adapter'],
    ['100.101.102.103', '100.101.102.103 · Tailscale · VPN'],
  ]);
  assert.equal(await page.$eval('#addr', (el) => el.value), '192.168.1.20');

  await page.selectOption('#addr', '172.29.96.1');
  await until(() => fake.commands().includes('lanip?ip=172.29.96.1'), 'the switch');

  // The program's answer moves the selection, even where the user did not.
  fake.state = state({ lanAddrs: [{ ...WIFI, chosen: false }, WSL, { ...VPN, chosen: true }] });
  await poll(page);
  assert.equal(await page.$eval('#addr', (el) => el.value), '100.101.102.103');

  await t.test('one address: its adapter, no chooser', async () => {
    fake.state = state({ lanAddrs: [WIFI] });
    await poll(page);
    assert.ok(!(await shown(page, '#addr')));
    assert.equal(await text(page, '#via .name'), 'Wi-Fi');
  });
  await t.test('no addresses listed, or the anywhere view: nothing', async () => {
    fake.state = state({ lanAddrs: undefined });
    await poll(page);
    assert.ok(!(await shown(page, '#via')));
    fake.state = state();
    await poll(page);
    // With the anywhere link off, the view is drawn once the page has asked for it and polled.
    await page.click('#mNet');
    await page.waitForFunction(() => document.querySelector('#via').hidden && document.querySelector('#why').hidden);
    await page.click('#mLan');
    assert.ok(await shown(page, '#via'));
  });
  await t.test('adapter names are text, never markup', async () => {
    fake.state = state({ lanAddrs: [{ ...WIFI, adapter: '<img src=x onerror=alert(1)>' }] });
    await poll(page);
    assert.equal(await text(page, '#via .name'), '<img src=x onerror=alert(1)> · Wi-Fi');
    fake.state = state({ lanAddrs: [{ ...WIFI, adapter: 'enp3s0', kind: 'wired' }] });
    await poll(page);
    assert.equal(await text(page, '#via .name'), 'enp3s0 · wired');
    assert.equal(await page.$$eval('#via img', (found) => found.length), 0);
  });
});

test('an address a phone reached is marked, with how many phones', async (t) => {
  const fake = await startFake(t);
  fake.state = state({ lanAddrs: [{ ...WIFI, reached: 2 }, { ...WSL, reached: 1 }, VPN] });
  const page = await openPage(t, fake);
  assert.equal(await text(page, '#via .reach'), '2 phones got in');
  assert.equal(await page.$eval('#via .reach', (el) => el.title), 'Phones that reached this address');
  assert.deepEqual(await page.$$eval('#addr option', (options) => options.map((o) => o.textContent.endsWith('got in'))),
    [true, true, false]);
  fake.state = state({ lanAddrs: [{ ...WIFI, reached: 1 }] });
  await poll(page);
  assert.equal(await text(page, '#via .reach'), '1 phone got in');
  fake.state = state();
  await poll(page);
  assert.equal(await text(page, '#via .reach'), '');
});

test('the checklist opens by itself after 30 s of the code with no phone, once per link', async (t) => {
  const fake = await startFake(t);
  const page = await openPage(t, fake);
  await poll(page, 28_800);
  assert.ok(!(await shown(page, '#check')), 'not before 30 s');
  await poll(page, 1_600);
  assert.ok(await shown(page, '#check'), 'after 30 s');
  await page.click('#checkX');
  await poll(page, 60_000);
  assert.ok(!(await shown(page, '#check')), 'closed, it stays closed for this link');

  await t.test('closed by the user, it never opens by itself again, even for a new link', async () => {
    fake.state = state({ lan: 'http://192.168.1.20:8686/NewToken1234/' });
    await poll(page);
    await poll(page, 60_000);
    await poll(page, 60_000);
    assert.ok(!(await shown(page, '#check')));
  });
  await t.test('a phone that reached the computer keeps it closed', async () => {
    fake.state = state({ lan: 'http://192.168.1.20:8686/Third1234567/', lanAddrs: [{ ...WIFI, reached: 1 }] });
    await poll(page, 60_000);
    await poll(page, 60_000);
    assert.ok(!(await shown(page, '#check')));
  });
  await t.test('the anywhere view, or no same-network link, keeps it closed', async () => {
    fake.state = state({ lan: null, lanQr: null, lanAddrs: [] });
    await poll(page, 60_000);
    await poll(page, 60_000);
    assert.ok(!(await shown(page, '#check')));
    fake.state = state({ lan: 'http://192.168.1.20:8686/Fourth123456/', tun: 'starting' });
    await page.click('#mNet');
    await poll(page, 60_000);
    await poll(page, 60_000);
    assert.ok(!(await shown(page, '#check')));
  });
  await t.test('"Phone can\'t connect?" opens it at any time', async () => {
    await page.click('#mLan');
    fake.state = state({ lanAddrs: [{ ...WIFI, reached: 3 }] });
    await poll(page);
    assert.equal(await text(page, '#why'), 'Phone can\'t connect?');
    await page.click('#why');
    assert.ok(await shown(page, '#check'));
  });
});

test('the checklist closes when a phone gets through, on Escape and on a click outside', async (t) => {
  const fake = await startFake(t);
  const page = await openPage(t, fake);
  await poll(page, 28_800);
  await poll(page, 1_600);
  assert.ok(await shown(page, '#check'), 'opened by itself');
  fake.state = state({ clients: 1, lanAddrs: [{ ...WIFI, reached: 1 }] });
  await poll(page);
  assert.ok(!(await shown(page, '#check')), 'a phone got through');

  // Not closed by the user: a new link may open it once more, after its own wait.
  fake.state = state({ lan: 'http://192.168.1.20:8686/NewToken1234/' });
  await poll(page);
  await poll(page, 28_800);
  assert.ok(!(await shown(page, '#check')));
  await poll(page, 1_600);
  assert.ok(await shown(page, '#check'), 'opened by itself for the new link');
  await page.keyboard.press('Escape');
  assert.ok(!(await shown(page, '#check')), 'Escape');

  // Opened from its button, it takes the focus and gives it back when it closes.
  await page.focus('#why');
  await page.keyboard.press('Enter');
  assert.ok(await shown(page, '#check'));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'checkX');
  await page.mouse.click(5, 5);
  assert.ok(!(await shown(page, '#check')), 'a click outside the card');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'why');
  await page.click('#why');
  await page.click('#check .card');
  assert.ok(await shown(page, '#check'), 'a click on the card leaves it open');
});

test('the checklist: what the computer measured, most likely cause first', async (t) => {
  const fake = await startFake(t);
  const page = await openPage(t, fake);
  const SAME_WIFI = 'The phone must be on the same Wi-Fi as this computer: not a guest network, not mobile data. ' +
    'This computer cannot see which network the phone is on.';
  const ANYWHERE = { text: 'The Anywhere link works across any network.', code: undefined,
                     button: 'Use the Anywhere link' };
  const cases = [
    { name: 'nothing measured against the link', over: {},
      want: [{ text: SAME_WIFI, code: undefined, button: undefined }, ANYWHERE] },
    { name: 'Windows: the firewall blocks on a public network',
      over: { netCheck: { os: 'windows', firewall: 'blocked', category: 'public', canAllow: true, name: 'Windows Firewall',
                          blocksAll: false, command: '' } },
      want: [{ text: 'Windows Firewall blocks Dropvane on this network (a Public network).', code: undefined,
               button: 'Allow Dropvane through Windows Firewall' }, { text: SAME_WIFI }, ANYWHERE] },
    { name: 'Windows: blocks all incoming connections, which no rule undoes',
      over: { netCheck: { os: 'windows', firewall: 'blocked', category: 'private', canAllow: true, blocksAll: true } },
      want: [{ text: 'Windows Firewall blocks all incoming connections, even for allowed programs. Turn that ' +
               'setting off in Windows Security → Firewall & network protection.', code: undefined, button: undefined },
             { text: SAME_WIFI }, ANYWHERE] },
    { name: 'Windows: the firewall lets the program in',
      over: { netCheck: { os: 'windows', firewall: 'open', category: 'public' } },
      want: [{ text: SAME_WIFI }, ANYWHERE] },
    { name: 'Linux: ufw drops incoming connections',
      over: { netCheck: { os: 'linux', firewall: 'blocked', name: 'ufw', command: 'sudo ufw allow 8686:8699/tcp' } },
      want: [{ text: 'The firewall (ufw) drops incoming connections. Open Dropvane\'s ports with:',
               code: 'sudo ufw allow 8686:8699/tcp', button: undefined }, { text: SAME_WIFI }, ANYWHERE] },
    { name: 'a VPN holds the link, and the firewall blocks',
      over: { lanAddrs: [{ ...WIFI, chosen: false }, { ...VPN, chosen: true }],
              netCheck: { os: 'linux', firewall: 'blocked', name: 'firewalld',
                          command: 'sudo firewall-cmd --zone=public --add-port=8686-8699/tcp --permanent' } },
      want: [{ text: 'The link uses Tailscale (VPN), which phones on your Wi-Fi cannot reach.', code: undefined,
               button: 'Use 192.168.1.20 (Wi-Fi)' },
             { text: 'The firewall (firewalld) drops incoming connections. Open Dropvane\'s ports with:',
               code: 'sudo firewall-cmd --zone=public --add-port=8686-8699/tcp --permanent' },
             { text: SAME_WIFI }, ANYWHERE] },
  ];
  await page.click('#why');
  for (const c of cases) {
    fake.state = state(c.over);
    await poll(page);
    const got = await checklist(page);
    assert.equal(got.length, c.want.length, c.name);
    c.want.forEach((want, i) => {
      for (const [field, value] of Object.entries(want)) assert.equal(got[i][field], value, `${c.name}: ${field} ${i}`);
    });
  }

  await t.test('its buttons: the better address, the firewall, the anywhere link', async () => {
    await page.click('#checkList button');  // the last case: use the Wi-Fi address
    await until(() => fake.commands().includes('lanip?ip=192.168.1.20'), 'the switch');
    fake.state = state({ netCheck: { os: 'windows', firewall: 'blocked', category: 'public', canAllow: true } });
    await poll(page);
    await page.click('#checkList li:first-child button');
    await until(() => fake.commands().includes('firewall'), 'the firewall command');
    fake.state = state({ netCheck: { os: 'windows', firewall: 'blocked', category: 'public', canAllow: true,
                                     allowing: 'asking' } });
    await poll(page);
    assert.equal(await page.$eval('#checkList li:first-child .sub', (el) => el.textContent),
      'Windows is asking for permission…');
    assert.equal(await page.$$eval('#checkList li:first-child button', (found) => found.length), 0,
      'no second request while Windows asks');
    await page.click('#checkList li:last-child button');
    await until(() => fake.commands().includes('tunnel?on=1'), 'the anywhere link');
    assert.ok(!(await shown(page, '#check')));
    assert.ok(await page.$eval('#mNet', (el) => el.classList.contains('on')));
  });
});

test('the checklist and the adapter in Vietnamese', async (t) => {
  const fake = await startFake(t);
  fake.state = state({ lanAddrs: [{ ...WIFI, chosen: false, reached: 0 }, { ...WSL, chosen: true }],
                       netCheck: { os: 'windows', firewall: 'blocked', category: 'public', canAllow: true } });
  const page = await openPage(t, fake, 'vi-VN');
  assert.equal(await page.$eval('#addr option:checked', (el) => el.textContent),
    '172.29.96.1 · vEthernet (WSL) · card mạng ảo');
  assert.equal(await text(page, '#why'), 'Điện thoại không vào được?');
  await page.click('#why');
  assert.deepEqual((await checklist(page)).map((item) => [item.text, item.button]), [
    ['Liên kết đang dùng vEthernet (WSL) (card mạng ảo): điện thoại trong Wi-Fi không vào được địa chỉ này.',
     'Dùng 192.168.1.20 (Wi-Fi)'],
    ['Tường lửa Windows đang chặn Dropvane trên mạng này (mạng Công cộng).', 'Cho phép Dropvane qua tường lửa Windows'],
    ['Điện thoại phải vào cùng Wi-Fi với máy này: không phải mạng khách, không phải 4G. Máy tính không thấy được ' +
     'điện thoại đang ở mạng nào.', undefined],
    ['Liên kết Qua Internet dùng được với mọi mạng.', 'Dùng liên kết Qua Internet'],
  ]);
});

// Texts both ways over a link that is not loopback, so the phone page is not a secure context:
// the program and the desktop page in one network namespace, the phone's Chromium in another
// (netns.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { devices } from 'playwright-core';
import { startProgram, until } from './harness.mjs';
import { COMPUTER_ADDRESS, canMakeLinks, launchComputerBrowser, launchPhoneBrowser, makeLink } from './netns.mjs';
import { startWebKit, webkitMissing } from './webkit.mjs';

const skip = canMakeLinks() ? false : 'needs root, network namespaces, veth and tbf';
const skipWebKit = skip || (webkitMissing && 'needs WebKitGTK\'s MiniBrowser, WebKitWebDriver and Xvfb');
const ENGLISH = { TZ: 'Europe/London', LANGUAGE: 'en_US', LANG: 'C.UTF-8' };

const HOSTILE = 'Xin chào 👋 <img src=x onerror="window.pwned=1"><b>not bold</b>';
const ADDRESS = 'https://example.com/a?b=c';
// Direction changes, zero-width characters and one line of 64 KiB, each in a row of its own.
const ODD = ['\u202Eabc\u202Dxyz\u2066\u200B\u200B\u200D\uFEFF'.repeat(200), 'x'.repeat(64 * 1024)];

// What a page shows of a list of texts: each text as the page holds it, and what it offers.
const textRows = (page, selector) => page.$$eval(`${selector} .trow`, (rows) => rows.map((row) => ({
  text: row.querySelector('.tbody').textContent,
  elements: row.querySelector('.tbody').children.length,
  actions: [...row.querySelectorAll('.tacts a, .tacts button')]
    .map((el) => `${el.tagName.toLowerCase()}:${el.textContent}${el.getAttribute('href') ? ' ' + el.getAttribute('href') : ''}`),
})));

// Nothing runs, and no row is wider than the page.
const intact = (page) => page.evaluate(() => ({
  pwned: window.pwned === 1,
  images: document.querySelectorAll('img').length,
  wide: document.documentElement.scrollWidth > document.documentElement.clientWidth,
}));

async function sendFromPhone(phone, text) {
  await phone.fill('#tx', text);
  await phone.tap('#txb');
  await until(async () => (await phone.textContent('#txs')) === 'Sent', `"${text.slice(0, 20)}" sent`, 20000);
}

// The clipboard of the phone's browser, pasted into the page's own text box as a person does
// (the page has no clipboard API to read it with).
async function phoneClipboard(phone) {
  await phone.fill('#tx', '');
  await phone.focus('#tx');
  await phone.keyboard.press('Control+V');
  const pasted = await phone.inputValue('#tx');
  await phone.fill('#tx', '');
  return pasted;
}

test('texts from the phone to the desktop page and back, on plain HTTP', { skip, timeout: 180000 }, async () => {
  const link = makeLink({ rateMbit: 100 });
  let program;
  let phoneBrowser;
  let desktopBrowser;
  try {
    program = await startProgram([], {}, { wrap: link.inComputer([]), address: COMPUTER_ADDRESS });
    phoneBrowser = await launchPhoneBrowser(link);
    desktopBrowser = await launchComputerBrowser(link);
    const phoneContext = await phoneBrowser.newContext({ ...devices['Pixel 7'], locale: 'en-US' });
    await phoneContext.grantPermissions(['clipboard-read', 'clipboard-write']);
    const phone = await phoneContext.newPage();
    const desktopContext = await desktopBrowser.newContext({ locale: 'en-US', viewport: { width: 900, height: 640 } });
    await desktopContext.grantPermissions(['clipboard-read', 'clipboard-write'],
      { origin: new URL(program.desktopUrl).origin });
    const desktop = await desktopContext.newPage();
    await phone.goto(program.phoneUrl);
    await desktop.goto(program.desktopUrl);
    assert.equal(await phone.evaluate(() => window.isSecureContext), false, 'a phone on Wi-Fi sees no secure context');
    assert.equal(await phone.evaluate(() => !!navigator.clipboard), false, 'and no clipboard API');

    // Phone to computer: every text stays text, "Open" only for the one web address, as a button.
    for (const text of [HOSTILE, ADDRESS, 'javascript:alert(1)', ...ODD]) await sendFromPhone(phone, text);
    await desktop.click('#tRecv');
    // The state carries the start of a long text; the page asks for the rest once.
    const received = [...ODD].reverse().concat(['javascript:alert(1)', ADDRESS, HOSTILE]);
    const inbox = await until(async () => {
      const rows = await textRows(desktop, '#inbox .ptexts');
      return rows.length === 5 && rows.every((row, i) => row.text === received[i]) && rows;
    }, 'five texts in the inbox, whole', 20000);
    assert.deepEqual(inbox.map((row) => row.elements), [0, 0, 0, 0, 0]);
    assert.deepEqual(inbox.map((row) => row.actions), [['button:Copy'], ['button:Copy'], ['button:Copy'],
      ['button:Copy', 'button:Open'], ['button:Copy']]);
    assert.equal(await desktop.textContent('#inbox .phead span'), 'Android phone (Pixel 7)');
    // Arrived while the page was open: its time, marked new until the receive view is left.
    assert.match(await desktop.textContent('#inbox .ptexts .trow:last-child .tmeta'), /^\d\d:\d\d · New$/);
    assert.deepEqual(await intact(desktop), { pwned: false, images: 0, wide: false });

    // "Copy" on the desktop page puts the exact text on the clipboard.
    await desktop.click('#inbox .ptexts .trow:last-child button[data-copy]');
    await until(async () => (await desktop.evaluate(() => navigator.clipboard.readText())) === HOSTILE,
      'the text on the computer\'s clipboard', 10000);
    // A long one goes whole, though the state carries only its start; the address's host shows beside "Open".
    await desktop.click('#inbox .ptexts .trow:first-child button[data-copy]');
    await until(async () => (await desktop.evaluate(() => navigator.clipboard.readText())) === ODD[1],
      'the long text whole on the clipboard', 10000);
    assert.deepEqual(await desktop.$$eval('#inbox .thost', (hosts) => hosts.map((host) => host.textContent)),
      ['example.com']);

    // Computer to phone: shared texts appear at the next poll, newest first.
    await desktop.click('#tSend');
    for (const text of [HOSTILE, 'http://example.org/x', 'file:///etc/passwd']) {
      await desktop.fill('#stx', text);
      await desktop.click('#stxB');
      await until(async () => (await desktop.inputValue('#stx')) === '', 'the box emptied', 10000);
    }
    const shared = await until(async () => {
      const rows = await textRows(phone, '#texts');
      return rows.length === 3 && rows;
    }, 'three texts on the phone', 20000);
    assert.deepEqual(shared, [
      { text: 'file:///etc/passwd', elements: 0, actions: ['button:Copy'] },
      { text: 'http://example.org/x', elements: 0, actions: ['button:Copy', 'a:Open http://example.org/x'] },
      { text: HOSTILE, elements: 0, actions: ['button:Copy'] },
    ]);
    assert.deepEqual(await intact(phone), { pwned: false, images: 0, wide: false });

    // "Copy" on plain HTTP: the copy command within the tap, "Copied" only once it worked.
    await phone.tap('#texts .trow:last-child button');
    assert.equal(await phone.textContent('#texts .trow:last-child .note'), 'Copied');
    assert.equal(await phoneClipboard(phone), HOSTILE);
    // A browser that refuses the copy command: the text is left selected for a copy by hand.
    await phone.evaluate(() => { document.execCommand = () => false; });
    await phone.tap('#texts .trow:first-child button');
    assert.equal(await phone.textContent('#texts .trow:first-child .note'), 'The text is selected: copy it by hand');
    assert.equal(await phone.evaluate(() => String(window.getSelection())), 'file:///etc/passwd');

    // Removing a text, and "Clear", take it off the phone at its next poll.
    await desktop.click('#texts .trow:first-child button.quiet');
    await until(async () => (await textRows(phone, '#texts')).length === 2, 'one text removed', 20000);
    await desktop.click('#clear');
    await until(async () => (await textRows(phone, '#texts')).length === 0, 'every text removed', 20000);
  } finally {
    await phoneBrowser?.close();
    await desktopBrowser?.close();
    await program?.stop();
    link.remove();
  }
});

// The same in WebKit, the engine of every iPhone browser and of the Linux window: the phone page
// in the phone's namespace, the desktop page beside the program.
test('texts both ways in WebKit, on plain HTTP', { skip: skipWebKit, timeout: 240000 }, async () => {
  const link = makeLink({ rateMbit: 100 });
  let program;
  let phone;
  let desktop;
  const rowsOf = (browser, selector) => browser.run((which) => Array.prototype.map.call(
    document.querySelectorAll(which + ' .trow'), (row) => ({
      text: row.querySelector('.tbody').textContent,
      elements: row.querySelector('.tbody').children.length,
      actions: Array.prototype.map.call(row.querySelectorAll('.tacts a, .tacts button'),
        (el) => el.tagName.toLowerCase() + ':' + el.textContent + (el.getAttribute('href') ? ' ' + el.getAttribute('href') : '')),
    })), selector);
  try {
    program = await startProgram([], {}, { wrap: link.inComputer([]), address: COMPUTER_ADDRESS });
    phone = await startWebKit(ENGLISH, { netns: link.phoneNs });
    desktop = await startWebKit(ENGLISH, { netns: link.computerNs });
    await phone.goto(program.phoneUrl);
    await desktop.goto(program.desktopUrl);
    assert.equal(await phone.run(() => window.isSecureContext), false, 'a phone on Wi-Fi sees no secure context');

    for (const text of [HOSTILE, ADDRESS]) {
      await phone.run((value) => { document.getElementById('tx').value = value; }, text);
      await phone.click('#txb');
      await until(async () => (await phone.run(() => document.getElementById('txs').textContent)) === 'Sent',
        'the text sent', 20000);
    }
    await desktop.click('#tRecv');
    const inbox = await until(async () => {
      const rows = await rowsOf(desktop, '#inbox .ptexts');
      return rows.length === 2 && rows;
    }, 'two texts in the inbox', 20000);
    assert.deepEqual(inbox, [
      { text: ADDRESS, elements: 0, actions: ['button:Copy', 'button:Open'] },
      { text: HOSTILE, elements: 0, actions: ['button:Copy'] },
    ]);

    await desktop.click('#tSend');
    // One after the other, as the phone shows them newest first.
    for (const text of ['http://example.org/x', HOSTILE]) {
      await desktop.run((value) => { document.getElementById('stx').value = value; }, text);
      await desktop.click('#stxB');
      await until(async () => (await desktop.run(() => document.getElementById('stx').value)) === '', 'the box emptied',
        10000);
    }
    const shared = await until(async () => {
      const rows = await rowsOf(phone, '#texts');
      return rows.length === 2 && rows;
    }, 'two texts on the phone', 20000);
    assert.deepEqual(shared, [
      { text: HOSTILE, elements: 0, actions: ['button:Copy'] },
      { text: 'http://example.org/x', elements: 0, actions: ['button:Copy', 'a:Open http://example.org/x'] },
    ]);
    for (const browser of [phone, desktop]) {
      assert.deepEqual(await browser.run(() => [window.pwned === 1, document.querySelectorAll('img').length]), [false, 0]);
    }

    // "Copy" without a clipboard API: the copy command within the click, then pasted back into the text box.
    await phone.click('#texts .trow:first-child button');
    assert.equal(await phone.run(() => document.querySelector('#texts .trow:first-child .note').textContent), 'Copied');
    await phone.run(() => { document.getElementById('tx').value = ''; });
    await phone.keys('#tx', '\uE009v\uE000');
    assert.equal(await phone.run(() => document.getElementById('tx').value), HOSTILE);
  } finally {
    await phone?.close();
    await desktop?.close();
    await program?.stop();
    link.remove();
  }
});

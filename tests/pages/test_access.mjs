// Who gets in, seen on both pages against the built program run with --ask: a phone waits with
// a code, the desktop page shows the same code with Allow, Allow once and Refuse, and the
// phone goes on or is told it was refused; in both languages, the phone in Chromium and WebKit.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { devices, fixtureFolder, launchBrowser, screenshotFolder, startProgram, until } from './harness.mjs';
import { startWebKit, webkitMissing } from './webkit.mjs';

const WORDS = {
  vi: { wait: 'Đang chờ TestPC cho phép điện thoại này', refused: 'Máy tính đã từ chối điện thoại này.',
        allow: 'Cho phép', once: 'Cho phép lần này', refuse: 'Từ chối', asks: 'muốn kết nối',
        locale: 'vi-VN', none: 'Chưa cho phép điện thoại nào.' },
  en: { wait: 'Waiting for TestPC to allow this phone', refused: 'The computer refused this phone.',
        allow: 'Allow', once: 'Allow once', refuse: 'Refuse', asks: 'wants to connect',
        locale: 'en-US', none: 'No phone allowed yet.' },
};

let browser;
let fixtures;

before(async () => {
  browser = await launchBrowser();
  fixtures = fixtureFolder('dropvane-access-');
});

after(async () => {
  await browser?.close();
  fixtures.remove();
});

async function openDesktop(program, lang) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 }, locale: WORDS[lang].locale });
  const page = await context.newPage();
  await page.goto(program.desktopUrl);
  await page.click(lang === 'vi' ? '#lVi' : '#lEn');
  return { context, page };
}

async function openPhone(program, lang) {
  const context = await browser.newContext({ ...devices['Pixel 7'], locale: WORDS[lang].locale });
  const page = await context.newPage();
  await page.goto(program.phoneUrl);
  return { context, page };
}

// The desktop page's prompt that shows `code`: its group and its words.
async function promptFor(desktop, code) {
  const row = desktop.locator('.ask', { hasText: code });
  await row.waitFor();
  return row;
}

for (const lang of ['vi', 'en']) {
  test(`${lang}: a phone waits with a code, is allowed on the desktop page, and a second is refused`, async () => {
    const words = WORDS[lang];
    const program = await startProgram([fixtures.file('bảng giá.txt', Buffer.from('giá'))], {}, { args: ['--ask'] });
    const desktop = await openDesktop(program, lang);
    const first = await openPhone(program, lang);
    const second = await openPhone(program, lang);
    const shots = screenshotFolder();
    try {
      await until(async () => (await first.page.textContent('#gatemsg')) === words.wait, 'the wait');
      const code = await first.page.textContent('#code');
      assert.match(code, /^\d{4}$/);
      assert.equal(await first.page.isVisible('#list'), false);

      const row = await promptFor(desktop.page, code);
      assert.match(await row.textContent(), new RegExp(`Android.*Pixel 7.*${words.asks}.*${code}`));
      assert.match(await row.getAttribute('aria-label'), new RegExp(code));
      const buttons = await row.locator('button').allTextContents();
      assert.deepEqual(buttons, [words.allow, words.once, words.refuse]);
      await first.page.screenshot({ path: join(shots, `access-phone-wait-${lang}.png`) });
      await desktop.page.screenshot({ path: join(shots, `access-desktop-prompt-${lang}.png`) });

      // Allowed with the keyboard: the prompt's first button takes focus and Enter presses it.
      await row.locator('button').first().focus();
      await desktop.page.keyboard.press('Enter');
      await first.page.waitForSelector('#list .row');
      assert.equal(await first.page.isVisible('#gate'), false);
      await until(async () => (await desktop.page.locator('.ask', { hasText: code }).count()) === 0, 'the prompt gone');

      // The "Phones" window lists the allowed phone; forgotten, the phone is back at the door.
      await desktop.page.click('#phonesB');
      const allowed = desktop.page.locator('#allowed li');
      await until(async () => (await allowed.count()) === 1 && /Pixel 7/.test(await allowed.first().textContent()),
        'the allowed phone listed');
      await desktop.page.screenshot({ path: join(shots, `access-desktop-phones-${lang}.png`) });
      await allowed.first().locator('button').click();
      await until(async () => (await allowed.first().textContent()) === words.none, 'the phone forgotten');
      assert.equal(await desktop.page.evaluate(() => document.activeElement.id), 'phonesX', 'the focus stays in the window');
      await until(async () => (await first.page.isVisible('#gatecode'))
        && /^\d{4}$/.test(await first.page.textContent('#code')), 'the first phone asking again');
      assert.equal(await first.page.isVisible('#app'), false);
      await desktop.page.keyboard.press('Escape');

      // The second phone's prompt comes with its own code; refused, it is told so and no more (and
      // its address is held off, so it comes last here: every phone of this test has one).
      await until(async () => /^\d{4}$/.test(await second.page.textContent('#code')), 'the second code');
      const secondCode = await second.page.textContent('#code');
      await (await promptFor(desktop.page, secondCode)).getByRole('button', { name: words.refuse, exact: true }).click();
      await until(async () => (await second.page.textContent('#gatemsg')) === words.refused, 'the refusal');
      assert.equal(await second.page.isVisible('#gatecode'), false);
    } finally {
      for (const { context } of [desktop, first, second]) await context.close();
      await program.stop();
    }
  });
}

test('letting phones in through the anywhere link without asking takes a second yes', async () => {
  const program = await startProgram([], {}, { args: ['--ask'] });
  const desktop = await openDesktop(program, 'en');
  const state = async () => (await (await fetch(`${program.desktopUrl}state`)).json()).access;
  try {
    await desktop.page.click('#phonesB');
    assert.equal(await desktop.page.isChecked('#askNet'), true);
    await desktop.page.click('#askNet');
    assert.equal(await desktop.page.isVisible('#netWarn'), true);
    assert.equal(await desktop.page.isChecked('#askNet'), true, 'still asking until confirmed');
    await desktop.page.click('#netWarnNo');
    assert.equal((await state()).askAnywhere, true);

    await desktop.page.click('#askNet');
    await desktop.page.click('#netWarnYes');
    await until(async () => (await state()).askAnywhere === false, 'asking turned off');
    assert.equal((await state()).askSameNetwork, true, 'the same network still asks');

    await desktop.page.selectOption('#linkMode', 'receive');
    await until(async () => (await state()).mode === 'receive', 'receive only chosen');
    await desktop.page.keyboard.press('Escape');
    assert.equal(await desktop.page.isVisible('#phones'), false);
    await desktop.page.waitForSelector('#modeNote', { state: 'visible' });
  } finally {
    await desktop.context.close();
    await program.stop();
  }
});

const skip = webkitMissing && 'needs WebKitGTK\'s MiniBrowser, WebKitWebDriver and Xvfb';

test('a phone on WebKit waits in its language, then is allowed or refused', { skip }, async () => {
  const cases = [
    { lang: 'en', env: { TZ: 'Europe/London', LANGUAGE: 'en_US', LANG: 'C.UTF-8' }, answer: 'allow' },
    // No Vietnamese locale on a plain machine: the phone's switch chooses the language.
    { lang: 'vi', env: { TZ: 'Asia/Ho_Chi_Minh', LANG: 'C.UTF-8' }, answer: 'refuse', choose: '#lVi' },
  ];
  const shots = screenshotFolder();
  for (const { lang, env, answer, choose } of cases) {
    const words = WORDS[lang];
    const program = await startProgram([fixtures.file('notes.txt', Buffer.from('hello'))], {}, { args: ['--ask'] });
    const desktop = await openDesktop(program, lang);
    const phone = await startWebKit(env);
    const text = (id) => phone.run((which) => document.getElementById(which).textContent, id);
    try {
      await phone.goto(program.phoneUrl);
      if (choose) await phone.run((selector) => document.querySelector(selector).click(), choose);
      await until(async () => (await text('gatemsg')) === words.wait, `${lang}: the wait`);
      const code = await text('code');
      assert.match(code, /^\d{4}$/);
      const row = await promptFor(desktop.page, code);
      assert.match(await row.textContent(), /iPhone/);
      writeFileSync(join(shots, `access-webkit-wait-${lang}.png`), await phone.screenshot());
      await row.getByRole('button', { name: answer === 'allow' ? words.allow : words.refuse, exact: true }).click();
      if (answer === 'allow') {
        await until(async () => (await phone.run(() => document.querySelectorAll('#list .row').length)) === 1,
          `${lang}: the list once allowed`);
      } else {
        await until(async () => (await text('gatemsg')) === words.refused, `${lang}: the refusal`);
      }
    } finally {
      await phone.close();
      await desktop.context.close();
      await program.stop();
    }
  }
});

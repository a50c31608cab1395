// Every character the pages carry, rendered by Chromium in DejaVu Sans (the font the Debian
// package depends on): each must come from that font itself, never from a fallback, so the
// interface shows no box on a plain desktop. Received names and texts are the user's own and
// are not checked here.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { PAGES, launchBrowser } from './harness.mjs';

const FONT = 'DejaVu Sans';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('every character of the pages has a glyph in the font the package depends on', async (t) => {
  const characters = new Set();
  for (const name of ['desktop.html', 'phone.html', 'expired.html']) {
    for (const character of readFileSync(join(PAGES, name), 'utf8')) {
      if (character.codePointAt(0) > 0x20 && character !== '\u007f') characters.add(character);
    }
  }
  const page = await browser.newPage();
  const list = [...characters].sort();
  const escaped = (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;' }[c] ?? c);
  await page.setContent(`<body style="font-family:'${FONT}'">${list.map((c) => `<span>${escaped(c)}</span>`).join('')}</body>`);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
  const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector: 'span' });
  const fonts = {};
  for (let i = 0; i < nodeIds.length; i++) {
    const { fonts: used } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId: nodeIds[i] });
    fonts[list[i]] = used.map((font) => font.familyName).join(', ');
  }
  t.diagnostic(`${list.length} characters: ${list.filter((c) => c.codePointAt(0) > 0x7e).join('')}`);
  const elsewhere = Object.entries(fonts).filter(([, family]) => family !== FONT)
    .map(([character, family]) => `U+${character.codePointAt(0).toString(16).toUpperCase()} ${character}: ${family}`);
  assert.deepEqual(elsewhere, []);
  await page.close();
});

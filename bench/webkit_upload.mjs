// One upload through a page in WebKit (WebKitGTK's MiniBrowser under WebDriver), run by
// bench/phone_link.mjs inside the phone's network namespace, where the driver's port is:
//   node bench/webkit_upload.mjs URL DONE_SELECTOR FILE
// Prints the seconds from the file's choice to the moment DONE_SELECTOR matches, on the
// page's own clock.
import { startWebKit } from '../tests/pages/webkit.mjs';

const [url, doneSelector, file] = process.argv.slice(2);
const browser = await startWebKit({ LANG: 'C.UTF-8' });
try {
  await browser.goto(url);
  await browser.run((selector) => {
    window.addEventListener('change', () => { window.benchChosenAt = performance.now(); }, true);
    new MutationObserver(() => {
      if (!window.benchDoneAt && document.querySelector(selector)) window.benchDoneAt = performance.now();
    }).observe(document.body, { subtree: true, attributes: true, childList: true, attributeFilter: ['class'] });
  }, doneSelector);
  await browser.chooseFiles('#f', [file]);
  // Asked once a second: the browser needs the CPU.
  let seconds = 0;
  while (!seconds) {
    await new Promise((resolve) => setTimeout(resolve, 1000));
    seconds = await browser.run(() => (window.benchDoneAt ? (window.benchDoneAt - window.benchChosenAt) / 1000 : 0));
  }
  console.log(JSON.stringify({ seconds }));
} finally {
  await browser.close();
}

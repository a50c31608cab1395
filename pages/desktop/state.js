// The program's state: asked for every POLL_MS and after every command, one request at a time,
// and drawn whole; the helpers every part uses.

const TEXT = { vi: TEXT_VI, en: TEXT_EN };
const ERROR_WORDS = ['dl_fail', 'save_fail', 'run_fail', 'lost'];
const POLL_MS = 800;
const TOAST_MS = 1600;

const $ = (id) => document.getElementById(id);
let lang = 'en';
let mode = 'lan';
let lastState = null;
let currentLink = '';
let polling = null;      // the state request under way
let pollAfter = null;    // the one asked for while it runs
let qrCache = '';
let toastTimer = 0;

const t = (key) => TEXT[lang][key];

// The checklist's drawn cross, for every row that removes: the multiplication-cross characters
// are missing from many fonts.
const CROSS_ICON = $('checkX').innerHTML;

// A toggle shows which of its buttons is on, to the eye and to a screen reader.
function setPressed(el, on) {
  el.classList.toggle('on', on);
  el.setAttribute('aria-pressed', String(on));
}

function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

function ext(name, dir) {
  if (dir) return 'DIR';
  const match = /\.([A-Za-z0-9]{1,4})$/.exec(name);
  return match ? match[1].toUpperCase() : 'FILE';
}

function post(command) {
  return fetch(command, { method: 'POST', cache: 'no-store' })
    .then((answer) => answer.ok, () => false)
    .then((ok) => poll().then(() => ok));
}

// `speak` false: the words are shown only, when the announcements below already say them.
function toast(text, speak = true) {
  const el = $('toast');
  el.setAttribute('aria-live', speak ? 'polite' : 'off');
  el.textContent = text;
  el.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => el.classList.remove('show'), TOAST_MS);
}

// One state request at a time. A call that finds one under way is answered by one more
// request after it (shared by every call meanwhile): the change that prompted the call may
// have come after the server answered the one under way. Resolves once that state is drawn.
function poll() {
  if (!polling) {
    polling = fetchState().finally(() => { polling = null; });
    return polling;
  }
  if (!pollAfter) pollAfter = polling.then(() => { pollAfter = null; return poll(); });
  return pollAfter;
}

async function fetchState() {
  // A request that never answers must not stop the polling for good.
  const abort = new AbortController();
  const giveUp = setTimeout(() => abort.abort(), 10000);
  try {
    const answer = await fetch('state', { cache: 'no-store', signal: abort.signal });
    const state = await answer.json();
    if (!state || typeof state !== 'object') return;
    if (lastState) {
      const doneBefore = new Set(uploads(lastState).filter((u) => u.done).map((u) => u.id));
      const finished = uploads(state).filter((u) => u.done && !doneBefore.has(u.id));
      if (finished.length) toast(t('got')(String(finished[0].name)), false);
    }
    announceTransfers(uploads(state), !lastState);
    const first = !lastState;
    lastState = state;
    // The language the user chose in an earlier run, on whatever port, wins over this page's guess.
    if (first && (state.lang === 'vi' || state.lang === 'en') && state.lang !== lang) applyLanguage(state.lang, 'program');
    else redraw();
  } catch (e) {
    // A lost or garbled answer leaves the last picture; the next poll repairs it.
  } finally {
    clearTimeout(giveUp);
  }
}

// Uploads told to a screen reader, politely: when one starts, at each quarter, and when it ends.
// What the page found at load is taken as known.
const toldQuarters = new Map();  // upload id -> quarters told (0 to 4)

function announceTransfers(ups, atLoad) {
  const lines = [];
  for (const up of ups) {
    const total = Number(up.total) || 0;
    const quarters = up.done ? 4 : total > 0 ? Math.min(3, Math.floor((Number(up.got) || 0) * 4 / total)) : 0;
    const told = toldQuarters.get(up.id);
    toldQuarters.set(up.id, quarters);
    if (atLoad || told === quarters) continue;
    const name = String(up.name);
    if (told === undefined && !up.done) lines.push(t('sayStart')(name));
    if (quarters === 4) lines.push(t('sayDone')(name));
    else if (quarters > 0 && quarters !== told) lines.push(t('sayPart')(name, quarters * 25));
  }
  if (lines.length) $('announce').textContent = lines.join('. ');
}

const uploads = (state) => (Array.isArray(state.ups) ? state.ups : []);
const shares = (state) => (Array.isArray(state.items) ? state.items : []);

function qrContent(state) {
  if (mode === 'lan') {
    if (state.lan) return { html: String(state.lanQr || ''), link: String(state.lan) };
    return { html: t('noLan'), link: '' };
  }
  const button = (label) => '<button class="btn primary" data-command="tunnel?on=1' + lifetimeQuery() + '">' + label + '</button>';
  switch (state.tun) {
    case 'on':
      return { html: String(state.netQr || ''), link: state.net ? String(state.net) : '' };
    case 'dl': {
      const downloaded = Number(state.tunDl) || 0;
      return { html: '<div class="spin"></div>' + t('dl') + (downloaded ? '<br>' + sizeText(downloaded, lang) : ''), link: '' };
    }
    case 'starting':
      return { html: '<div class="spin"></div>' + t('starting'), link: '' };
    case 'err': {
      const word = ERROR_WORDS.includes(state.tunMsg) ? state.tunMsg : 'lost';
      return { html: t('err_' + word) + '<br><br>' + button(t('retry')), link: '' };
    }
    default:
      return { html: (state.tunMsg === 'ended' ? t('netEnded') + '<br><br>' : '') + button(t('netOn')), link: '' };
  }
}

function redraw() {
  const state = lastState;
  if (!state) return;

  const content = qrContent(state);
  const qr = $('qr');
  // The code is the largest element; rewrite it only when its text changed.
  if (content.html !== qrCache) {
    qr.innerHTML = content.html;
    qrCache = content.html;
  }
  qr.classList.toggle('code', content.link !== '');
  if (content.link) {
    qr.setAttribute('role', 'img');
    qr.setAttribute('aria-label', t('qrOf')(content.link));
  } else {
    qr.removeAttribute('role');
    qr.removeAttribute('aria-label');
  }
  currentLink = content.link;
  setText($('url'), content.link);
  setText($('hint'), t(mode === 'lan' ? 'hintLan' : 'hintNet'));
  $('copy').disabled = !content.link;

  drawVia(state);
  drawLifetime(state);
  // The anywhere link goes off only when asked: switching back to the same network leaves it on.
  $('netOff').hidden = !['dl', 'starting', 'on'].includes(state.tun);
  $('why').hidden = mode !== 'lan';
  watchForPhones(state);
  if (!$('check').hidden) drawCheck(state);

  const clients = Number(state.clients) || 0;
  $('cli').classList.toggle('live', clients > 0);
  setText($('cli').lastElementChild, t('clients')(clients));

  drawList($('items'), shares(state).map(shareRow), t('noItems'));

  const recvDir = String(state.recvDir || '');
  setText($('rdir').firstElementChild, recvDir);
  $('rdir').title = recvDir;
  if (document.activeElement !== $('perPhone')) $('perPhone').checked = state.phoneFolders === true;

  drawList($('ups'), uploads(state).map(uploadRow), t('noUps'));
  noteArrivedTexts(Array.isArray(state.inbox) ? state.inbox : []);
  drawInbox(Array.isArray(state.inbox) ? state.inbox : []);
  drawHistory(state);
  drawTextRows($('texts'), Array.isArray(state.texts) ? state.texts.slice().reverse() : [], false);

  drawAccess(state);
  drawBackground(state);

  const pending = uploads(state).filter((u) => !u.done).length;
  setText($('tRecv'), pending ? t('recv') + ' (' + pending + ')' : t('recv'));
}

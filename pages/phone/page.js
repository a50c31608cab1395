// The page: its language, its rows, the list of what the computer shares, and whether the
// computer can be reached.

var POLL_MS = 3000;
var LIST_TIMEOUT_MS = 10000;
var STRINGS = { vi: STRINGS_VI, en: STRINGS_EN };
var LANG_KEY = 'dropvane.lang';

// The language the user chose on this phone, else the first of the browser's languages that the
// page speaks; English when it speaks none of them.
function pickLanguage() {
  try {
    var stored = localStorage.getItem(LANG_KEY);
    if (stored === 'vi' || stored === 'en') return stored;
  } catch (e) { /* private browsing: the browser decides */ }
  var tags = navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language || ''];
  for (var i = 0; i < tags.length; i++) {
    var match = /^(vi|en)(-|$)/i.exec(String(tags[i]));
    if (match) return match[1].toLowerCase();
  }
  return 'en';
}

var lang;
var T;
var input = document.getElementById('f');
var sending = document.getElementById('sending');
var list = document.getElementById('list');

function applyLanguage(chosen) {
  lang = chosen;
  T = STRINGS[lang];
  document.documentElement.lang = lang;
  Array.prototype.forEach.call(document.querySelectorAll('[data-k]'), function (node) {
    node.textContent = T[node.getAttribute('data-k')];
  });
  Array.prototype.forEach.call(document.querySelectorAll('[data-kp]'), function (node) {
    node.placeholder = T[node.getAttribute('data-kp')];
  });
  ['vi', 'en'].forEach(function (code) {
    document.getElementById(code === 'vi' ? 'lVi' : 'lEn').setAttribute('aria-pressed', String(code === lang));
  });
}

applyLanguage(pickLanguage());

// The switch is kept on the phone; the list and texts are drawn again in the new language (rows
// under way take it at their next step).
function chooseLanguage(chosen) {
  try { localStorage.setItem(LANG_KEY, chosen); } catch (e) { /* kept for this page only */ }
  applyLanguage(chosen);
  lastListKey = '';
  lastTextsKey = '';
  pollList();
}
document.getElementById('lVi').addEventListener('click', function () { chooseLanguage('vi'); });
document.getElementById('lEn').addEventListener('click', function () { chooseLanguage('en'); });
// Lets :active styles show on touch in Safari.
document.addEventListener('touchstart', function () {}, { passive: true });

function fileBadge(name) {
  var match = /\.([A-Za-z0-9]{1,4})$/.exec(name);
  return match ? match[1].toUpperCase() : 'FILE';
}

function element(tag, className, text) {
  var node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function makeRow(badge, name, meta) {
  var row = element('div', 'row');
  var info = element('div', 'info');
  var metaLine = element('div', 'meta', meta);
  row.appendChild(element('div', 'badge', badge));
  info.appendChild(element('div', 'name', name));
  info.appendChild(metaLine);
  row.appendChild(info);
  return { row: row, info: info, meta: metaLine };
}

function showLine(text) {
  list.textContent = '';
  list.appendChild(element('div', 'muted', text));
}

// ---- The shared list ----

var lastListKey = '';

var listPending = false;

// One list request at a time: requests left hanging on a poor network would pile up and take
// the connections that downloads and chunks need. A request that takes too long is given up.
function pollList() {
  if (listPending || shutOut) return;
  listPending = true;
  var controller = typeof AbortController === 'function' ? new AbortController() : null;
  var timer = controller ? setTimeout(function () { controller.abort(); }, LIST_TIMEOUT_MS) : 0;
  // How many touches the screen takes tells an iPad, whose browser names a Mac, from a Mac.
  fetch('api/list', {
    cache: 'no-store',
    headers: { 'X-Touch-Points': String(navigator.maxTouchPoints || 0) },
    signal: controller ? controller.signal : undefined,
  }).then(function (answer) {
    if (answer.status === 403) { turnedAway(); return null; }
    if (isLinkEnded(answer.status, answer.headers.get('Content-Type'))) { linkEnded(); return null; }
    if (!answer.ok) throw new Error('HTTP ' + answer.status);
    return answer.json();
  }).then(function (data) {
    if (data === null) return;
    if (!data || !Array.isArray(data.items)) throw new Error('no items');
    computerReached();
    drawTexts(data.texts);
    var key = JSON.stringify(data.items);
    if (key === lastListKey) return;
    drawList(data.items);
    lastListKey = key;
  }).catch(function () {
    lastListKey = '';
    showLine(T.lost);
    computerLost();
  }).then(function () {
    clearTimeout(timer);
    listPending = false;
  });
}

// ---- Reaching the computer ----

// The list poll tells whether the computer can be reached. Uploads pause while it cannot
// and go on at the next poll that reaches it.
var computerOut = false;
var reachWaiters = [];
var activeRefreshes = [];

function computerReached() {
  var wasOut = computerOut;
  computerOut = false;
  reachWaiters.splice(0).forEach(function (resolve) { resolve(); });
  if (wasOut) activeRefreshes.forEach(function (refresh) { refresh(); });
}

function computerLost() {
  if (computerOut) return;
  computerOut = true;
  activeRefreshes.forEach(function (refresh) { refresh(); });
}

// Resolves at once while the computer is reachable; `next` waits for the next poll that reaches it.
function computerBack(next) {
  if (!computerOut && !next) return Promise.resolve();
  return new Promise(function (resolve) { reachWaiters.push(resolve); });
}

function wait(ms) {
  return new Promise(function (resolve) { setTimeout(resolve, ms); });
}

// What the computer holds of an upload: the byte ranges ([] for an upload it does not know)
// and whether it has stored the file, asked again until the computer answers.
async function uploadStatus(uploadId) {
  for (;;) {
    await computerBack(false);
    var controller = typeof AbortController === 'function' ? new AbortController() : null;
    var timer = controller ? setTimeout(function () { controller.abort(); }, LIST_TIMEOUT_MS) : 0;
    try {
      var answer = await fetch('api/upload?u=' + uploadId, { cache: 'no-store', signal: controller ? controller.signal : undefined });
      if (answer.status !== 200) return { ranges: [], done: false };
      var data = await answer.json();
      return { ranges: Array.isArray(data.ranges) ? data.ranges : [], done: data.done === true };
    } catch (e) {
      await computerBack(true);
    } finally {
      clearTimeout(timer);
    }
  }
}

async function heldRanges(uploadId) {
  return (await uploadStatus(uploadId)).ranges;
}

function covers(ranges, start, end) {
  return ranges.some(function (range) { return range[0] <= start && range[1] >= end; });
}

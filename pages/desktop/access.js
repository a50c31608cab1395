// Who gets in: how long the anywhere link stays on, the phones asking (each with Allow, Allow once and Refuse, and the code its own
// screen shows), and the "Phones" window: whether phones are asked, what the link lets them do,
// and the phones allowed, each of which can be forgotten.

const access = (state) => (state.access && typeof state.access === 'object' ? state.access : {});

function lastUse(ms) {
  const when = new Date(Number(ms) || 0);
  return t('lastUse')(when.toLocaleString(lang === 'vi' ? 'vi-VN' : 'en-GB',
    { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' }));
}

function button(label, command, primary) {
  const el = document.createElement('button');
  el.className = primary ? 'btn primary' : 'btn';
  el.textContent = label;
  el.dataset.command = command;
  return el;
}

// A row is redrawn only when what it shows changed, so that a button keeps its focus.
function drawKeyed(box, entries) {
  const keys = entries.map((entry) => entry.key + '|' + entry.text);
  if (box.dataset.keys === keys.join('\n')) return;
  box.dataset.keys = keys.join('\n');
  const focused = document.activeElement && box.contains(document.activeElement) ? document.activeElement.dataset.command : '';
  box.textContent = '';
  for (const entry of entries) box.appendChild(entry.node);
  if (!focused) return;
  // A forgotten phone's row is gone with its button: the focus stays in the window.
  const again = box.querySelector('[data-command="' + CSS.escape(focused) + '"]')
    || (box.closest('[role=dialog]') && box.closest('[role=dialog]').querySelector('.x'));
  if (again) again.focus();
}

function askRow(request) {
  const name = deviceName(request);
  const code = String(request.code);
  const row = document.createElement('div');
  row.className = 'ask';
  row.setAttribute('role', 'group');
  row.setAttribute('aria-label', t('asking')(name, code));
  const words = document.createElement('span');
  words.className = 'words';
  const what = document.createElement('b');
  what.textContent = name;
  words.append(what, ' ' + t('asks') + (request.anywhere ? ' ' + t('viaAnywhere') : '') + ' · ' + t('code') + ' ');
  const digits = document.createElement('b');
  digits.className = 'code';
  digits.textContent = code;
  words.appendChild(digits);
  row.append(words,
    button(t('allow'), 'allow?id=' + request.id, true),
    button(t('allowOnce'), 'allow?id=' + request.id + '&once=1', false),
    button(t('refuse'), 'refuse?id=' + request.id, false));
  return { key: request.id, text: lang + name + code, node: row };
}

function allowedRow(phone) {
  const name = deviceName(phone);
  const when = phone.once ? t('thisRun') : lastUse(phone.last);
  const row = document.createElement('li');
  const words = document.createElement('span');
  words.className = 'words';
  const what = document.createElement('b');
  what.textContent = name;
  words.append(what, ' · ' + when);
  const forget = button(t('forget'), 'forget?id=' + phone.id, false);
  forget.setAttribute('aria-label', t('forget') + ': ' + name);
  row.append(words, forget);
  return { key: phone.id, text: lang + name + when, node: row };
}

function drawAccess(state) {
  const a = access(state);
  const requests = Array.isArray(a.requests) ? a.requests : [];
  const phones = Array.isArray(a.phones) ? a.phones : [];
  $('asks').hidden = requests.length === 0;
  drawKeyed($('asks'), requests.map(askRow));
  setText($('phonesB'), t('phonesButton')(phones.length));
  $('modeNote').hidden = a.mode !== 'receive';
  if (document.activeElement !== $('askLan')) $('askLan').checked = a.askSameNetwork === true;
  if ($('netWarn').hidden) $('askNet').checked = a.askAnywhere === true;
  $('linkMode').value = a.mode === 'receive' ? 'receive' : 'share';
  const rows = phones.map(allowedRow);
  if (!rows.length) {
    const none = document.createElement('li');
    none.className = 'none';
    none.textContent = t('noAllowed');
    rows.push({ key: 'none', text: lang, node: none });
  }
  drawKeyed($('allowed'), rows);
}

function openPhones() {
  $('phones').hidden = false;
  $('askLan').focus();
}

function closePhones() {
  $('phones').hidden = true;
  $('netWarn').hidden = true;
  $('phonesB').focus();
}

$('phonesB').addEventListener('click', openPhones);
$('phonesX').addEventListener('click', closePhones);
document.addEventListener('keydown', (e) => { if (e.key === 'Escape' && !$('phones').hidden) closePhones(); });
$('askLan').addEventListener('change', (e) => post('access?same=' + (e.target.checked ? 1 : 0)));
// Letting phones in through the anywhere link without asking opens the computer to whoever
// holds the link, anywhere: it takes a second, explicit yes.
$('askNet').addEventListener('change', (e) => {
  if (e.target.checked) {
    post('access?anywhere=1');
    return;
  }
  e.target.checked = true;
  $('netWarn').hidden = false;
  $('netWarnNo').focus();
});
$('netWarnYes').addEventListener('click', () => {
  $('netWarn').hidden = true;
  $('askNet').checked = false;
  post('access?anywhere=0');
  $('askNet').focus();
});
$('netWarnNo').addEventListener('click', () => {
  $('netWarn').hidden = true;
  $('askNet').focus();
});
$('linkMode').addEventListener('change', (e) => post('access?mode=' + encodeURIComponent(e.target.value)));

// The anywhere link's time: chosen before it is turned on, or while it is on (counted from then).
const lifetimeQuery = () => ($('ttlSel').value !== '0' ? '&for=' + $('ttlSel').value : '');

function drawLifetime(state) {
  $('ttl').hidden = mode !== 'net';
  const ends = Number(state.tunEnds) || 0;
  setText($('ttlAt'), ends ? t('ttlAt')(new Date(ends).toLocaleTimeString(lang === 'vi' ? 'vi-VN' : 'en-GB',
    { hour: '2-digit', minute: '2-digit' })) : '');
}

$('ttlSel').addEventListener('change', () => {
  const tun = lastState ? lastState.tun : 'off';
  if (tun === 'on' || tun === 'starting' || tun === 'dl') post('tunnel?on=1&for=' + $('ttlSel').value);
  else redraw();  // the button that turns the link on carries the time
});

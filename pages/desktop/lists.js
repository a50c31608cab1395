// The rows of the share list, of the uploads and of the inbox, kept by key and filled in place.

function shareRow(item) {
  const size = Number(item.size) || 0;
  const sub = item.dir ? (size > 0 ? sizeText(size, lang) : t('counting')) + ' · ' + t('folderZip') : sizeText(size, lang);
  return {
    key: 'i' + item.id,
    badge: ext(String(item.name), item.dir),
    name: String(item.name),
    sub,
    progress: null,
    action: { label: '', name: t('removeItem')(String(item.name)), command: 'remove?id=' + item.id, kind: 'x' },
  };
}

function uploadRow(up) {
  const total = Number(up.total) || 0;
  const got = Number(up.got) || 0;
  const row = { key: 'u' + up.id, badge: ext(String(up.name), false), name: String(up.name) };
  if (up.done) {
    row.sub = sizeText(total, lang) + ' · ' + t('received');
    row.progress = null;
    row.action = { label: t('open'), name: t('openItem')(String(up.name)), command: 'open?id=' + encodeURIComponent(up.id),
                   kind: 'open' };
  } else {
    row.sub = sizeText(got, lang) + ' / ' + sizeText(total, lang) + failureText(up);
    row.progress = total > 0 ? Math.min(100, (got / total) * 100) : 0;
    row.action = null;
  }
  return row;
}

// Why the upload's last chunk could not be stored, as a row's end; '' while nothing failed.
function failureText(up) {
  if (up.fail === 'disk_full') return ' · ' + t('upDiskFull')(sizeText(Number(up.free) || 0, lang));
  if (up.fail === 'write_failed' || up.fail === 'save_failed') return ' · ' + t('up_' + up.fail);
  return '';
}

// The inbox: a block per phone, named as people name it, its files on the way with speed and
// time left, what it is downloading, and what has arrived from it, newest first, each with
// "Show in folder".
function deviceName(phone) {
  if (phone.device === 'browser') return String(phone.detail || t('dev_unknown'));
  const name = TEXT[lang]['dev_' + phone.device] || t('dev_unknown');
  return phone.device === 'android' && phone.detail ? name + ' (' + phone.detail + ')' : name;
}

function duration(seconds) {
  if (seconds < 60) return t('seconds')(seconds);
  if (seconds < 3600) return t('minutes')(Math.ceil(seconds / 60));
  return t('hours')(Math.floor(seconds / 3600), Math.floor((seconds % 3600) / 60));
}

function sendingRow(up) {
  const total = Number(up.total) || 0;
  const got = Number(up.got) || 0;
  const rate = Number(up.rate) || 0;
  let sub = sizeText(got, lang) + ' / ' + sizeText(total, lang);
  if (up.fail) sub += failureText(up);
  else {
    sub += ' · ' + (rate > 0 && up.left !== null && up.left !== undefined
      ? sizeText(rate, lang) + t('perSecond') + ' · ' + t('left')(duration(Number(up.left)))
      : t('waiting'));
  }
  return {
    key: 's' + up.id,
    badge: ext(String(up.name), false),
    name: String(up.name),
    sub,
    progress: total > 0 ? Math.min(100, (got / total) * 100) : 0,
    action: null,
  };
}

// A shared file or folder the phone is downloading: a bar where its length is known (a folder
// too big to plan goes out unsized).
function gettingRow(down) {
  const total = down.total === null || down.total === undefined ? 0 : Number(down.total) || 0;
  const got = Number(down.got) || 0;
  const rate = Number(down.rate) || 0;
  let sub = t('downloading') + ' · ' + sizeText(got, lang) + (total > 0 ? ' / ' + sizeText(total, lang) : '') + ' · ';
  if (rate <= 0) sub += t('waiting');
  else {
    sub += sizeText(rate, lang) + t('perSecond');
    if (down.left !== null && down.left !== undefined) sub += ' · ' + t('left')(duration(Number(down.left)));
  }
  return {
    key: 'g' + down.id,
    badge: ext(String(down.name), !!down.folder),
    name: String(down.name),
    sub,
    progress: total > 0 ? Math.min(100, (got / total) * 100) : null,
    action: null,
  };
}

// A file's SHA-256, once the computer has taken it: its start on the row, the whole on hover,
// and the whole copied when the row's line is.
const DIGEST_SHOWN = 12;

function receivedRow(entry) {
  const folder = entry.kind === 'folder';
  const digest = /^[0-9a-f]{64}$/.test(String(entry.sha256)) ? String(entry.sha256) : '';
  return {
    key: 'r' + entry.id,
    badge: ext(String(entry.name), folder),
    name: String(entry.name),
    sub: (folder ? t('folderFiles')(Number(entry.files) || 0) + ' · ' : '') + sizeText(entry.size, lang) + ' · ' +
      t('received') + (digest ? ' · SHA-256 ' + digest.slice(0, DIGEST_SHOWN) + '…' : ''),
    digest,
    progress: null,
    action: { label: t('showInFolder'), name: t('showItem')(String(entry.name)), command: 'show?id=' + Number(entry.id),
              kind: 'open' },
  };
}

// What arrived in earlier runs: each with its size, sender and time; a file still where it was
// stored can be shown in its folder, one moved or deleted since is marked gone.
function arrivalTime(at) {
  return new Date(Number(at) || 0).toLocaleString(lang === 'vi' ? 'vi-VN' : 'en-GB',
    { dateStyle: 'medium', timeStyle: 'short' });
}

function pastRow(entry) {
  const text = entry.kind === 'text';
  const gone = !text && !!entry.gone;
  const facts = [sizeText(entry.size, lang), deviceName(entry), arrivalTime(entry.at)];
  if (gone) facts.push(t('gone'));
  return {
    key: 'p' + entry.id,
    badge: text ? 'TXT' : ext(String(entry.name), false),
    name: text ? t('pastText') : String(entry.name),
    sub: facts.join(' · '),
    progress: null,
    gone,
    action: text || gone ? null
      : { label: t('showInFolder'), title: '', command: 'showpast?id=' + Number(entry.id), kind: 'open' },
  };
}

function drawHistory(state) {
  const history = Array.isArray(state.history) ? state.history : [];
  $('past').hidden = history.length === 0 && !state.historyLost;
  $('pastLost').hidden = !state.historyLost;
  const rows = history.map(pastRow);
  drawList($('pastList'), rows, '');
  $('pastList').hidden = rows.length === 0;
}

function drawInbox(phones) {
  const box = $('inbox');
  box.hidden = phones.length === 0;
  // The inbox shows every upload the plain list would, by phone.
  $('ups').hidden = phones.length > 0;
  const existing = new Map();
  for (const el of box.children) existing.set(el.dataset.key, el);
  const wanted = phones.map((phone) => {
    const key = [phone.key, phone.device, phone.detail].join('|');
    let block = existing.get(key);
    if (!block) {
      block = document.createElement('div');
      block.className = 'phone';
      block.dataset.key = key;
      block.innerHTML = '<div class="phead"><i class="dot"></i><span></span></div>' +
        '<h3 class="thead"></h3><div class="ptexts"></div><div class="list"></div>';
    }
    existing.delete(key);
    block.classList.toggle('live', !!phone.connected);
    setText(block.querySelector('.phead span'), deviceName(phone));
    const sending = Array.isArray(phone.sending) ? phone.sending : [];
    const getting = Array.isArray(phone.getting) ? phone.getting : [];
    const received = Array.isArray(phone.received) ? phone.received : [];
    const files = sending.map(sendingRow).concat(getting.map(gettingRow),
      received.filter((entry) => entry.kind !== 'text').map(receivedRow));
    drawList(block.querySelector('.list'), files, '');
    block.querySelector('.list').hidden = files.length === 0;
    const texts = received.filter((entry) => entry.kind === 'text');
    setText(block.querySelector('.thead'), t('textsFrom'));
    block.querySelector('.thead').hidden = texts.length === 0;
    drawTextRows(block.querySelector('.ptexts'), texts, true);
    return block;
  });
  const same = wanted.length === box.children.length && wanted.every((block, i) => box.children[i] === block);
  if (!same) box.replaceChildren(...wanted);
}

function makeRow(key) {
  const row = document.createElement('div');
  row.className = 'row';
  row.dataset.key = key;
  row.innerHTML = '<div class="badge"></div><div class="body"><div class="name"></div><div class="sub"></div>' +
    '<div class="bar4" role="progressbar" aria-valuemin="0" aria-valuemax="100"><i></i></div></div><button class="act"></button>';
  return row;
}

function fillRow(row, data) {
  const [badge, body, action] = row.children;
  const [name, sub, bar] = body.children;
  setText(badge, data.badge);
  setText(name, data.name);
  name.title = data.name;
  setText(sub, data.sub);
  sub.title = data.digest ? 'SHA-256 ' + data.digest : '';
  if (data.digest) sub.dataset.digest = data.digest;
  else delete sub.dataset.digest;
  bar.hidden = data.progress === null;
  if (data.progress !== null) {
    bar.firstElementChild.style.width = data.progress + '%';
    bar.setAttribute('aria-valuenow', String(Math.round(data.progress)));
    bar.setAttribute('aria-label', data.name);
  }
  row.classList.toggle('gone', !!data.gone);
  action.hidden = !data.action;
  if (data.action) {
    if (data.action.kind === 'x') {
      if (!action.firstElementChild) action.innerHTML = CROSS_ICON;
    } else {
      setText(action, data.action.label);
    }
    action.setAttribute('aria-label', data.action.name);
    action.title = data.action.kind === 'x' ? data.action.name : '';
    action.className = 'act ' + data.action.kind;
    action.dataset.command = data.action.command;
  }
}

document.addEventListener('copy', (event) => {
  const at = window.getSelection().anchorNode;
  const line = at && (at.nodeType === Node.ELEMENT_NODE ? at : at.parentElement).closest('[data-digest]');
  if (!line || !event.clipboardData) return;
  event.clipboardData.setData('text/plain', line.dataset.digest);
  event.preventDefault();
});

// Rows are kept by key and updated in place, so a poll never swallows a click
// on a row's button and the progress bars can glide from one value to the next.
function drawList(box, rows, emptyHtml) {
  if (!rows.length) {
    if (box.dataset.empty !== emptyHtml) {
      box.innerHTML = '<div class="empty">' + emptyHtml + '</div>';
      box.dataset.empty = emptyHtml;
    }
    return;
  }
  delete box.dataset.empty;
  const existing = new Map();
  for (const el of box.children) if (el.dataset.key) existing.set(el.dataset.key, el);
  const wanted = rows.map((data) => {
    const row = existing.get(data.key) || makeRow(data.key);
    existing.delete(data.key);
    fillRow(row, data);
    return row;
  });
  const same = wanted.length === box.children.length && wanted.every((row, i) => box.children[i] === row);
  if (!same) box.replaceChildren(...wanted);
}

// Texts: those the phones sent, in the inbox; those shared with the phones, under the list.

const MAX_TEXT_BYTES = 64 * 1024;

function textTime(at) {
  const when = new Date(Number(at) || 0);
  return when.toLocaleTimeString(lang === 'vi' ? 'vi-VN' : 'en-GB', { hour: '2-digit', minute: '2-digit' });
}

// Texts from phones that arrived while the page was open, until the user has seen the receive
// view with them: marked on their rows and on the Receive tab, and told to a screen reader.
// What the page found at load is taken as seen.
const textsKnown = new Set();
const textsUnseen = new Set();
let textsLoaded = false;

function noteArrivedTexts(phones) {
  const arrived = [];
  for (const phone of phones) {
    for (const entry of Array.isArray(phone.received) ? phone.received : []) {
      if (entry.kind !== 'text' || textsKnown.has(entry.id)) continue;
      textsKnown.add(entry.id);
      if (textsLoaded) {
        textsUnseen.add(entry.id);
        arrived.push(t('sayText')(deviceName(phone)));
      }
    }
  }
  textsLoaded = true;
  if (arrived.length) $('announce').textContent = arrived.join('. ');
  markReceiveTab();
}

function markReceiveTab() {
  $('tRecv').classList.toggle('mark', textsUnseen.size > 0 && $('vRecv').hidden);
}

function textsLookedAt() {
  textsUnseen.clear();
  for (const row of document.querySelectorAll('#inbox .trow.new')) {
    row.classList.remove('new');
    setText(row.firstElementChild, textTime(row.dvAt));
  }
}

function makeTextRow(entry) {
  const row = document.createElement('div');
  row.className = 'trow';
  row.dataset.key = String(entry.id);
  row.dvText = String(entry.text);
  const meta = document.createElement('div');
  meta.className = 'tmeta';
  const body = document.createElement('div');
  body.className = 'tbody';
  body.dir = 'auto';
  body.textContent = row.dvText;
  const actions = document.createElement('div');
  actions.className = 'tacts';
  row.append(meta, body, actions);
  if (entry.cut === true) fetchWholeText(row, entry.id);
  return row;
}

// The state carries the start of a long text that a phone sent; the row asks for the rest
// once.
async function fetchWholeText(row, id) {
  try {
    const answer = await fetch('text?id=' + Number(id), { cache: 'no-store' });
    if (!answer.ok) return;
    row.dvText = await answer.text();
    row.querySelector('.tbody').textContent = row.dvText;
  } catch (e) { /* the program has gone: the start stays shown */ }
}

function actionButton(label, kind) {
  const button = document.createElement('button');
  button.className = 'btn ' + kind;
  button.textContent = label;
  return button;
}

// Rows kept by id; "Open" is a button that names the text by its id, and only for a text the
// program found to be one http or https address.
function drawTextRows(box, entries, fromPhone) {
  const existing = new Map();
  for (const el of box.children) existing.set(el.dataset.key, el);
  const wanted = entries.map((entry) => {
    const row = existing.get(String(entry.id)) || makeTextRow(entry);
    existing.delete(String(entry.id));
    const [meta, , actions] = row.children;
    const fresh = fromPhone && textsUnseen.has(entry.id);
    row.dvAt = entry.at;
    row.classList.toggle('new', fresh);
    setText(meta, fromPhone ? textTime(entry.at) + (fresh ? ' · ' + t('newText') : '') : t('onPhones'));
    const opens = fromPhone && typeof entry.url === 'string';
    const labels = [t('copyText')];
    if (opens) labels.push(t('openText'), String(entry.host), String(entry.local === true));
    if (!fromPhone) labels.push(t('removeText'));
    if (actions.dataset.labels !== labels.join('|')) {
      const buttons = [actionButton(t('copyText'), '')];
      buttons[0].dataset.copy = '';
      if (opens) {
        // The host as the browser will look it up, so that a look-alike name shows.
        const host = document.createElement('span');
        host.className = 'thost';
        host.dir = 'ltr';
        host.textContent = String(entry.host);
        const open = actionButton(t('openText'), 'primary');
        if (entry.local === true) {
          open.dataset.localOpen = String(Number(entry.id));
        } else {
          open.dataset.command = 'opentext?id=' + Number(entry.id);
        }
        buttons.push(open, host);
      }
      if (!fromPhone) {
        buttons.push(actionButton(t('removeText'), 'quiet'));
        buttons[1].dataset.command = 'unsharetext?id=' + Number(entry.id);
      }
      actions.replaceChildren(...buttons);
      actions.dataset.labels = labels.join('|');
    }
    return row;
  });
  const same = wanted.length === box.children.length && wanted.every((row, i) => box.children[i] === row);
  if (!same) box.replaceChildren(...wanted);
  box.hidden = entries.length === 0;
}

async function copyTextOf(row) {
  let copied = false;
  if (window.isSecureContext && navigator.clipboard && navigator.clipboard.writeText) {
    try {
      await navigator.clipboard.writeText(row.dvText);
      copied = true;
    } catch (e) { copied = copyWithCommand(row.dvText); }
  } else {
    copied = copyWithCommand(row.dvText);
  }
  if (!copied) window.getSelection().selectAllChildren(row.querySelector('.tbody'));
  toast(t(copied ? 'textCopied' : 'copyHand'));
}

document.addEventListener('click', (e) => {
  const button = e.target.closest('button[data-copy]');
  if (button) copyTextOf(button.closest('.trow'));
});

// An address on this computer or its network opens only on a second, explicit click.
document.addEventListener('click', (e) => {
  const button = e.target.closest('button[data-local-open]');
  if (!button) return;
  if (button.dataset.armed !== '1') {
    button.dataset.armed = '1';
    button.textContent = t('openLocalText');
    return;
  }
  delete button.dataset.armed;
  button.textContent = t('openText');
  post('opentext?id=' + Number(button.dataset.localOpen) + '&confirm=1');
});

$('stxB').addEventListener('click', async () => {
  const text = $('stx').value;
  if (!text.trim()) return;
  if (new TextEncoder().encode(text).length > MAX_TEXT_BYTES) {
    toast(t('textTooLong'));
    return;
  }
  try {
    const answer = await fetch('sharetext', { method: 'POST', body: text, cache: 'no-store' });
    if (!answer.ok) {
      toast(await answer.text());
      return;
    }
    if ($('stx').value === text) $('stx').value = '';
    poll();
  } catch (e) { /* the program has gone: nothing to tell */ }
});

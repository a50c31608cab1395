// Texts: sending one to the computer, and those the computer shares.

var MAX_TEXT_BYTES = 64 * 1024;
var textBox = document.getElementById('tx');
var textButton = document.getElementById('txb');
var textStatus = document.getElementById('txs');
var textList = document.getElementById('texts');

function textStatusLine(text, fail) {
  textStatus.textContent = text;
  textStatus.className = fail ? 'fail' : '';
}

function utf8Length(text) {
  return typeof TextEncoder === 'function' ? new TextEncoder().encode(text).length : unescape(encodeURIComponent(text)).length;
}

textButton.addEventListener('click', function () {
  var text = textBox.value;
  if (!text.trim()) { textStatusLine(T.txEmpty, true); return; }
  if (utf8Length(text) > MAX_TEXT_BYTES) { textStatusLine(T.txLong, true); return; }
  textButton.disabled = true;
  textStatusLine('');
  fetch('text', { method: 'POST', body: text, headers: { 'Content-Type': 'text/plain;charset=UTF-8' }, cache: 'no-store' })
    .then(function (answer) {
      if (answer.ok) {
        if (textBox.value === text) textBox.value = '';
        textStatusLine(T.txSent, false);
        return;
      }
      var html = /html/i.test(answer.headers.get('Content-Type') || '');
      return answer.text().then(function (words) {
        textStatusLine(T.err + (!html && words ? words : 'HTTP ' + answer.status), true);
      });
    })
    .catch(function () { textStatusLine(T.err + T.net, true); })
    .then(function () { textButton.disabled = false; });
});

function selectForHand(node) {
  var selection = window.getSelection && window.getSelection();
  if (selection) selection.selectAllChildren(node);
}

// "Copied" only when the text is on the clipboard; else it is left selected for a copy by hand.
function copyText(text, body, note) {
  function done(copied) {
    note.textContent = copied ? T.copied : T.copyHand;
    if (!copied) selectForHand(body);
  }
  if (window.isSecureContext && navigator.clipboard && navigator.clipboard.writeText) {
    navigator.clipboard.writeText(text).then(function () { done(true); }, function () { done(copyWithCommand(text)); });
    return;
  }
  done(copyWithCommand(text));
}

function textRow(entry) {
  var text = String(entry.text);
  var row = element('div', 'trow');
  var body = element('div', 'tbody', text);
  body.setAttribute('dir', 'auto');
  var actions = element('div', 'tacts');
  var copy = element('button', '', T.copy);
  copy.type = 'button';
  var note = element('span', 'note', T.fromPc);
  copy.addEventListener('click', function () { copyText(text, body, note); });
  actions.appendChild(copy);
  // Only an address the computer found to be one http or https address is a link.
  if (typeof entry.url === 'string' && /^https?:\/\//i.test(entry.url)) {
    var open = element('a', '', T.open);
    open.href = entry.url;
    open.target = '_blank';
    open.rel = 'noopener noreferrer';
    actions.appendChild(open);
  }
  actions.appendChild(note);
  row.appendChild(body);
  row.appendChild(actions);
  return row;
}

var lastTextsKey = '';

// The texts the computer shares, newest first; redrawn only when they change, so a selection stays.
function drawTexts(texts) {
  texts = Array.isArray(texts) ? texts : [];
  var key = JSON.stringify(texts.map(function (entry) { return entry.id; }));
  if (key === lastTextsKey) return;
  lastTextsKey = key;
  var rows = document.createDocumentFragment();
  texts.slice().reverse().forEach(function (entry) { rows.appendChild(textRow(entry)); });
  textList.textContent = '';
  textList.appendChild(rows);
  document.getElementById('txFromH').hidden = texts.length === 0;
}

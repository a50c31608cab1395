// The same-network link's address line (its adapter, a chooser of the others, the phones that
// reached it) and the checklist of "Phone can't connect?".

// How long the same-network code stays on screen with no phone arriving before the
// checklist opens by itself.
const CHECK_AFTER_MS = 30000;
const KINDS = ['wireless', 'wired', 'virtual', 'tunnel', 'linklocal'];
let lanSince = 0;         // when the same-network code went on screen with no phone yet, or 0
let lanShown = '';        // the link it showed then
let checkOffered = false; // the checklist has opened by itself for that link
let checkClosed = false;  // the user closed it: it never opens by itself again
let checkReturn = null;   // what had the focus when it opened

const addresses = (state) => (Array.isArray(state.lanAddrs) ? state.lanAddrs : []);
const kindText = (kind) => (KINDS.includes(kind) ? t('kind_' + kind) : String(kind));
const onNetwork = (a) => a.kind === 'wireless' || a.kind === 'wired';

// The adapter of the link's address, or a chooser of the computer's addresses when it has several.
function drawVia(state) {
  const list = addresses(state);
  const via = $('via');
  via.hidden = mode !== 'lan' || !list.length;
  if (via.hidden) return;
  const [name, select, reach] = via.children;
  const chosen = list.find((a) => a.chosen);
  const label = (a) => {
    const name = String(a.adapter || a.ip);
    const kind = kindText(a.kind);
    return name.toLowerCase() === kind.toLowerCase() ? name : name + ' · ' + kind;
  };
  select.hidden = list.length < 2;
  name.hidden = !select.hidden;
  setText(name, chosen ? label(chosen) : '');
  const options = list.map((a) => [String(a.ip), String(a.ip) + ' · ' + label(a) + (Number(a.reached) > 0 ? ' · ' + t('reached')(Number(a.reached)) : '')]);
  const key = JSON.stringify(options);
  if (select.dataset.key !== key) {
    select.replaceChildren(...options.map(([value, text]) => new Option(text, value)));
    select.dataset.key = key;
  }
  const index = list.indexOf(chosen);
  if (select.selectedIndex !== index) select.selectedIndex = index;
  const reached = chosen ? Number(chosen.reached) || 0 : 0;
  setText(reach, reached > 0 ? t('reached')(reached) : '');
  reach.title = reached > 0 ? t('reachedTitle') : '';
}

// Opens the checklist once the same-network code has been on screen for a while and no
// phone has reached any of the computer's addresses.
function watchForPhones(state) {
  const list = addresses(state);
  const reached = list.some((a) => Number(a.reached) > 0);
  // A phone got through: the checklist has nothing left to say.
  if ((reached || Number(state.clients) > 0) && !$('check').hidden) closeCheck(false);
  const waiting = mode === 'lan' && !!state.lan && list.length > 0 && !reached;
  if (!waiting) {
    lanSince = 0;
    return;
  }
  if (lanSince === 0 || lanShown !== state.lan) {
    if (lanShown !== state.lan) checkOffered = false;
    lanSince = Date.now();
    lanShown = state.lan;
    return;
  }
  if (!checkOffered && !checkClosed && Date.now() - lanSince >= CHECK_AFTER_MS) {
    checkOffered = true;
    openCheck(false);
  }
}

// The likely causes, most likely first, from what the computer measured.
function checkItems(state) {
  const items = [];
  const list = addresses(state);
  const chosen = list.find((a) => a.chosen);
  if (chosen && !onNetwork(chosen)) {
    const better = list.find((a) => !a.chosen && onNetwork(a));
    items.push({
      text: t('chkAdapter')(String(chosen.adapter || chosen.ip), kindText(chosen.kind)),
      button: better && { label: t('useAddress')(String(better.ip), String(better.adapter || better.ip)),
                          command: 'lanip?ip=' + encodeURIComponent(better.ip) },
    });
  }
  const check = state.netCheck && typeof state.netCheck === 'object' ? state.netCheck : {};
  if (check.os === 'windows' && (check.blocksAll || check.firewall === 'blocked')) {
    const category = ['public', 'private', 'domain'].includes(check.category) ? t('cat_' + check.category) : '';
    const item = { text: check.blocksAll ? t('chkWinBlockAll') : t('chkWinFw')(category) };
    if (['asking', 'done', 'failed'].includes(check.allowing)) item.note = t('fw_' + check.allowing);
    if (!check.blocksAll && check.canAllow && check.allowing !== 'asking') {
      item.button = { label: t('allowFw'), command: 'firewall' };
    }
    items.push(item);
  } else if (check.os === 'linux' && check.firewall === 'blocked') {
    items.push({ text: t('chkLinuxFw')(String(check.name)), code: String(check.command || '') });
  }
  items.push({ text: t('chkSameWifi') });
  items.push({ text: t('chkAnywhere'), button: { label: t('useAnywhere'), anywhere: true } });
  return items;
}

function drawCheck(state) {
  const items = checkItems(state);
  const box = $('checkList');
  const key = JSON.stringify(items);
  if (box.dataset.key === key) return;  // rebuilt only on change, so a click is never swallowed
  box.dataset.key = key;
  box.replaceChildren(...items.map((item) => {
    const li = document.createElement('li');
    li.append(item.text);
    if (item.code) {
      const code = document.createElement('code');
      code.textContent = item.code;
      li.append(code);
    }
    if (item.note) {
      const note = document.createElement('div');
      note.className = 'sub';
      note.textContent = item.note;
      li.append(note);
    }
    if (item.button) {
      const button = document.createElement('button');
      button.className = 'btn';
      button.textContent = item.button.label;
      if (item.button.command) button.dataset.command = item.button.command;
      if (item.button.anywhere) button.dataset.anywhere = '';
      li.append(document.createElement('br'), button);
    }
    return li;
  }));
}

// `asked`: the user opened it, so the focus moves into it (and back when it closes); opened by
// itself, it leaves the focus where the user is.
function openCheck(asked) {
  const wasOpen = !$('check').hidden;
  $('check').hidden = false;
  if (lastState) drawCheck(lastState);
  if (asked && !wasOpen) {
    checkReturn = document.activeElement;
    $('checkX').focus();
  }
}

function closeCheck(byUser) {
  if ($('check').hidden) return;
  $('check').hidden = true;
  if (byUser) checkClosed = true;
  if (checkReturn && checkReturn.isConnected) checkReturn.focus();
  checkReturn = null;
}

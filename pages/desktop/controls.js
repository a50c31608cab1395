// The page's controls: the language, the two views and the two links, copying the link, the
// functions the program calls, drops in the Windows window, and every button.

// `how`: "button" (the user chose it: stored here and kept by the program, whatever the port),
// "load" (the page's guess, told to the program) or "program" (the language the program kept).
function applyLanguage(chosen, how) {
  lang = chosen;
  if (how === 'button') {
    try { localStorage.setItem('lang', lang); } catch (e) { /* storage refused: the program keeps it */ }
  }
  document.documentElement.lang = lang;
  setPressed($('lVi'), lang === 'vi');
  setPressed($('lEn'), lang === 'en');
  for (const el of document.querySelectorAll('[data-t]')) setText(el, t(el.dataset.t));
  for (const el of document.querySelectorAll('[data-t-label]')) el.setAttribute('aria-label', t(el.dataset.tLabel));
  $('stx').placeholder = t('sharePlace');
  $('stx').setAttribute('aria-label', t('textToShare'));
  $('addr').setAttribute('aria-label', t('addrLabel'));
  $('checkX').setAttribute('aria-label', t('close'));
  $('checkX').title = t('close');
  if (how !== 'program') {
    fetch('lang?v=' + lang + (how === 'button' ? '&keep=1' : ''), { method: 'POST', cache: 'no-store' }).catch(() => {});
  }
  qrCache = '';
  redraw();
}

function initialLanguage() {
  try {
    const stored = localStorage.getItem('lang');
    if (stored === 'vi' || stored === 'en') return stored;
  } catch (e) { /* no storage: fall back to the system's hints */ }
  if (/^vi/i.test(navigator.language || '')) return 'vi';
  try {
    const zone = Intl.DateTimeFormat().resolvedOptions().timeZone || '';
    if (zone.includes('Asia/Ho_Chi_Minh') || zone.includes('Asia/Saigon')) return 'vi';
  } catch (e) { /* no time zone known */ }
  return 'en';
}

function showView(send) {
  if (send && !$('vRecv').hidden) textsLookedAt();
  setPressed($('tSend'), send);
  setPressed($('tRecv'), !send);
  $('vSend').hidden = !send;
  $('vRecv').hidden = send;
  markReceiveTab();
}

function setMode(next) {
  mode = next;
  setPressed($('mLan'), mode === 'lan');
  setPressed($('mNet'), mode === 'net');
}

async function copyLink() {
  const link = currentLink;
  if (!link) return;
  try {
    await navigator.clipboard.writeText(link);
  } catch (e) {
    // Its answer goes unused: the link stays in view beside the button, to copy by hand.
    copyWithCommand(link);
  }
  toast(t('copied'));
}

// Called by the program, by these names, through the scripts of src/app/page_events.h: a name
// changed here must change there.
window.refresh = function refresh() { return poll(); };
window.dragHL = function dragHL(on) { $('drop').classList.toggle('hl', !!on); };
window.showSend = function showSend() { showView(true); };
window.offerBackground = function offerBackground() { openOffer(); };

// In the Windows program's web view drops land on the page itself: it shows the drag and hands
// the dropped files to the program, which reads where they lie, shares them and then runs the
// drop script above. Elsewhere (the Linux window, a browser) the page leaves drops alone.
const host = window.chrome && window.chrome.webview;
if (host && typeof host.postMessageWithAdditionalObjects === 'function') {
  const carriesFiles = (e) => !!e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files');
  let depth = 0;  // dragenter and dragleave come for every element the drag crosses
  document.addEventListener('dragenter', (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    if (depth++ === 0) window.dragHL(true);
  });
  document.addEventListener('dragover', (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
  });
  document.addEventListener('dragleave', (e) => {
    if (!carriesFiles(e) || depth === 0) return;
    if (--depth === 0) window.dragHL(false);
  });
  document.addEventListener('drop', (e) => {
    if (!carriesFiles(e)) return;
    // Never open or navigate to the file.
    e.preventDefault();
    depth = 0;
    window.dragHL(false);
    if (e.dataTransfer.files.length) host.postMessageWithAdditionalObjects('drop', e.dataTransfer.files);
  });
}

$('tSend').addEventListener('click', () => showView(true));
$('tRecv').addEventListener('click', () => showView(false));
$('lVi').addEventListener('click', () => applyLanguage('vi', 'button'));
$('lEn').addEventListener('click', () => applyLanguage('en', 'button'));
$('mLan').addEventListener('click', () => { setMode('lan'); redraw(); });
$('mNet').addEventListener('click', () => {
  setMode('net');
  if (lastState && (lastState.tun === 'off' || lastState.tun === 'err')) post('tunnel?on=1' + lifetimeQuery());
  else redraw();
});
$('copy').addEventListener('click', copyLink);
$('addr').addEventListener('change', (e) => post('lanip?ip=' + encodeURIComponent(e.target.value)));
$('perPhone').addEventListener('change', (e) => post('phonefolders?on=' + (e.target.checked ? 1 : 0)));
$('why').addEventListener('click', () => openCheck(true));
$('checkX').addEventListener('click', () => closeCheck(true));
// A click on the shade around the card closes the checklist, as Escape does.
$('check').addEventListener('click', (e) => { if (e.target === $('check')) closeCheck(true); });
// While the checklist is open, Escape closes it and Tab goes round its own controls.
document.addEventListener('keydown', (e) => {
  if ($('check').hidden) return;
  if (e.key === 'Escape') closeCheck(true);
  if (e.key !== 'Tab') return;
  const controls = [...$('check').querySelectorAll('button, select, [tabindex="0"]')];
  const at = controls.indexOf(document.activeElement);
  const next = at < 0 ? 0 : (at + (e.shiftKey ? -1 : 1) + controls.length) % controls.length;
  e.preventDefault();
  controls[next].focus();
});
$('checkList').addEventListener('click', (e) => {
  if (!e.target.closest('button[data-anywhere]')) return;
  closeCheck(true);
  $('mNet').click();
});
// Phones on the old link lose it: with any connected or a transfer under way, a second
// click replaces it.
$('newl').addEventListener('click', async () => {
  const button = $('newl');
  const state = lastState || {};
  const clients = Number(state.clients) || 0;
  const transfers = uploads(state).filter((u) => !u.done).length
    + (Array.isArray(state.inbox) ? state.inbox : []).reduce((sum, phone) => sum + (Array.isArray(phone.getting) ? phone.getting.length : 0), 0);
  if ((clients || transfers) && button.dataset.armed !== '1') {
    button.dataset.armed = '1';
    button.textContent = t('newLinkSure')(clients, transfers);
    return;
  }
  disarmNewLink();
  if (await post('newlink')) toast(t('changed'));
});
function disarmNewLink() {
  const button = $('newl');
  if (button.dataset.armed !== '1') return;
  delete button.dataset.armed;
  button.textContent = t('newLink');
}
$('newl').addEventListener('blur', disarmNewLink);
$('drop').addEventListener('click', () => post('pick?kind=files'));
$('drop').addEventListener('keydown', (e) => {
  if (e.key === 'Enter' || e.key === ' ') {
    e.preventDefault();
    post('pick?kind=files');
  }
});
// A button that names a command posts it: the fixed ones of the markup and those the page draws
// (a row's action, a text's, the checklist's, the anywhere link's).
document.addEventListener('click', (e) => {
  const button = e.target.closest('button[data-command]');
  if (button) post(button.dataset.command);
});

// The window is an application, not a browser tab: no context menu, no reload from the keyboard.
document.addEventListener('contextmenu', (e) => e.preventDefault());
document.addEventListener('keydown', (e) => {
  const reload = e.key === 'F5' || (e.ctrlKey && (e.key === 'r' || e.key === 'R' || e.code === 'KeyR'));
  if (reload) e.preventDefault();
}, true);

// The door: until the computer lets this phone in, the page shows the wait and the code that
// the computer shows beside its request. Everything else starts once the phone is in.

var ACCESS_POLL_MS = 2000;
var gate = document.getElementById('gate');
var app = document.getElementById('app');
var pcName = document.getElementById('pc').textContent;
var letInOnce = false;
var shutOut = true;

function showGate(state, code) {
  shutOut = true;
  app.hidden = true;
  gate.hidden = false;
  var message = document.getElementById('gatemsg');
  var waiting = state === 'waiting';
  message.textContent = waiting ? T.gateWait.replace('{pc}', pcName) : state === 'refused' ? T.gateRefused
    : state === 'busy' ? T.gateBusy : state === 'expired' ? T.linkEnded : T.lost;
  message.className = state === 'refused' || state === 'expired' ? 'fail' : 'muted';
  document.getElementById('code').textContent = waiting ? code : '';
  document.getElementById('gatecode').hidden = !waiting || !code;
  document.getElementById('gatehint').hidden = !waiting;
}

// What the link lets this phone do: with "receive", the phone only sends.
function showMode(mode) {
  var receiveOnly = mode === 'receive';
  document.getElementById('recvonly').hidden = !receiveOnly;
  document.getElementById('shared').hidden = receiveOnly;
}

function letIn(mode) {
  shutOut = false;
  gate.hidden = true;
  app.hidden = false;
  showMode(mode);
  if (letInOnce) return;
  letInOnce = true;
  showUnfinished();
  pollList();
  setInterval(pollList, POLL_MS);
  setInterval(function () { if (!shutOut) checkAccess(); }, ACCESS_POLL_MS * 5);
}

var accessPending = false;

// Asks where this phone stands (the first time, the computer gives it its identity). A phone
// still waiting asks again; a refused one is told so and stops.
function checkAccess() {
  if (accessPending) return;
  accessPending = true;
  if (linkHasEnded) return;
  fetch('api/access', { cache: 'no-store', credentials: 'same-origin' }).then(function (answer) {
    if (isLinkEnded(answer.status, answer.headers.get('Content-Type'))) { accessPending = false; linkEnded(); return null; }
    if (!answer.ok) throw new Error('HTTP ' + answer.status);
    return answer.json();
  }).then(function (data) {
    if (data === null) return;
    accessPending = false;
    if (data.state === 'allowed') { letIn(data.mode); return; }
    showGate(data.state, String(data.code || ''));
    if (data.state !== 'refused') setTimeout(checkAccess, ACCESS_POLL_MS);
  }).catch(function () {
    accessPending = false;
    if (shutOut) showGate('lost');
    setTimeout(checkAccess, ACCESS_POLL_MS);
  });
}

function startWhenLetIn() { checkAccess(); }

// A link that the computer replaced is answered with the page of a stale link, whatever was
// asked: the phone is told at once, and asks nothing more (a new link is a new page).
var linkHasEnded = false;

function isLinkEnded(status, contentType) {
  return status === 404 && /html/i.test(contentType || '');
}

function linkEnded() {
  linkHasEnded = true;
  showGate('expired', '');
}

// The list answers 403 once the computer forgot this phone: back to the door.
function turnedAway() {
  if (shutOut) return;
  showGate('waiting', '');
  checkAccess();
}

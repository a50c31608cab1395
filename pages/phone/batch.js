// A batch of files on its way: the rows in the order chosen (the oldest is sent first, so it
// leads), a line of what is left, the finished rows folded into one line that opens, and the
// files told to a screen reader as they start, pass each quarter and end.

// Rows of files still to send that show at once; the rest wait behind one line. Chunks go to the
// oldest files first, so these are the ones under way.
var QUEUED_SHOWN = 4;
var BATCH_TICK_MS = 1000;
// The speed behind the time left is that of the last few seconds, so that it follows the link.
var RATE_WINDOW_MS = 10000;

var batchLine = document.getElementById('batch');
var doneFold = document.getElementById('doneFold');
var doneOpen = document.getElementById('doneOpen');
var doneRows = document.getElementById('doneRows');
var queuedRows = document.getElementById('queued');
var moreOpen = document.getElementById('moreOpen');
var sayLine = document.getElementById('say');

// The files of the batch under way (chosen since the queue was last empty), each with how it
// stands: 'queued', 'ok' or 'fail', and the quarters told.
var batchFiles = [];
var batchTimer = 0;
var movedSamples = [];
var rowsChosen = 0;

function fill(text, values) {
  return text.replace(/\{(\w+)\}/g, function (all, key) { return values[key]; });
}

function bytesSent(job) {
  return job.sent.reduce(function (sum, n) { return sum + n; }, 0);
}

function batchUnfinished() {
  return batchFiles.some(function (entry) { return entry.state === 'queued'; });
}

function durationText(seconds) {
  if (seconds < 60) return fill(T.seconds, { n: seconds });
  if (seconds < 3600) return fill(T.minutes, { n: Math.ceil(seconds / 60) });
  return fill(T.hours, { h: Math.floor(seconds / 3600), m: Math.floor((seconds % 3600) / 60) });
}

// Notes how many bytes this page has sent of the batch, keeping the last few seconds of notes.
function noteMoved(now) {
  var moved = batchFiles.reduce(function (sum, entry) { return sum + bytesSent(entry.job); }, 0);
  movedSamples.push({ at: now, moved: moved });
  while (movedSamples.length > 1 && now - movedSamples[1].at >= RATE_WINDOW_MS) movedSamples.shift();
}

// Bytes per second over those seconds; nothing while the computer is out of reach or nothing
// moved.
function recentRate() {
  if (movedSamples.length < 2 || computerOut) return 0;
  var first = movedSamples[0];
  var last = movedSamples[movedSamples.length - 1];
  if (last.at <= first.at) return 0;
  return Math.max(0, last.moved - first.moved) / ((last.at - first.at) / 1000);
}

function drawBatchLine() {
  batchLine.hidden = !batchUnfinished();
  if (batchLine.hidden) return;
  var done = 0;
  var failed = 0;
  var left = 0;
  batchFiles.forEach(function (entry) {
    if (entry.state === 'ok') done++;
    else if (entry.state === 'fail') failed++;
    else left += Math.max(0, entry.job.file.size - bytesSent(entry.job));
  });
  var parts = [done + ' / ' + batchFiles.length, fill(T.batchLeft, { size: sizeText(left, lang) })];
  var rate = recentRate();
  if (rate > 0) parts.push(durationText(Math.max(1, Math.ceil(left / rate))));
  if (failed) parts.push(fill(T.batchFailed, { n: failed }));
  batchLine.textContent = parts.join(' · ');
}

// The first rows still to send show, and every failed one; the others behind "more".
function drawQueued() {
  var waiting = 0;
  var open = moreOpen.getAttribute('aria-expanded') === 'true';
  Array.prototype.forEach.call(queuedRows.children, function (row) {
    if (row.classList.contains('fail')) { row.hidden = false; return; }
    row.hidden = !open && ++waiting > QUEUED_SHOWN;
  });
  var behind = Math.max(0, waiting - QUEUED_SHOWN);
  moreOpen.hidden = behind === 0;
  if (!behind) moreOpen.setAttribute('aria-expanded', 'false');
  moreOpen.textContent = fill(open ? T.moreHide : T.moreShow, { n: behind });
}

function drawFold() {
  var count = doneRows.children.length;
  doneFold.hidden = count === 0;
  doneOpen.textContent = fill(T.doneFold, { n: count });
  doneRows.hidden = count === 0 || doneOpen.getAttribute('aria-expanded') !== 'true';
}

function drawBatch() {
  drawBatchLine();
  drawQueued();
  drawFold();
}

function say(lines) {
  if (lines.length) sayLine.textContent = lines.join('. ');
}

// Each file under way: its bar's value, and what a screen reader is told of it (its start and
// each quarter the computer confirmed, as the desktop page tells what it receives).
function batchTick() {
  var lines = [];
  batchFiles.forEach(function (entry) {
    if (entry.state !== 'queued') return;
    var size = entry.job.file.size;
    var sent = bytesSent(entry.job);
    var percent = size ? Math.min(100, Math.round(sent / size * 100)) : 0;
    entry.track.setAttribute('aria-valuenow', String(percent));
    // Under way once a chunk of it is out, though its bytes count only once the computer answers.
    if (!sent && !entry.job.inFlight) return;
    var quarters = Math.min(3, Math.floor(sent * 4 / size));
    var name = entry.job.file.name;
    if (entry.told === undefined) lines.push(fill(T.sayStart, { name: name }));
    if (quarters > (entry.told || 0)) lines.push(fill(T.sayPart, { name: name, percent: quarters * 25 }));
    entry.told = Math.max(quarters, entry.told || 0);
  });
  say(lines);
  noteMoved(Date.now());
  drawBatch();
}

function entryOf(job) {
  for (var i = 0; i < batchFiles.length; i++) if (batchFiles[i].job === job) return batchFiles[i];
  return null;
}

// Called by the sender for each file chosen, after its row is made: a file chosen when nothing
// was left to send starts a new batch.
function batchAdded(job) {
  if (!batchUnfinished()) {
    batchFiles = [];
    movedSamples = [];
  }
  var track = job.bar.parentNode;
  track.setAttribute('role', 'progressbar');
  track.setAttribute('aria-valuemin', '0');
  track.setAttribute('aria-valuemax', '100');
  track.setAttribute('aria-valuenow', '0');
  track.setAttribute('aria-label', job.file.name);
  batchFiles.push({ job: job, track: track, state: 'queued', told: undefined, order: ++rowsChosen });
  queuedRows.appendChild(job.view.row);
  if (!batchTimer) batchTimer = setInterval(batchTick, BATCH_TICK_MS);
  drawBatch();
}

// Called by the sender once a file has ended: sent (with the row's `note`, if any), or `error`.
function batchFinished(job, error, note) {
  var entry = entryOf(job);
  if (!entry || entry.state !== 'queued') return;
  entry.state = error ? 'fail' : 'ok';
  var name = job.file.name;
  if (error) say([name + ': ' + T.err + error.message]);
  else say([note ? name + ': ' + note : fill(T.sayDone, { name: name })]);
  if (!error) foldRow(job.view.row, entry.order);
  if (!batchUnfinished()) {
    clearInterval(batchTimer);
    batchTimer = 0;
  }
  drawBatch();
}

// Files under way together end in any order; the folded rows keep the order chosen.
function foldRow(row, order) {
  row.setAttribute('data-order', String(order));
  var after = Array.prototype.filter.call(doneRows.children, function (each) {
    return Number(each.getAttribute('data-order')) > order;
  })[0];
  doneRows.insertBefore(row, after || null);
}

function toggle(button) {
  button.setAttribute('aria-expanded', String(button.getAttribute('aria-expanded') !== 'true'));
  drawBatch();
}

doneOpen.addEventListener('click', function () { toggle(doneOpen); });
moreOpen.addEventListener('click', function () { toggle(moreOpen); });

// The sent rows leave the page; the button's place goes to the file chooser.
document.getElementById('doneClear').addEventListener('click', function () {
  doneRows.textContent = '';
  doneOpen.setAttribute('aria-expanded', 'false');
  drawFold();
  input.focus();
});

// A new language: the batch's own lines are written again at once.
['lVi', 'lEn'].forEach(function (id) {
  document.getElementById(id).addEventListener('click', drawBatch);
});

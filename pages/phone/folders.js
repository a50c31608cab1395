// Folders sent whole, where the browser can pick a folder or read a dropped one: each file goes
// with the folders it sat in, the chosen folder first, and the files of one chosen folder as
// one batch, which the computer keeps together in one folder of its own.

var folderInput = document.getElementById('fd');
// Where each file of a folder goes: { folder: 'Photos/2024', batch: <id> }.
var filePlaces = typeof WeakMap === 'function' ? new WeakMap() : null;

// Phones' browsers know the folder attribute yet pick files only, and nothing is dragged onto
// a phone: both are offered where a mouse or a pen can point.
function pointsFinely() {
  return !!window.matchMedia && window.matchMedia('(any-pointer: fine)').matches;
}

var canPickFolders = !!filePlaces && 'webkitdirectory' in folderInput && pointsFinely();
var canDropFolders = !!filePlaces && typeof DataTransferItem === 'function'
  && 'webkitGetAsEntry' in DataTransferItem.prototype && pointsFinely();

// The query of a chunk of `file` that says where it goes; empty for a file sent alone.
function placeQuery(file) {
  var place = filePlaces && filePlaces.get(file);
  return place ? '&b=' + place.batch + '&p=' + encodeURIComponent(place.folder) : '';
}

// A file's name as its row shows it: with the folders it goes in, since one folder's files
// may share a name.
function shownName(file) {
  var place = filePlaces && filePlaces.get(file);
  return place ? place.folder + '/' + file.name : file.name;
}

// `asked`, the question whether the computer holds `file`, with the folders it goes in.
function withPlace(file, asked) {
  var place = filePlaces && filePlaces.get(file);
  if (place) asked.p = place.folder;
  return asked;
}

// The files of `found` ({ file, path: 'Photos/2024/a.jpg' }), each noted with its folders and
// the batch of its chosen folder (its path's first segment); a file at no path goes alone.
function placeInFolders(found) {
  var batches = {};
  return found.map(function (each) {
    var cut = each.path.lastIndexOf('/');
    if (cut > 0) {
      var top = each.path.slice(0, each.path.indexOf('/'));
      if (!batches[top]) batches[top] = newUploadId();
      filePlaces.set(each.file, { folder: each.path.slice(0, cut), batch: batches[top] });
    }
    return each.file;
  });
}

folderInput.addEventListener('change', function () {
  var found = Array.prototype.map.call(folderInput.files || [], function (file) {
    return { file: file, path: file.webkitRelativePath || '' };
  });
  folderInput.value = '';
  queueFiles(placeInFolders(found));
});

// ---- Dropped files and folders ----

// Every entry a folder holds: a reader gives them a part at a time, until it gives none.
function folderEntries(folder) {
  var reader = folder.createReader();
  var entries = [];
  return new Promise(function (resolve, reject) {
    (function readMore() {
      reader.readEntries(function (part) {
        if (!part.length) { resolve(entries); return; }
        entries = entries.concat(part);
        readMore();
      }, reject);
    })();
  });
}

// The files under `entry`, with their paths from the dropped folder on. One that cannot be
// read is left out: the browser gives no file to send for it.
async function filesUnder(entry, found) {
  if (entry.isFile) {
    try {
      var file = await new Promise(function (resolve, reject) { entry.file(resolve, reject); });
      found.push({ file: file, path: entry.fullPath.replace(/^\/+/, '') });
    } catch (e) { /* gone or unreadable since the drop */ }
    return;
  }
  if (!entry.isDirectory) return;
  var entries = [];
  try { entries = await folderEntries(entry); } catch (e) { /* unreadable: nothing of it */ }
  for (var i = 0; i < entries.length; i++) await filesUnder(entries[i], found);
}

function carriesFiles(event) {
  var types = event.dataTransfer && event.dataTransfer.types;
  return !!types && Array.prototype.indexOf.call(types, 'Files') >= 0;
}

function startDropping() {
  var depth = 0;
  function leave() {
    depth = 0;
    document.body.classList.remove('dropping');
  }
  document.addEventListener('dragenter', function (event) {
    if (!carriesFiles(event)) return;
    depth++;
    document.body.classList.add('dropping');
  });
  document.addEventListener('dragleave', function () { if (--depth <= 0) leave(); });
  document.addEventListener('dragover', function (event) {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
  });
  document.addEventListener('drop', async function (event) {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    leave();
    // Before the computer lets the phone in there is nowhere to send them.
    if (document.getElementById('app').hidden) return;
    // The entries are there only while the event is handled.
    var entries = Array.prototype.map.call(event.dataTransfer.items || [], function (item) {
      return item.kind === 'file' ? item.webkitGetAsEntry() : null;
    }).filter(Boolean);
    var found = [];
    for (var i = 0; i < entries.length; i++) await filesUnder(entries[i], found);
    if (found.length) queueFiles(placeInFolders(found));
  });
}

document.getElementById('dirpick').hidden = !canPickFolders;
if (!canDropFolders) document.querySelector('#dirpick p').hidden = true;
if (canDropFolders) startDropping();

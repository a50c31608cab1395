// The shared list: each item with its "Get"; several chosen and got as one archive; and a
// look inside a shared folder, a place at a time, with a way back.

var chosenIds = {};
var sharedItems = [];
// The shared folder open on the page: its item, the names down to the place shown, and the
// request of that place (a later one makes an earlier answer stale).
var browsing = null;
var browseRequest = 0;

function folderName(item) {
  var name = String(item.name);
  return item.dir && /\.zip$/.test(name) ? name.slice(0, -4) : name;
}

function pathAddress(names) {
  return names.map(function (name) { return '/' + encodeURIComponent(name); }).join('');
}

function drawList(items) {
  sharedItems = items;
  var present = {};
  items.forEach(function (item) { present[item.id] = true; });
  Object.keys(chosenIds).forEach(function (id) { if (!present[id]) delete chosenIds[id]; });
  if (browsing && present[browsing.item.id]) {
    // The folder stays open; drawn again when the lost line took its place meanwhile.
    if (browsing.drawn && !list.querySelector('.place')) openFolder(browsing.item, browsing.names);
    return;
  }
  browsing = null;
  drawItems();
}

function chosenItems() {
  return sharedItems.filter(function (item) { return chosenIds[item.id]; });
}

// The address of the chosen items' archive: the same choice always names the same archive,
// so that the browser can resume it.
function chosenLink(link, chosen) {
  var name = document.getElementById('pc').textContent + ' (' + chosen.length + ').zip';
  link.href = 'sel/' + chosen.map(function (item) { return item.id; }).join('-') + '/' + encodeURIComponent(name);
  link.download = name;
}

function drawChoiceBar(bar) {
  var chosen = chosenItems();
  bar.querySelector('.all span').textContent = T.chooseAll;
  var all = bar.querySelector('input');
  all.checked = chosen.length === sharedItems.length;
  all.indeterminate = chosen.length > 0 && !all.checked;
  var link = bar.querySelector('a');
  link.hidden = chosen.length === 0;
  link.textContent = T.getChosen.replace('{n}', chosen.length);
  if (chosen.length) chosenLink(link, chosen);
}

// Above the list, shown while it holds more than one item.
var choiceBarNode = null;

function choiceBar() {
  if (choiceBarNode) return choiceBarNode;
  var bar = element('div', 'choose');
  bar.id = 'choose';
  var label = element('label', 'all');
  var all = element('input');
  all.type = 'checkbox';
  label.appendChild(all);
  label.appendChild(element('span', '', T.chooseAll));
  all.addEventListener('change', function () {
    chosenIds = {};
    if (all.checked) sharedItems.forEach(function (item) { chosenIds[item.id] = true; });
    Array.prototype.forEach.call(list.querySelectorAll('.row input'), function (box) { box.checked = all.checked; });
    drawChoiceBar(bar);
  });
  bar.appendChild(label);
  bar.appendChild(element('a', 'get'));
  list.parentNode.insertBefore(bar, list);
  choiceBarNode = bar;
  return bar;
}

function showChoiceBar(shown) {
  if (shown) choiceBar().hidden = false;
  else if (choiceBarNode) choiceBarNode.hidden = true;
}

function drawItems() {
  var bar = sharedItems.length > 1 ? choiceBar() : null;
  showChoiceBar(!!bar);
  if (!sharedItems.length) { showLine(T.none); return; }
  var rows = document.createDocumentFragment();
  sharedItems.forEach(function (item) {
    var name = String(item.name);
    var meta = item.dir ? T.folder + ' · ' + (item.size > 0 ? sizeText(item.size, lang) : '') : sizeText(item.size, lang);
    var view = makeRow(item.dir ? 'ZIP' : fileBadge(name), name, meta);
    if (bar) {
      var box = element('input', 'one');
      box.type = 'checkbox';
      box.checked = !!chosenIds[item.id];
      box.setAttribute('aria-label', T.choose + ' ' + name);
      box.addEventListener('change', function () {
        if (box.checked) chosenIds[item.id] = true; else delete chosenIds[item.id];
        drawChoiceBar(bar);
      });
      view.row.insertBefore(box, view.row.firstChild);
    }
    if (item.dir) opensFolder(view, folderName(item), function () { openFolder(item, []); });
    var link = element('a', 'get', T.dl);
    link.setAttribute('aria-label', T.dl + ' ' + name);
    link.href = 'f/' + item.id + '/' + encodeURIComponent(name);
    link.download = name;
    view.row.appendChild(link);
    rows.appendChild(view.row);
  });
  list.textContent = '';
  list.appendChild(rows);
  if (bar) drawChoiceBar(bar);
}

// A folder's name opens it.
function opensFolder(view, name, open) {
  var button = element('button', 'name open', view.info.firstChild.textContent);
  button.type = 'button';
  button.setAttribute('aria-label', T.look + ' ' + name);
  button.addEventListener('click', open);
  view.info.replaceChild(button, view.info.firstChild);
}

// ---- Inside a shared folder ----

function openFolder(item, names) {
  var request = ++browseRequest;
  browsing = { item: item, names: names, drawn: false };
  showChoiceBar(false);
  loadPlace(item, names, 0).then(function (place) {
    if (request !== browseRequest) return;
    if (!place) { browsing = null; drawItems(); return; }
    drawPlace(item, names, place);
    browsing.drawn = true;
  });
}

// One page of a place inside the folder; null when it is no longer there.
function loadPlace(item, names, from) {
  return fetch('api/dir/' + item.id + pathAddress(names) + '?from=' + from, { cache: 'no-store' })
    .then(function (answer) { return answer.ok ? answer.json() : null; })
    .catch(function () { return null; });
}

function drawPlace(item, names, place) {
  var rows = document.createDocumentFragment();
  var head = element('div', 'place');
  var back = element('button', 'back', '‹ ' + T.back);
  back.type = 'button';
  back.addEventListener('click', function () {
    if (names.length) openFolder(item, names.slice(0, -1));
    else { browseRequest++; browsing = null; drawItems(); }
  });
  head.appendChild(back);
  head.appendChild(element('span', 'where', [folderName(item)].concat(names).join(' / ')));
  rows.appendChild(head);
  if (!place.entries.length) rows.appendChild(element('div', 'muted', T.emptyFolder));
  var entries = element('div');
  rows.appendChild(entries);
  drawEntries(entries, item, names, place);
  list.textContent = '';
  list.appendChild(rows);
}

function drawEntries(entries, item, names, place) {
  place.entries.forEach(function (entry) {
    var name = String(entry.name);
    var inside = names.concat([name]);
    var view = makeRow(entry.dir ? 'ZIP' : fileBadge(name), name, entry.dir ? T.folder : sizeText(entry.size, lang));
    if (entry.dir) opensFolder(view, name, function () { openFolder(item, inside); });
    var link = element('a', 'get', T.dl);
    link.setAttribute('aria-label', T.dl + ' ' + name);
    link.href = 'in/' + item.id + pathAddress(inside);
    link.download = entry.dir ? name + '.zip' : name;
    view.row.appendChild(link);
    entries.appendChild(view.row);
  });
  if (place.next === null || place.next === undefined) {
    if (place.cut) entries.appendChild(element('div', 'muted', T.cutList));
    return;
  }
  var more = element('button', 'more', T.more);
  more.type = 'button';
  var request = browseRequest;
  more.addEventListener('click', function () {
    more.disabled = true;
    loadPlace(item, names, place.next).then(function (next) {
      if (request !== browseRequest) return;
      more.remove();
      if (next) drawEntries(entries, item, names, next);
    });
  });
  entries.appendChild(more);
}

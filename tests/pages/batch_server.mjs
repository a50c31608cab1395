// A small server on loopback that serves the phone page and holds a batch where the test wants
// it: the chunks of the first `released` files of the batch are answered at once, every other
// chunk waits until release() lets its file through, or releaseChunk() that one chunk.
import http from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { MiB, PAGES } from './harness.mjs';

const TOKEN = 'Tk7pQ2mZx9Wc';
export const SHARED = [
  { dir: false, id: 1, name: 'báo cáo tháng 5.pdf', size: 1536 },
  { dir: true, id: 2, name: 'Photos', size: 3 * MiB },
];

// The batch's files are named IMG_01.jpg, IMG_02.jpg … so that their place shows in the name.
export const batchName = (index) => `IMG_${String(index + 1).padStart(2, '0')}.jpg`;
const indexOf = (name) => Number(/^IMG_(\d+)\.jpg$/.exec(name)?.[1] ?? 0) - 1;

export async function startBatchServer() {
  const page = readFileSync(join(PAGES, 'phone.html'), 'utf8').split('__PC__').join('Studio PC');
  const held = [];  // {index, offset, send}
  const batch = {
    released: 0,
    // The files whose chunk arrived whole and waits for its answer.
    held: () => held.map((chunk) => chunk.index).sort((a, b) => a - b),
    release(count) {
      batch.released = count;
      answer((chunk) => chunk.index < count);
    },
    // The chunks held at those offsets.
    offsets: () => held.map((chunk) => chunk.offset).sort((a, b) => a - b),
    releaseChunk: (offset) => answer((chunk) => chunk.offset === offset),
  };
  const answer = (which) => {
    for (const chunk of held.filter(which)) {
      held.splice(held.indexOf(chunk), 1);
      chunk.send();
    }
  };
  const server = http.createServer((req, res) => {
    const send = (status, type, body) => {
      res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
      res.end(body);
    };
    const url = new URL(req.url, 'http://127.0.0.1');
    const rest = url.pathname.slice(TOKEN.length + 2);
    if (url.pathname === `/${TOKEN}/`) return send(200, 'text/html; charset=utf-8', page);
    if (rest === 'api/access') return send(200, 'application/json', '{"code":"","mode":"share","state":"allowed"}');
    if (rest === 'api/list') return send(200, 'application/json', JSON.stringify({ items: SHARED, pc: 'Studio PC', texts: [] }));
    if (rest !== 'up' || req.method !== 'POST') return send(404, 'text/plain', 'not found');
    const index = indexOf(decodeURIComponent(req.headers['x-name'] ?? ''));
    req.resume();
    req.on('end', () => {
      const offset = Number(url.searchParams.get('o'));
      const chunk = { index, offset, send: () => send(200, 'application/json', '{"done":true,"ok":true}') };
      if (index < batch.released) chunk.send();
      else held.push(chunk);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  batch.url = `http://127.0.0.1:${server.address().port}/${TOKEN}/`;
  batch.close = () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); });
  return batch;
}

// How the batch looks on the page: the line of what is left, the folded line and its rows, the
// rows shown and those behind "more", and where the first row still to send and the downloads'
// heading are on the screen. Runs in the page (also in WebKit, so written for it).
export function batchView() {
  // Drawn, whatever its attributes say: a style can undo `hidden`.
  const shown = (el) => !!el && el.getClientRects().length > 0;
  const names = (rows) => rows.map((row) => row.querySelector('.name').textContent);
  const queued = Array.prototype.slice.call(document.querySelectorAll('#queued .row'));
  const first = queued.filter(shown)[0];
  const inView = (el) => {
    const box = el.getBoundingClientRect();
    return box.top >= 0 && box.bottom <= window.innerHeight;
  };
  const bar = first && first.querySelector('[role=progressbar]');
  return {
    line: shown(document.getElementById('batch')) ? document.getElementById('batch').textContent : null,
    fold: shown(document.getElementById('doneFold')) ? document.getElementById('doneOpen').textContent : null,
    folded: names(Array.prototype.slice.call(document.querySelectorAll('#doneRows .row'))),
    foldOpen: shown(document.getElementById('doneRows')),
    shown: names(queued.filter(shown)),
    more: shown(document.getElementById('moreOpen')) ? document.getElementById('moreOpen').textContent : null,
    firstInView: !!first && inView(first),
    downloadsInView: inView(document.querySelector('#shared h2')),
    bar: bar ? [bar.getAttribute('aria-label'), bar.getAttribute('aria-valuenow')] : null,
    said: document.getElementById('say').textContent,
  };
}

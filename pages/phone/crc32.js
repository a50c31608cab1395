// The CRC-32 of ZIP (the computer checks each chunk with the same, which it has built in):
// on plain HTTP the page has no crypto.subtle, and a table-driven CRC reads a phone's
// chunk many times faster than its Wi-Fi brings it, while any error burst up to 32 bits
// and all but one in 4 billion other damage is seen.
function makeCrcTables() {
  var tables = new Int32Array(8 * 256);
  for (var n = 0; n < 256; n++) {
    var c = n;
    for (var k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    tables[n] = c;
  }
  // Table k: a byte followed by k zero bytes, so that eight bytes are taken in one step.
  for (n = 0; n < 256; n++) {
    c = tables[n];
    for (k = 1; k < 8; k++) {
      c = tables[c & 0xff] ^ (c >>> 8);
      tables[k * 256 + n] = c;
    }
  }
  return tables;
}

var CRC_TABLES = makeCrcTables();

// `bytes`: a Uint8Array. Returns the CRC as an unsigned number. Bytes that start on a word
// are read four at a time, a third faster, on a little-endian system (every phone is one).
function crc32(bytes) {
  var t = CRC_TABLES;
  var crc = -1;
  var i = 0;
  var n = bytes.length;
  if ((bytes.byteOffset & 3) === 0 && new Uint8Array(new Uint16Array([1]).buffer)[0] === 1) {
    var words = new Int32Array(bytes.buffer, bytes.byteOffset, n >> 3 << 1);
    for (var w = 0; w < words.length; w += 2) {
      crc ^= words[w];
      var next = words[w + 1];
      crc = t[1792 + (crc & 0xff)] ^ t[1536 + (crc >>> 8 & 0xff)] ^ t[1280 + (crc >>> 16 & 0xff)] ^ t[1024 + (crc >>> 24)] ^
        t[768 + (next & 0xff)] ^ t[512 + (next >>> 8 & 0xff)] ^ t[256 + (next >>> 16 & 0xff)] ^ t[next >>> 24];
    }
    i = words.length * 4;
  }
  for (var end8 = n - (n & 7); i < end8; i += 8) {
    crc ^= bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | bytes[i + 3] << 24;
    crc = t[1792 + (crc & 0xff)] ^ t[1536 + (crc >>> 8 & 0xff)] ^ t[1280 + (crc >>> 16 & 0xff)] ^ t[1024 + (crc >>> 24)] ^
      t[768 + bytes[i + 4]] ^ t[512 + bytes[i + 5]] ^ t[256 + bytes[i + 6]] ^ t[bytes[i + 7]];
  }
  for (; i < n; i++) crc = t[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return (crc ^ -1) >>> 0;
}

// ---- The CRC on a thread of its own ----

// The page's own thread drives every request and draws the rows; a 16 MiB chunk's CRC there
// held both up. A worker started from the page's own text (a plain HTTP page has no script
// file for it) takes the bytes, moved rather than copied, and hands them back with their CRC.
function crcWorkerMain() {
  self.onmessage = function (event) {
    var buffer = event.data.buffer;
    self.postMessage({ id: event.data.id, buffer: buffer, crc: crc32(new Uint8Array(buffer)) }, [buffer]);
  };
}

var crcWorker = null;
var crcWaiting = {};
var crcNextId = 0;

function startCrcWorker() {
  if (crcWorker !== null) return crcWorker;
  crcWorker = false;
  try {
    var source = [makeCrcTables, crc32, crcWorkerMain].map(String).join('\n') +
      '\nvar CRC_TABLES = makeCrcTables();\ncrcWorkerMain();\n';
    var worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    worker.onmessage = function (event) {
      var waiting = crcWaiting[event.data.id];
      delete crcWaiting[event.data.id];
      waiting.resolve(event.data);
    };
    // A worker that cannot run (a browser that refuses it) leaves the CRC to the page.
    worker.onerror = function (event) {
      if (event.preventDefault) event.preventDefault();
      crcWorker = false;
      Object.keys(crcWaiting).forEach(function (id) { crcWaiting[id].fallBack(); });
      crcWaiting = {};
    };
    crcWorker = worker;
  } catch (e) { /* no worker: the page takes the CRC itself */ }
  return crcWorker;
}

// Resolves with { buffer, crc }: `buffer` is the same bytes, handed back by the worker. Once
// moved to a worker that then fails, they are gone from the page: `readAgain` brings them anew.
function crcOfBuffer(buffer, readAgain) {
  var worker = startCrcWorker();
  var inPage = function (bytes) { return { buffer: bytes, crc: crc32(new Uint8Array(bytes)) }; };
  if (!worker) return Promise.resolve(inPage(buffer));
  return new Promise(function (resolve, reject) {
    var id = crcNextId++;
    crcWaiting[id] = { resolve: resolve, fallBack: function () { readAgain().then(inPage).then(resolve, reject); } };
    worker.postMessage({ id: id, buffer: buffer }, [buffer]);
  });
}

// The CRC-32 of ZIP (the computer checks each chunk with the same, which it has built in):
// on plain HTTP the page has no crypto.subtle, and a table-driven CRC reads a phone's
// chunk many times faster than its Wi-Fi brings it, while any error burst up to 32 bits
// and all but one in 4 billion other damage is seen.
var CRC_TABLES = (function () {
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
})();

// `bytes`: a Uint8Array. Returns the CRC as an unsigned number.
function crc32(bytes) {
  var t = CRC_TABLES;
  var crc = -1;
  var i = 0;
  var n = bytes.length;
  for (var end8 = n - (n & 7); i < end8; i += 8) {
    crc ^= bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | bytes[i + 3] << 24;
    crc = t[1792 + (crc & 0xff)] ^ t[1536 + (crc >>> 8 & 0xff)] ^ t[1280 + (crc >>> 16 & 0xff)] ^ t[1024 + (crc >>> 24)] ^
      t[768 + bytes[i + 4]] ^ t[512 + bytes[i + 5]] ^ t[256 + bytes[i + 6]] ^ t[bytes[i + 7]];
  }
  for (; i < n; i++) crc = t[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return (crc ^ -1) >>> 0;
}

// What a whole-file digest in the phone page would cost beside its chunk CRC: the page's own
// CRC-32 (pages/phone/crc32.js) and a plain-script SHA-256 (a page on plain HTTP has no
// crypto.subtle), each over 16 MiB chunks, in this machine's node, in the same run:
//   node bench/page_digests.mjs [ROUNDS]        (default 3; medians are shown)
// A phone runs both several times slower; what matters is the ratio to the CRC, and the
// SHA-256's pace beside the Wi-Fi's.
import { createHash, randomFillSync } from 'node:crypto';
import { crc32 as zlibCrc32 } from 'node:zlib';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const source = readFileSync(join(here, '..', 'pages', 'phone', 'crc32.js'), 'utf8');
const crc32 = new Function(`${source}; return crc32;`)();

const K = new Int32Array([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
]);

// SHA-256 of `bytes`, whole blocks through the compression function, the tail padded.
function sha256(bytes) {
  const state = new Int32Array([0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19]);
  const words = new Int32Array(64);
  const whole = bytes.length - (bytes.length % 64);
  compress(state, bytes, whole, words);
  const tail = new Uint8Array(bytes.length % 64 < 56 ? 64 : 128);
  tail.set(bytes.subarray(whole));
  tail[bytes.length - whole] = 0x80;
  const bits = bytes.length * 8;
  new DataView(tail.buffer).setUint32(tail.length - 8, Math.floor(bits / 2 ** 32));
  new DataView(tail.buffer).setUint32(tail.length - 4, bits >>> 0);
  compress(state, tail, tail.length, words);
  return Array.from(state, (word) => (word >>> 0).toString(16).padStart(8, '0')).join('');
}

function compress(H, bytes, end, W) {
  for (let at = 0; at < end; at += 64) {
    for (let i = 0; i < 16; i++) {
      const j = at + i * 4;
      W[i] = bytes[j] << 24 | bytes[j + 1] << 16 | bytes[j + 2] << 8 | bytes[j + 3];
    }
    for (let i = 16; i < 64; i++) {
      const x = W[i - 15], y = W[i - 2];
      W[i] = ((x >>> 7 | x << 25) ^ (x >>> 18 | x << 14) ^ (x >>> 3)) + W[i - 16] +
        ((y >>> 17 | y << 15) ^ (y >>> 19 | y << 13) ^ (y >>> 10)) + W[i - 7] | 0;
    }
    let a = H[0], b = H[1], c = H[2], d = H[3], e = H[4], f = H[5], g = H[6], h = H[7];
    for (let i = 0; i < 64; i++) {
      const t1 = h + ((e >>> 6 | e << 26) ^ (e >>> 11 | e << 21) ^ (e >>> 25 | e << 7)) + (e & f ^ ~e & g) + K[i] + W[i] | 0;
      const t2 = ((a >>> 2 | a << 30) ^ (a >>> 13 | a << 19) ^ (a >>> 22 | a << 10)) + (a & b ^ a & c ^ b & c) | 0;
      h = g; g = f; f = e; e = d + t1 | 0; d = c; c = b; b = a; a = t1 + t2 | 0;
    }
    H[0] = H[0] + a | 0; H[1] = H[1] + b | 0; H[2] = H[2] + c | 0; H[3] = H[3] + d | 0;
    H[4] = H[4] + e | 0; H[5] = H[5] + f | 0; H[6] = H[6] + g | 0; H[7] = H[7] + h | 0;
  }
}

const rounds = Number(process.argv[2] || 3);
const chunk = new Uint8Array(16 * 1024 * 1024);
randomFillSync(chunk);
// Both give what the computer would compute, or the figures mean nothing.
if (crc32(chunk) !== zlibCrc32(chunk)) throw new Error('the page\'s CRC-32 differs');
if (sha256(chunk) !== createHash('sha256').update(chunk).digest('hex')) throw new Error('the SHA-256 differs');

const gibPerSecond = (fn) => {
  const times = [];
  for (let round = 0; round < rounds; round++) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < 8; i++) fn(chunk);
    times.push(Number(process.hrtime.bigint() - start) / 1e9);
  }
  times.sort((x, y) => x - y);
  return (8 * chunk.length) / 1024 ** 3 / times[Math.floor(times.length / 2)];
};
const crc = gibPerSecond(crc32);
const sha = gibPerSecond(sha256);
console.log(`| Page script, 16 MiB chunks | GiB/s | Ratio to the CRC |`);
console.log(`|---|---:|---:|`);
console.log(`| CRC-32 (pages/phone/crc32.js) | ${crc.toFixed(2)} | 1.000 |`);
console.log(`| SHA-256, plain script | ${sha.toFixed(3)} | ${(sha / crc).toFixed(3)} |`);

// The relay (relay.mjs) as a process of its own, to run inside the computer's namespace: it
// listens on ADDRESS, passes everything to the program's PORT on loopback there, and does
// ACTION (JSON, as relay.mjs names them) to the first request of the chunk at OFFSET. It
// prints its port, then each request's first line as it comes, one JSON object a line.
//   node relay_process.mjs ADDRESS PORT OFFSET ACTION
import { startRelay } from './relay.mjs';

const [address, port, offset, action] = process.argv.slice(2);
const chunkAt = (line) => / \/[^ ]*\/up\?/.test(line) && line.includes(`&o=${offset}&`);
const relay = await startRelay(Number(port), (line, seen) => {
  console.log(JSON.stringify({ line }));
  return chunkAt(line) && !seen.some((request) => chunkAt(request.line)) ? JSON.parse(action) : null;
}, { listen: address });
console.log(JSON.stringify({ port: relay.port }));
process.on('SIGTERM', () => relay.close().then(() => process.exit(0)));

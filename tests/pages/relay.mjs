// A relay between a browser and the program on loopback that can damage what passes: it
// reads each request's head and body and, as `decide(requestLine)` says for that request,
// flips one bit of the body, cuts the body short (announcing the shorter length, as a
// broken middlebox would), or lets the request through and swallows its answer. It listens
// on `listen` (loopback, or an address of a namespace the test made).
import net from 'node:net';

export async function startRelay(port, decide, { listen = '127.0.0.1' } = {}) {
  const sockets = new Set();
  const relay = { requests: [] };
  const server = net.createServer((client) => {
    const upstream = net.connect(port, '127.0.0.1');
    for (const socket of [client, upstream]) {
      sockets.add(socket);
      socket.on('error', () => {});
      socket.on('close', () => { sockets.delete(socket); client.destroy(); upstream.destroy(); });
    }
    let swallowing = false;
    upstream.on('data', (data) => { if (!swallowing) client.write(data); });
    let head = Buffer.alloc(0);
    let request = null;  // the one whose body is passing
    const bodyEnded = () => {
      request.ended = true;
      if (request.action.swallow) swallowing = true;
      request = null;
    };
    client.on('data', (data) => {
      while (data.length) {
        if (!request) {
          head = Buffer.concat([head, data]);
          const end = head.indexOf('\r\n\r\n');
          if (end < 0) return;
          let text = head.subarray(0, end + 4).toString('latin1');
          data = head.subarray(end + 4);
          head = Buffer.alloc(0);
          const length = Number(/\r\ncontent-length: *(\d+)/i.exec(text)?.[1] ?? 0);
          const line = text.slice(0, text.indexOf('\r\n'));
          request = { line, length, at: 0, ended: false, action: decide(line, relay.requests) ?? {} };
          relay.requests.push(request);
          const { cutTo } = request.action;
          if (cutTo !== undefined) text = text.replace(/(\r\ncontent-length: *)\d+/i, `$1${cutTo}`);
          upstream.write(Buffer.from(text, 'latin1'));
          if (length === 0) bodyEnded();
          continue;
        }
        const piece = data.subarray(0, request.length - request.at);
        data = data.subarray(piece.length);
        const { flipBitAt, cutTo } = request.action;
        let out = piece;
        if (flipBitAt >= request.at && flipBitAt < request.at + piece.length) {
          out = Buffer.from(piece);
          out[flipBitAt - request.at] ^= 0x04;
        }
        if (cutTo !== undefined) out = out.subarray(0, Math.max(0, Math.min(out.length, cutTo - request.at)));
        upstream.write(out);
        request.at += piece.length;
        if (request.at === request.length) bodyEnded();
      }
    });
  });
  await new Promise((resolve) => server.listen(0, listen, resolve));
  relay.port = server.address().port;
  relay.close = () => {
    for (const socket of sockets) socket.destroy();
    return new Promise((resolve) => server.close(resolve));
  };
  return relay;
}

// The chunk requests the relay saw, as "offset" numbers, in order.
export function chunkOffsets(relay) {
  return relay.requests.filter((r) => / \/[^ ]*\/up\?/.test(r.line))
    .map((r) => Number(new URL(r.line.split(' ')[1], 'http://x').searchParams.get('o')));
}

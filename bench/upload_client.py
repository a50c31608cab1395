"""Sends a file to a server on loopback and prints the seconds it took.

    upload_client.py chunks PORT TOKEN FILE [CHUNK_MIB] [IN_FLIGHT]
        the phone page's protocol: POST <token>/up in chunks (default 16 MiB, 3 in flight),
        each worker on its own keep-alive connection; fails unless the last answer says done
    upload_client.py put PORT PATH FILE
        one PUT of the whole file (a WebDAV server's upload)
    upload_client.py puts PORT PATH FILE [CHUNK_MIB] [IN_FLIGHT]
        the same pieces as "chunks", each PUT as a file of its own (PATH.00000, PATH.00001, ...),
        each worker on its own keep-alive connection
    upload_client.py files PORT TOKEN|PATH COUNT SIZE
        COUNT files of SIZE bytes, one after another on one keep-alive connection, each an
        upload of one chunk with a date (TOKEN), or a PUT of its own (PATH, starting with /)

Bodies go out with sendfile(2), so the client costs little next to the server. UPLOAD_FROM
names the loopback address the connections come from (a phone of its own, to the server).
"""
import os
import socket
import sys
import threading
import time


def connect(port):
    return socket.create_connection(("127.0.0.1", port), source_address=(os.environ.get("UPLOAD_FROM", ""), 0))


def read_answer(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = sock.recv(65536)
        if not piece:
            raise ConnectionError("connection closed before the answer")
        data += piece
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value)
    while len(body) < length:
        piece = sock.recv(65536)
        if not piece:
            raise ConnectionError("connection closed in the answer's body")
        body += piece
    return status, body


def send(sock, head, fd, offset, count):
    sock.sendall(head.encode())
    while count > 0:
        sent = os.sendfile(sock.fileno(), fd, offset, count)
        offset += sent
        count -= sent


def in_pieces(port, path, chunk_size, in_flight, request_head, check):
    """Sends the file's pieces through `in_flight` workers; `request_head(offset, count)` is
    the head of each request and `check(status, body)` judges its answer."""
    total = os.path.getsize(path)
    offsets = list(range(0, total, chunk_size)) or [0]
    lock = threading.Lock()
    answers = []
    errors = []

    def worker():
        fd = os.open(path, os.O_RDONLY)
        sock = connect(port)
        try:
            while True:
                with lock:
                    if not offsets or errors:
                        return
                    offset = offsets.pop(0)
                count = min(chunk_size, total - offset)
                send(sock, request_head(offset, count), fd, offset, count)
                status, body = read_answer(sock)
                if not check(status):
                    raise RuntimeError(f"piece at {offset}: {status} {body!r}")
                with lock:
                    answers.append(body)
        except Exception as error:  # reported by the main thread
            with lock:
                errors.append(error)
        finally:
            sock.close()
            os.close(fd)

    workers = [threading.Thread(target=worker) for _ in range(in_flight)]
    for thread in workers:
        thread.start()
    for thread in workers:
        thread.join()
    if errors:
        raise errors[0]
    return answers


def chunks(port, token, path, chunk_size, in_flight):
    total = os.path.getsize(path)
    upload_id = "bench%d" % time.monotonic_ns()

    def head(offset, count):
        return (f"POST /{token}/up?u={upload_id}&o={offset}&t={total} HTTP/1.1\r\n"
                f"Host: 127.0.0.1:{port}\r\nX-Name: {os.path.basename(path)}\r\n"
                f"Content-Length: {count}\r\n\r\n")

    answers = in_pieces(port, path, chunk_size, in_flight, head, lambda status: status == 200)
    if not any(b'"done":true' in answer for answer in answers):
        raise RuntimeError("no chunk's answer said the upload was done")


def puts(port, url_path, path, chunk_size, in_flight):
    def head(offset, count):
        return (f"PUT {url_path}.{offset // chunk_size:05d} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                f"Content-Length: {count}\r\n\r\n")

    in_pieces(port, path, chunk_size, in_flight, head, lambda status: status in (201, 204))


def put(port, url_path, path):
    total = os.path.getsize(path)
    fd = os.open(path, os.O_RDONLY)
    sock = connect(port)
    try:
        head = f"PUT {url_path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Length: {total}\r\n\r\n"
        send(sock, head, fd, 0, total)
        status, body = read_answer(sock)
        if status not in (201, 204):
            raise RuntimeError(f"PUT: {status} {body!r}")
    finally:
        sock.close()
        os.close(fd)


def files(port, token_or_path, count, size):
    body = os.urandom(size)
    run = time.monotonic_ns()
    sock = connect(port)
    try:
        for number in range(count):
            name = f"IMG_{number:05d}.JPG"
            if token_or_path.startswith("/"):
                target, ok = f"PUT {token_or_path}{run}.{name}", (201, 204)
            else:
                target, ok = f"POST /{token_or_path}/up?u=f{run}n{number}&o=0&t={size}&m=1714550400000", (200,)
            sock.sendall(f"{target} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nX-Name: {name}\r\n"
                         f"Content-Length: {size}\r\n\r\n".encode() + body)
            status, answer = read_answer(sock)
            if status not in ok:
                raise RuntimeError(f"{name}: {status} {answer!r}")
    finally:
        sock.close()


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    start = time.monotonic()
    if mode == "files":
        files(port, sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
        print("%.3f" % (time.monotonic() - start))
        return
    chunk_mib = int(sys.argv[5]) if len(sys.argv) > 5 else 16
    in_flight = int(sys.argv[6]) if len(sys.argv) > 6 else 3
    if mode == "chunks":
        chunks(port, sys.argv[3], sys.argv[4], chunk_mib << 20, in_flight)
    elif mode == "puts":
        puts(port, sys.argv[3], sys.argv[4], chunk_mib << 20, in_flight)
    else:
        put(port, sys.argv[3], sys.argv[4])
    print("%.3f" % (time.monotonic() - start))


if __name__ == "__main__":
    main()

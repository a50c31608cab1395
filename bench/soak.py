#!/usr/bin/env python3
"""A long run of the program under a steady, mixed load, to see that nothing grows:

    python3 bench/soak.py [--minutes N]      (default 60; 5 for the short form)

Eight simulated phones, each from a loopback address of its own, list what is shared,
download files (whole and in ranges) and a folder as a ZIP archive, and send files back
with the phone page's protocol (chunks in parallel, some cut off in the middle and sent
again); the desktop page polls the state every 800 ms and clears the finished uploads
from its list about once a minute; the anywhere link is turned on and
off every 20 s with stand-ins for curl and the connector (nothing leaves this computer).
Every minute the program's resident memory, thread count and open descriptors, and the
part files in its receive folder are recorded; at the end the table is printed with the
first and last values, and the run fails if a received or downloaded file differs from
its source, a part file has no upload entry, or the program does not end with code 0 on
SIGTERM. Build first; DROPVANE_BIN names another build. Linux only.
"""

import argparse
import hashlib
import io
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BIN = os.environ.get("DROPVANE_BIN") or str(ROOT / "build" / "dropvane")
PHONES = 8
CHUNK = 1 << 20
QUICK_ADDRESS = "https://soak-test-link.trycloudflare.com"


def write_stand_ins(home):
    """A curl that answers probes with "dropvane" and a connector that logs a quick address
    and runs until it is ended."""
    bin_dir = home / "bin"
    bin_dir.mkdir()
    curl = bin_dir / "curl"
    curl.write_text("#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = --doh-url ] && exec printf dropvane; done\nexit 7\n")
    curl.chmod(0o700)
    data = home / "appdata" / "Dropvane"
    data.mkdir(parents=True, mode=0o700)
    connector = data / "cloudflared"
    connector.write_text(f"#!/bin/sh\necho 'INF |  {QUICK_ADDRESS}  |' >&2\nexec sleep 100000\n#" + "x" * 1_000_001)
    connector.chmod(0o700)
    return bin_dir


def make_share(home):
    share = home / "share"
    (share / "album" / "deeper").mkdir(parents=True)
    sources = {}
    for name, size in [("big.bin", 64 << 20), ("small.txt", 12_345), ("album/a.bin", 3 << 20),
                       ("album/b.bin", 1 << 20), ("album/deeper/c.bin", 500_000)]:
        content = os.urandom(size)
        (share / name).write_bytes(content)
        sources[name] = hashlib.sha256(content).hexdigest()
    return share, sources


class Http:
    """One keep-alive connection from a loopback address of its own."""

    def __init__(self, port, source):
        self.port, self.source, self.sock, self.buffer = port, source, None, b""

    def connect(self):
        self.close()
        self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=60, source_address=(self.source, 0))
        self.buffer = b""

    def close(self):
        if self.sock:
            self.sock.close()
        self.sock = None

    def read_until(self, marker):
        while marker not in self.buffer:
            piece = self.sock.recv(1 << 20)
            if not piece:
                raise ConnectionError("closed")
            self.buffer += piece
        head, self.buffer = self.buffer.split(marker, 1)
        return head

    def read_exactly(self, count):
        while len(self.buffer) < count:
            piece = self.sock.recv(1 << 20)
            if not piece:
                raise ConnectionError("closed")
            self.buffer += piece
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def request(self, method, path, body=b"", headers=None):
        if not self.sock:
            self.connect()
        headers = {"Host": "127.0.0.1", **(headers or {})}
        lines = [f"{method} {path} HTTP/1.1"] + [f"{k}: {v}" for k, v in headers.items()]
        if body or method == "POST":
            lines.append(f"Content-Length: {len(body)}")
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
        head = self.read_until(b"\r\n\r\n").decode("latin-1").split("\r\n")
        status = int(head[0].split()[1])
        fields = {k.lower(): v.strip() for k, v in (line.split(":", 1) for line in head[1:])}
        if "content-length" in fields:
            data = self.read_exactly(int(fields["content-length"]))
        elif fields.get("transfer-encoding") == "chunked":
            parts = []
            while True:
                size = int(self.read_until(b"\r\n").split(b";")[0], 16)
                parts.append(self.read_exactly(size))
                self.read_exactly(2)
                if size == 0:
                    break
            data = b"".join(parts)
        else:
            data = b""
        if fields.get("connection", "").lower() == "close":
            self.close()
        return status, data


class Soak:
    def __init__(self, minutes):
        self.minutes = minutes
        self.home = Path(tempfile.mkdtemp(prefix="dropvane-soak-"))
        self.bin_dir = write_stand_ins(self.home)
        self.share, self.sources = make_share(self.home)
        self.recv = self.home / "profile" / "Downloads" / "Dropvane"
        self.stop = threading.Event()
        self.failures = []
        self.counts = {"lists": 0, "files": 0, "ranges": 0, "folders": 0, "uploads": 0, "cut chunks": 0,
                       "polls": 0, "link on/off": 0}
        self.lock = threading.Lock()
        self.samples = []

    def count(self, what):
        with self.lock:
            self.counts[what] += 1

    def fail(self, text):
        with self.lock:
            self.failures.append(text)

    def start(self):
        env = dict(os.environ, LOCALAPPDATA=str(self.home / "appdata"), USERPROFILE=str(self.home / "profile"),
                   COMPUTERNAME="SoakPC", PATH=f"{self.bin_dir}:{os.environ['PATH']}")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.process = subprocess.Popen([BIN, "--headless", str(self.share / "big.bin"), str(self.share / "small.txt"),
                                         str(self.share / "album")], stdout=subprocess.PIPE, text=True, env=env)
        lines = [self.process.stdout.readline() for _ in range(3)]
        self.port = int(lines[0].split()[-1])
        self.key = lines[1].strip().rstrip("/").rsplit("/", 1)[1]
        self.token = (self.home / "appdata" / "Dropvane" / "token.txt").read_text().strip()

    # --- the load

    def phone(self, number):
        rng = random.Random(number)
        http = Http(self.port, f"127.0.2.{number + 1}")
        while not self.stop.is_set():
            try:
                self.phone_round(http, rng, number)
            except Exception as error:  # noted, and the phone goes on
                self.fail(f"phone {number}: {error!r}")
                http.close()
                time.sleep(1)

    def phone_round(self, http, rng, number):
        status, body = http.request("GET", f"/{self.token}/api/list")
        items = {i["name"]: i for i in json.loads(body)["items"]}
        self.count("lists")
        name = rng.choice(["big.bin", "small.txt"])
        source = (self.share / name).read_bytes() if name == "small.txt" else None
        if rng.random() < 0.5:
            size = (self.share / name).stat().st_size
            first = rng.randrange(size)
            last = min(size - 1, first + rng.randrange(1 << 20))
            status, data = http.request("GET", f"/{self.token}/f/{items[name]['id']}",
                                        headers={"Range": f"bytes={first}-{last}"})
            with open(self.share / name, "rb") as f:
                f.seek(first)
                if status != 206 or data != f.read(last - first + 1):
                    self.fail(f"range of {name}: {status}")
            self.count("ranges")
        else:
            status, data = http.request("GET", f"/{self.token}/f/{items[name]['id']}")
            if status != 200 or hashlib.sha256(data).hexdigest() != self.sources[name]:
                self.fail(f"download of {name}: {status}")
            self.count("files")
        if rng.random() < 0.3:
            status, data = http.request("GET", f"/{self.token}/f/{items['album.zip']['id']}/album.zip")
            with zipfile.ZipFile(io.BytesIO(data)) as archive:
                for entry in archive.infolist():
                    if entry.is_dir():
                        continue
                    if hashlib.sha256(archive.read(entry)).hexdigest() != self.sources[entry.filename]:
                        self.fail(f"folder entry {entry.filename}")
            self.count("folders")
        self.upload(http, rng, number)

    def upload(self, http, rng, number):
        content = os.urandom(rng.randrange(1, 5 << 20))
        upload_id = f"soak{number}x{rng.randrange(1 << 40):x}"
        name = f"phone{number}-{upload_id}.bin"
        offsets = list(range(0, len(content), CHUNK))
        rng.shuffle(offsets)
        answer = b""
        for offset in offsets:
            piece = content[offset:offset + CHUNK]
            query = f"/{self.token}/up?u={upload_id}&o={offset}&t={len(content)}"
            if rng.random() < 0.2:
                # A chunk cut off halfway, as when a phone's connection drops; sent again below.
                cut = Http(self.port, http.source)
                cut.connect()
                cut.sock.sendall((f"POST {query} HTTP/1.1\r\nHost: x\r\nX-Name: {name}\r\n"
                                  f"Content-Length: {len(piece)}\r\n\r\n").encode() + piece[:len(piece) // 2])
                cut.close()
                self.count("cut chunks")
            status, answer = http.request("POST", query, body=piece, headers={"X-Name": name})
            if status != 200:
                self.fail(f"upload chunk: {status} {answer!r}")
                return
        if answer != b'{"done":true,"ok":true}':
            self.fail(f"upload not done: {answer!r}")
            return
        received = self.recv / name
        if received.read_bytes() != content:
            self.fail(f"received {name} differs")
        received.unlink()  # the receive folder stays small over an hour
        self.count("uploads")

    def desktop(self):
        http = Http(self.port, "127.0.0.1")
        polls = 0
        while not self.stop.wait(0.8):
            try:
                status, _ = http.request("GET", f"/a/{self.key}/state", headers={"Host": f"127.0.0.1:{self.port}"})
                if status != 200:
                    self.fail(f"state: {status}")
                self.count("polls")
                polls += 1
                if polls % 75 == 0:
                    # About once a minute the user clears the finished uploads from the list,
                    # which the program keeps until then: thousands of rows would grow the
                    # state and every answer to the poll, and hide any other growth.
                    status, _ = http.request("POST", f"/a/{self.key}/clearups",
                                             headers={"Host": f"127.0.0.1:{self.port}"})
                    if status != 200:
                        self.fail(f"clearups: {status}")
            except (OSError, ConnectionError) as error:
                self.fail(f"desktop: {error!r}")
                http.close()

    def link(self):
        http = Http(self.port, "127.0.0.1")
        on = False
        while not self.stop.wait(10):
            on = not on
            try:
                status, _ = http.request("POST", f"/a/{self.key}/tunnel" + ("?on=1" if on else ""),
                                         headers={"Host": f"127.0.0.1:{self.port}"})
                if status != 200:
                    self.fail(f"tunnel: {status}")
                self.count("link on/off")
            except (OSError, ConnectionError) as error:
                self.fail(f"link: {error!r}")
                http.close()

    # --- the record

    def sample(self, minute):
        pid = self.process.pid
        status = Path(f"/proc/{pid}/status").read_text()
        rss = int(next(line.split()[1] for line in status.splitlines() if line.startswith("VmRSS:"))) / 1024
        threads = int(next(line.split()[1] for line in status.splitlines() if line.startswith("Threads:")))
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        # The part files first: an upload has its entry before its part file, and keeps it
        # once done.
        parts = [p.name for p in self.recv.glob(".*.dropvanepart")] if self.recv.exists() else []
        http = Http(self.port, "127.0.0.1")
        _, body = http.request("GET", f"/a/{self.key}/state", headers={"Host": f"127.0.0.1:{self.port}"})
        http.close()
        upload_ids = {entry["id"] for entry in json.loads(body)["ups"]}
        orphans = [p for p in parts if p[1:-len(".dropvanepart")] not in upload_ids]
        self.samples.append((minute, rss, threads, fds, len(parts), len(orphans)))
        print(f"  minute {minute:3}: RSS {rss:7.1f} MiB, {threads:4} threads, {fds:4} descriptors, "
              f"{len(parts):3} part files ({len(orphans)} without an upload entry)", flush=True)

    def run(self):
        self.start()
        try:
            return self.load_and_record()
        finally:
            if self.process.poll() is None:
                self.process.kill()
            shutil.rmtree(self.home, ignore_errors=True)

    def load_and_record(self):
        workers = [threading.Thread(target=self.phone, args=(n,), daemon=True) for n in range(PHONES)]
        workers += [threading.Thread(target=self.desktop, daemon=True), threading.Thread(target=self.link, daemon=True)]
        for worker in workers:
            worker.start()
        print(f"soak: {self.minutes} min, {PHONES} phones, program pid {self.process.pid}", flush=True)
        started = time.monotonic()
        self.sample(0)
        for minute in range(1, self.minutes + 1):
            time.sleep(max(0, started + 60 * minute - time.monotonic()))
            self.sample(minute)
        self.stop.set()
        for worker in workers:
            worker.join(90)
        time.sleep(1)
        self.sample(self.minutes)  # at rest

        closing = time.monotonic()
        self.process.send_signal(signal.SIGTERM)
        code = self.process.wait(30)
        closing = time.monotonic() - closing
        self.report(code, closing)
        return 0 if not self.failures and code == 0 and not any(s[5] for s in self.samples) else 1

    def report(self, code, closing):
        print("\n| minute | RSS MiB | threads | descriptors | part files | without entry |")
        print("|---:|---:|---:|---:|---:|---:|")
        for minute, rss, threads, fds, parts, orphans in self.samples:
            print(f"| {minute} | {rss:.1f} | {threads} | {fds} | {parts} | {orphans} |")
        first, under_load, last = self.samples[1] if len(self.samples) > 1 else self.samples[0], \
            self.samples[-2], self.samples[-1]
        print(f"\nafter the first minute: RSS {first[1]:.1f} MiB, {first[2]} threads, {first[3]} descriptors")
        print(f"last minute under load: RSS {under_load[1]:.1f} MiB, {under_load[2]} threads, "
              f"{under_load[3]} descriptors")
        print(f"at rest after the load: RSS {last[1]:.1f} MiB, {last[2]} threads, {last[3]} descriptors, "
              f"{last[4]} part files")
        print("work done: " + ", ".join(f"{v} {k}" for k, v in self.counts.items()))
        print(f"SIGTERM: exit code {code} after {closing:.2f} s")
        print(f"failures: {len(self.failures)}")
        for failure in self.failures[:20]:
            print("  " + failure)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--minutes", type=int, default=60)
    args = parser.parse_args()
    if not Path(BIN).exists():
        sys.exit(f"no program at {BIN}: build it first")
    sys.exit(Soak(args.minutes).run())


if __name__ == "__main__":
    main()

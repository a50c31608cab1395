#!/usr/bin/env python3
"""A long run of the program under a steady, mixed load, to see that nothing grows:

    python3 bench/soak.py [--minutes N] [--hostile]      (default 60; 5 for the short form)

Eight simulated phones, each from a loopback address of its own, list what is shared,
download files (whole and in ranges) and a folder as a ZIP archive, and send files back
with the phone page's protocol (chunks in parallel, some cut off in the middle and sent
again); the desktop page polls the state every 800 ms and clears the finished uploads
from its list about once a minute; the anywhere link is turned on and
off every 20 s with stand-ins for curl and the connector (nothing leaves this computer).
With --hostile a ninth phone, from a loopback address of its own and in a process of its
own, holds the link and tries to wear the computer out, in a loop: one byte announcing a
file just under the free space, and one announcing a file just under what the free-space
floor leaves; thousands of one-byte uploads on one keep-alive connection; HEADs at once of
a shared folder of 30,000 entries; requests of the last 1,000 bytes of a folder's archive
of 1 GiB, each connection closed at once; texts of 64 KiB of control characters and of
quotes and backslashes, which JSON writes twice as long; texts from many loopback
addresses of 127.5.0.0/16, each a phone, and then one from a phone never seen, which must
get through. It removes the files it sent, so that what stays in the receive folder is
what the program keeps.
Every minute the program's resident memory, thread count and open descriptors, the part
files in its receive folder and the disk that folder takes, and the size of the desktop
state are recorded; at the end the table is printed with the first and last values, and
the run fails if a received or downloaded file of the eight phones differs from its
source, a part file has no upload entry, or the program does not end with code 0 on
SIGTERM. What the hostile phone got back is tallied and printed; the answers a bounded
program must give it (a newcomer's text taken, the free-space floor kept) are failures
too. Build first; DROPVANE_BIN names another build. Linux only.
"""

import argparse
import collections
import hashlib
import io
import json
import multiprocessing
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
HOSTILE_ADDRESS = "127.0.4.1"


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


def make_hostile_share(share):
    """A folder of 30,000 one-byte files in 40 folders, and one of four sparse files of
    256 MiB whose CRCs take reading all of them."""
    many = share / "many"
    for d in range(40):
        folder = many / f"d{d:02}"
        folder.mkdir(parents=True)
        for f in range(749):
            descriptor = os.open(folder / f"f{f:03}", os.O_CREAT | os.O_WRONLY, 0o644)
            os.write(descriptor, b"x")
            os.close(descriptor)
    heavy = share / "heavy"
    heavy.mkdir()
    for i in range(4):
        with open(heavy / f"part{i}.bin", "wb") as f:
            f.truncate(256 << 20)
    return [many, heavy]


def disk_used(folder):
    """The bytes the folder's files take on the disk (not their sizes: a part file may be sparse)."""
    used = 0
    if folder.exists():
        for entry in os.scandir(folder):
            try:
                used += entry.stat(follow_symlinks=False).st_blocks * 512
            except FileNotFoundError:
                pass
    return used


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

    @staticmethod
    def encode(method, path, body=b"", headers=None):
        headers = {"Host": "127.0.0.1", **(headers or {})}
        lines = [f"{method} {path} HTTP/1.1"] + [f"{k}: {v}" for k, v in headers.items()]
        if body or method == "POST":
            lines.append(f"Content-Length: {len(body)}")
        return ("\r\n".join(lines) + "\r\n\r\n").encode() + body

    def request(self, method, path, body=b"", headers=None):
        if not self.sock:
            self.connect()
        self.sock.sendall(self.encode(method, path, body, headers))
        return self.answer(method)

    def pipelined(self, requests):
        """Sends requests (method, path, body, headers) back to back and returns their answers."""
        if not self.sock:
            self.connect()
        self.sock.sendall(b"".join(self.encode(*request) for request in requests))
        return [self.answer(request[0]) for request in requests]

    def answer(self, method):
        head = self.read_until(b"\r\n\r\n").decode("latin-1").split("\r\n")
        status = int(head[0].split()[1])
        fields = {k.lower(): v.strip() for k, v in (line.split(":", 1) for line in head[1:])}
        if method == "HEAD":
            data = b""
        elif "content-length" in fields:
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
        self.last_fields = fields
        return status, data


class Soak:
    def __init__(self, minutes, hostile):
        self.minutes = minutes
        self.hostile = hostile
        self.home = Path(tempfile.mkdtemp(prefix="dropvane-soak-"))
        self.bin_dir = write_stand_ins(self.home)
        self.share, self.sources = make_share(self.home)
        self.hostile_share = make_hostile_share(self.share) if hostile else []
        self.recv = self.home / "profile" / "Downloads" / "Dropvane"
        self.stop = threading.Event()
        self.failures = []
        self.counts = {"lists": 0, "files": 0, "ranges": 0, "folders": 0, "uploads": 0, "cut chunks": 0,
                       "polls": 0, "link on/off": 0}
        self.lock = threading.Lock()
        self.samples = []
        self.hostile_answers = collections.Counter()  # (what, status) -> how many
        self.hostile_failures = []
        self.hostile_seconds = collections.Counter()
        self.least_free_after_claim = None
        self.output_lines = 0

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
        paths = [self.share / "big.bin", self.share / "small.txt", self.share / "album", *self.hostile_share]
        self.process = subprocess.Popen([BIN, "--headless", *map(str, paths)], stdout=subprocess.PIPE, text=True,
                                        env=env)
        lines = [self.process.stdout.readline() for _ in range(3)]
        self.port = int(lines[0].split()[-1])
        self.key = lines[1].strip().rstrip("/").rsplit("/", 1)[1]
        self.token = (self.home / "appdata" / "Dropvane" / "token.txt").read_text().strip()
        # A line for each arrival: read, so that a full pipe never holds the program up.
        threading.Thread(target=self.read_output, daemon=True).start()

    def read_output(self):
        for _ in self.process.stdout:
            self.output_lines += 1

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

    # --- the hostile phone

    def hostile_phone(self, results):
        """Runs in a process of its own, so that the eight phones' hashing never holds it back;
        puts what it saw on `results` once `hostile_stop` is set."""
        http = Http(self.port, HOSTILE_ADDRESS)
        self.round = 0
        while not self.hostile_stop.is_set():
            for attack in (self.claim_the_disk, self.many_tiny_uploads, self.heads_of_a_huge_folder,
                           self.last_bytes_of_an_archive, self.long_texts, self.texts_from_many_phones):
                if self.hostile_stop.is_set():
                    break
                http.close()  # a connection of its own for each attack: the program ends idle ones
                began = time.monotonic()
                try:
                    attack(http)
                except Exception as error:  # noted, and the phone goes on
                    self.hostile_answers[(attack.__name__, repr(error)[:60])] += 1
                self.hostile_seconds[attack.__name__] += time.monotonic() - began
            self.round += 1
        results.put((self.round, self.hostile_answers, self.hostile_failures, self.least_free_after_claim,
                     self.hostile_seconds))

    def tally(self, what, status):
        self.hostile_answers[(what, status)] += 1

    def hostile_fail(self, text):
        with self.lock:
            self.hostile_failures.append(text)

    def claim_the_disk(self, http):
        """One byte announcing a file just under the free space, then one announcing a file
        just under what the free-space floor leaves."""
        stats = os.statvfs(self.recv if self.recv.exists() else self.home)
        floor = min(stats.f_blocks * stats.f_frsize // 20, 1 << 30)
        for what, margin in (("claim of the free space", 4096), ("claim above the floor", floor + (256 << 20))):
            free = shutil.disk_usage(self.recv if self.recv.exists() else self.home).free
            upload_id = f"claim{self.round}x{margin}"
            status, _ = http.request("POST", f"/{self.token}/up?u={upload_id}&o=0&t={free - margin}", body=b"x",
                                     headers={"X-Name": f"hostile-claim-{self.round}.bin"})
            self.tally(what, status)
            left = shutil.disk_usage(self.recv if self.recv.exists() else self.home).free
            if self.least_free_after_claim is None or left < self.least_free_after_claim:
                self.least_free_after_claim = left
            if left < floor // 2:
                self.hostile_fail(f"{what}: {left} bytes left free, under the floor of {floor}")

    def many_tiny_uploads(self, http):
        for first in range(0, 2000, 100):
            answers = http.pipelined([("POST", f"/{self.token}/up?u=tiny{self.round}x{n}&o=0&t=1", b"t",
                                       {"X-Name": f"hostile-tiny-{self.round}-{n}.bin"})
                                      for n in range(first, first + 100)])
            for status, _ in answers:
                self.tally("one-byte upload", status)
        for received in self.recv.glob("hostile-*"):
            received.unlink(missing_ok=True)

    def at_once(self, requests, read_head):
        """Each request on a connection of its own, sent together; with `read_head` the
        answers' statuses, else each connection is closed as soon as its request is out."""
        socks = [socket.create_connection(("127.0.0.1", self.port), timeout=120, source_address=(HOSTILE_ADDRESS, 0))
                 for _ in requests]
        statuses = []
        try:
            for sock, request in zip(socks, requests):
                sock.sendall(request)
                if not read_head:
                    sock.close()
            if read_head:
                for sock in socks:
                    data = b""
                    while b"\r\n" not in data:
                        piece = sock.recv(65536)
                        if not piece:
                            break
                        data += piece
                    statuses.append(int(data.split()[1]) if data else "closed")
        finally:
            for sock in socks:
                sock.close()
        return statuses

    def folder_path(self, http, name):
        _, body = http.request("GET", f"/{self.token}/api/list")
        item = next(i for i in json.loads(body)["items"] if i["name"] == name)
        return f"/{self.token}/f/{item['id']}/{name}"

    def heads_of_a_huge_folder(self, http):
        path = self.folder_path(http, "many.zip")
        for status in self.at_once([Http.encode("HEAD", path)] * 16, read_head=True):
            self.tally("HEAD of 30,000 entries", status)

    def last_bytes_of_an_archive(self, http):
        path = self.folder_path(http, "heavy.zip")
        status, _ = http.request("HEAD", path)
        length = int(http.last_fields.get("content-length", 0))
        self.tally("HEAD of 1 GiB", status)
        if not length:
            return
        ranges = ["bytes=-1000", f"bytes={length - 1000}-"] * 8
        self.at_once([Http.encode("GET", path, headers={"Range": value}) for value in ranges], read_head=False)
        self.hostile_answers[("last 1,000 bytes, closed at once", "sent")] += len(ranges)

    def long_texts(self, http):
        texts = [("\x01\x02\x7f" * 21846)[:65536], "\x0b\x0c" * 32768, '"' * 65536, '\\"' * 32768]
        for text in texts:
            status, _ = http.request("POST", f"/{self.token}/text", body=text.encode(),
                                     headers={"Content-Type": "text/plain;charset=UTF-8"})
            self.tally("text of 64 KiB, " + ("controls" if text[0] < " " else "quotes"), status)

    def text_from(self, number):
        """A text from phone `number`: an address of 127.5.0.0/16 of its own, until they wrap."""
        address = f"127.5.{number // 254 % 256}.{number % 254 + 1}"
        http = Http(self.port, address)
        try:
            return http.request("POST", f"/{self.token}/text", body=f"from phone {number}".encode(),
                                headers={"Content-Type": "text/plain;charset=UTF-8"})[0]
        finally:
            http.close()

    def texts_from_many_phones(self, http):
        start = self.round * 257
        for number in range(start, start + 256):
            self.tally("text from a new address", self.text_from(number))
        newcomer = self.text_from(start + 256)
        self.tally("a newcomer's text after them", newcomer)
        if newcomer != 200:
            self.hostile_fail(f"a newcomer's text after {start + 256} phones: {newcomer}")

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
        disk = disk_used(self.recv) / (1 << 20)
        http = Http(self.port, "127.0.0.1")
        _, body = http.request("GET", f"/a/{self.key}/state", headers={"Host": f"127.0.0.1:{self.port}"})
        http.close()
        upload_ids = {entry["id"] for entry in json.loads(body)["ups"]}
        # A part file gone by now was an upload that ended (and may have left the list since).
        orphans = [p for p in parts if p[1:-len(".dropvanepart")] not in upload_ids and (self.recv / p).exists()]
        state = len(body) / 1024
        self.samples.append((minute, rss, threads, fds, len(parts), len(orphans), disk, state))
        print(f"  minute {minute:3}: RSS {rss:7.1f} MiB, {threads:4} threads, {fds:4} descriptors, "
              f"{len(parts):3} part files ({len(orphans)} without an upload entry), {disk:8.1f} MiB on disk, "
              f"state {state:7.1f} KiB", flush=True)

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
        if self.hostile:
            fork = multiprocessing.get_context("fork")
            self.hostile_stop, hostile_results = fork.Event(), fork.Queue()
            hostile = fork.Process(target=self.hostile_phone, args=(hostile_results,), daemon=True)
            hostile.start()
        for worker in workers:
            worker.start()
        print(f"soak: {self.minutes} min, {PHONES} phones{' and a hostile one' if self.hostile else ''}, "
              f"program pid {self.process.pid}", flush=True)
        started = time.monotonic()
        self.sample(0)
        for minute in range(1, self.minutes + 1):
            time.sleep(max(0, started + 60 * minute - time.monotonic()))
            self.sample(minute)
        self.stop.set()
        if self.hostile:
            self.hostile_stop.set()
            (self.round, self.hostile_answers, self.hostile_failures, self.least_free_after_claim,
             self.hostile_seconds) = hostile_results.get(timeout=300)
            hostile.join(30)
        for worker in workers:
            worker.join(90)
        time.sleep(1)
        self.sample(self.minutes)  # at rest

        closing = time.monotonic()
        self.process.send_signal(signal.SIGTERM)
        code = self.process.wait(30)
        closing = time.monotonic() - closing
        self.report(code, closing)
        failed = self.failures or self.hostile_failures or code != 0 or any(s[5] for s in self.samples)
        return 1 if failed else 0

    def report(self, code, closing):
        print("\n| minute | RSS MiB | threads | descriptors | part files | without entry | disk MiB | state KiB |")
        print("|---:|---:|---:|---:|---:|---:|---:|---:|")
        for minute, rss, threads, fds, parts, orphans, disk, state in self.samples:
            print(f"| {minute} | {rss:.1f} | {threads} | {fds} | {parts} | {orphans} | {disk:.1f} | {state:.1f} |")
        first, under_load, last = self.samples[1] if len(self.samples) > 1 else self.samples[0], \
            self.samples[-2], self.samples[-1]
        print(f"\nafter the first minute: RSS {first[1]:.1f} MiB, {first[2]} threads, {first[3]} descriptors")
        print(f"last minute under load: RSS {under_load[1]:.1f} MiB, {under_load[2]} threads, "
              f"{under_load[3]} descriptors")
        print(f"at rest after the load: RSS {last[1]:.1f} MiB, {last[2]} threads, {last[3]} descriptors, "
              f"{last[4]} part files, {last[6]:.1f} MiB on disk")
        print("work done: " + ", ".join(f"{v} {k}" for k, v in self.counts.items()) +
              f"; {self.output_lines} lines of output")
        if self.hostile:
            print(f"hostile phone: {self.round} rounds; least free space after a claim "
                  f"{(self.least_free_after_claim or 0) / (1 << 30):.1f} GiB")
            for (what, status), times in sorted(self.hostile_answers.items(), key=str):
                print(f"  {what}: {status} x {times}")
            print("  seconds spent: " + ", ".join(f"{name} {seconds:.0f}" for name, seconds in
                                                 self.hostile_seconds.items()))
            print(f"hostile failures: {len(self.hostile_failures)}")
            for failure in self.hostile_failures[:20]:
                print("  " + failure)
        print(f"SIGTERM: exit code {code} after {closing:.2f} s")
        print(f"failures: {len(self.failures)}")
        for failure in self.failures[:20]:
            print("  " + failure)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--minutes", type=int, default=60)
    parser.add_argument("--hostile", action="store_true", help="a ninth phone that tries to wear the computer out")
    args = parser.parse_args()
    if not Path(BIN).exists():
        sys.exit(f"no program at {BIN}: build it first")
    sys.exit(Soak(args.minutes, args.hostile).run())


if __name__ == "__main__":
    main()

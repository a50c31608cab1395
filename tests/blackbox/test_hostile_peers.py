"""Peers that try to wear the program out or to deceive it: floods of connections, stalled
downloads, uploads that never finish, forged client addresses, requests from other sites and
names that mislead. The program refuses past its caps and keeps serving everyone else."""

import io
import json
import os
import select
import shutil
import socket
import tempfile
import unittest
import zipfile
from pathlib import Path

from harness import (WINE, arrival_lines, Program, refusal, unstored, SteadyProgramCase, SANITIZER, read_all, scaled_load, split_response,
                     wait_for)

MiB = 1024 * 1024
# The program's caps (see the server's limits).
CONNECTIONS_PER_PEER = 64
TRANSFERS_PER_CLIENT = 16
TRANSFERS = 64
UNFINISHED_UPLOADS_PER_CLIENT = 64
UNFINISHED_UPLOADS = 1024
CLIENTS = 1024
FINISHED_UPLOADS_KEPT = 500
RECEIVED_KEPT = 1000
TOO_MANY_UPLOADS = "Quá nhiều file đang gửi dở, hãy thử lại sau / Too many unfinished uploads, try again later"
BUSY = "Máy tính đang bận, hãy thử lại sau / The computer is busy, try again later"


def connect_from(program, source, timeout=10):
    sock = socket.socket()
    sock.settimeout(timeout)
    sock.bind((source, 0))
    sock.connect(("127.0.0.1", program.port))
    return sock


def pipelined(sock, requests):
    """Sends `requests` on one connection in one go and returns [(status, body)] of their answers."""
    sock.sendall(b"".join(requests))
    answers, buffer = [], b""
    while len(answers) < len(requests):
        piece = sock.recv(1 << 20)
        if not piece:
            raise ConnectionError(f"closed after {len(answers)} answers")
        buffer += piece
        while True:
            head, found, rest = buffer.partition(b"\r\n\r\n")
            if not found:
                break
            status, headers, _ = split_response(head + b"\r\n\r\n")
            length = int(headers["content-length"])
            if len(rest) < length:
                break
            answers.append((status, rest[:length]))
            buffer = rest[length:]
    return answers


def closed_by_the_program(sockets):
    """The sockets whose other end has closed (or that have something to read)."""
    poller = select.poll()
    by_fd = {sock.fileno(): sock for sock in sockets}
    for fd in by_fd:
        poller.register(fd, select.POLLIN)
    return {by_fd[fd] for fd, _ in poller.poll(200)}


class ManyConnections(SteadyProgramCase):
    @classmethod
    def setUpClass(cls):
        cls.use_program(Program())

    def test_twenty_thousand_idle_connections_from_two_peers(self):
        program = self.program
        per_peer = scaled_load(10_000)
        room = 2 * CONNECTIONS_PER_PEER + 4  # the two peers' caps, and a few of the program's own
        # Under Wine each thread holds three descriptors of its own (its pipes to Wine's server),
        # and each connection taken or closed costs its server some 10 ms: the ping waits
        # behind a burst, so the bursts there are smaller.
        fds_per_connection = 4 if WINE else 1
        burst = 50 if WINE else 250  # connections from each peer between two checks
        held = []
        try:
            for number in range(per_peer):
                for source in ("127.0.0.2", "127.0.0.3"):
                    held.append(connect_from(program, source))
                if number % burst == burst - 1:
                    # The attacker keeps what the program has not closed; what it closed is let
                    # go here too, or this side would run out of descriptors first.
                    closed = closed_by_the_program(held)
                    held = [sock for sock in held if sock not in closed]
                    for sock in closed:
                        sock.close()
                    done = f"after {2 * (number + 1)} connections"
                    # A checked build, or Wine, starts each thread far more slowly, and the ping
                    # waits behind the connections not yet taken; the second is for the real one.
                    self.assertTrue(program.ping_ok(within=5.0 if SANITIZER or WINE else 1.0), done)
                    # Connections it closed end their threads a moment later.
                    self.assertTrue(wait_for(lambda: program.thread_count() <= self.idle_threads + room), done)
                    self.assertTrue(wait_for(lambda: program.fd_count() <= self.idle_fds + room * fds_per_connection),
                                    done)
            self.assertLessEqual(len(held), 2 * CONNECTIONS_PER_PEER + 4 * burst)
        finally:
            for sock in held:
                sock.close()

    def test_a_peer_past_its_cap_loses_its_longest_idle_connection(self):
        program = self.program
        held = [connect_from(program, "127.0.0.4") for _ in range(CONNECTIONS_PER_PEER)]
        try:
            # Keep-alive requests on all but the first: that one has waited longest.
            for sock in held[1:]:
                sock.sendall(b"GET /__ping HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertTrue(sock.recv(4096).startswith(b"HTTP/1.1 200"))
            newcomer = connect_from(program, "127.0.0.4")
            held.append(newcomer)
            held[0].settimeout(5)
            self.assertEqual(held[0].recv(1), b"", "the longest idle connection is closed")
            newcomer.sendall(b"GET /__ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            self.assertTrue(read_all(newcomer).endswith(b"dropvane"))
        finally:
            for sock in held:
                sock.close()


class StalledDownloads(SteadyProgramCase):
    @classmethod
    def setUpClass(cls):
        home = Path(tempfile.mkdtemp(prefix="dropvane-test-"))
        cls.addClassCleanup(shutil.rmtree, home, ignore_errors=True)
        folder = home / "shared" / "album"
        folder.mkdir(parents=True)
        for number in range(4):
            (folder / f"{number}.bin").write_bytes(os.urandom(4 * MiB))
        cls.use_program(Program(folder, home=home))

    def test_a_thousand_unread_folder_downloads(self):
        program = self.program
        count = scaled_load(1000)
        peers = [f"127.0.0.{10 + number}" for number in range(16)]  # each below its connection cap
        held, statuses = [], {}
        for number in range(count):
            sock = connect_from(program, peers[number % len(peers)])
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.sendall(f"GET /{program.token}/f/1/album.zip HTTP/1.1\r\nHost: x\r\n\r\n".encode())
            held.append(sock)
        try:
            for sock in held:
                status_line = b""
                while not status_line.endswith(b"\r\n"):
                    status_line += sock.recv(1)
                status = int(status_line.split()[1])
                statuses[status] = statuses.get(status, 0) + 1
                if status == 503:  # and the connection stays for the next request
                    answer = b""
                    while BUSY.encode() not in answer:
                        piece = sock.recv(4096)
                        self.assertTrue(piece, answer)
                        answer += piece
            self.assertEqual(statuses.get(200), min(TRANSFERS, len(peers) * TRANSFERS_PER_CLIENT), statuses)
            self.assertEqual(statuses.get(503), count - statuses[200], statuses)
            self.assertTrue(program.ping_ok(within=1.0))
            # Checked builds keep far more memory of their own, and under Wine the figure is
            # mostly Wine's.
            if not SANITIZER and not WINE:
                peak = peak_rss_mib(program)
                self.assertLess(peak, 250, f"peak RSS {peak} MiB")
        finally:
            for sock in held:
                sock.close()


def peak_rss_mib(program):
    status = Path(f"/proc/{program.pid}/status").read_text()
    return int(status.split("VmHWM:")[1].split()[0]) // 1024


class UnfinishedUploads(SteadyProgramCase):
    @classmethod
    def setUpClass(cls):
        cls.use_program(Program())

    def test_uploads_that_never_finish_are_refused_past_the_caps(self):
        program = self.program
        count = scaled_load(120_000)
        statuses = {}
        unfinished_before = sum(not upload["done"] for upload in program.uploads().values())
        with connect_from(program, "127.0.0.2", timeout=120) as sock:
            for start in range(0, count, 2000):
                answers = pipelined(sock, [program.raw_chunk(f"u{number}", 0, 1, name="x.bin")
                                           for number in range(start, min(count, start + 2000))])
                for status, body in answers:
                    statuses[status] = statuses.get(status, 0) + 1
                    if status == 429:
                        self.assertEqual(body.decode(), TOO_MANY_UPLOADS)
        self.assertEqual(statuses, {200: UNFINISHED_UPLOADS_PER_CLIENT, 429: count - UNFINISHED_UPLOADS_PER_CLIENT})
        # Other phones still begin theirs, up to the total.
        taken = 0
        for peer in range(2, 2 + UNFINISHED_UPLOADS // UNFINISHED_UPLOADS_PER_CLIENT + 1):
            with connect_from(program, f"127.0.1.{peer}", timeout=60) as sock:
                answers = pipelined(sock, [program.raw_chunk(f"p{peer}n{n}", 0, 1)
                                           for n in range(UNFINISHED_UPLOADS_PER_CLIENT)])
                taken += sum(status == 200 for status, _ in answers)
        self.assertEqual(taken, UNFINISHED_UPLOADS - UNFINISHED_UPLOADS_PER_CLIENT - unfinished_before)
        status, _, state = program.control("state")
        self.assertEqual(status, 200)
        self.assertEqual(len(json.loads(state)["ups"]), UNFINISHED_UPLOADS)
        self.assertLess(len(state), 200_000)
        self.assertEqual(len(list(program.recv_dir.glob(".u*.dropvanepart"))) +
                         len(list(program.recv_dir.glob(".p*.dropvanepart"))), UNFINISHED_UPLOADS - unfinished_before)
        # Uploads under way go on: a chunk of a known upload is taken and finishes it.
        with connect_from(program, "127.0.0.2") as sock:
            self.assertEqual(pipelined(sock, [program.raw_chunk("u0", 0, 1, b"x", "done.bin")]),
                             [(200, b'{"done":true,"ok":true}')])
        self.assertEqual((program.recv_dir / "x.bin").read_bytes(), b"x")

    def test_a_total_larger_than_the_free_space_is_refused_at_the_first_chunk(self):
        # Other programs' files come and go meanwhile (other tests among them): the second total is
        # a margin over what is free now.
        over_free = shutil.disk_usage(self.program.recv_dir).free + 2**32
        if over_free >= 2**40:
            self.skipTest("a tebibyte is free")
        with connect_from(self.program, "127.0.0.3") as sock:
            answers = pipelined(sock, [self.program.raw_chunk("huge", 2**40, 2**40 + 1, b"x"),
                                       self.program.raw_chunk("huge2", 0, over_free)])
        self.assertEqual([refusal(answer) for answer in answers],
                         [unstored("disk_full", "No space left on device (os error 28)", 112)] * 2)
        self.assertFalse((self.program.recv_dir / ".huge.dropvanepart").exists())
        self.assertEqual(self.program.uploads()["huge"]["fail"], "disk_full")

    def test_a_chunk_that_claims_more_than_a_phones_share_of_room_is_refused_before_it_takes_any(self):
        # A phone's share of room taken ahead of its bytes is 1 GiB; the file itself fits.
        size = 2 * 2**30
        if shutil.disk_usage(self.program.recv_dir).free < 4 * size:
            self.skipTest("too little is free")
        with connect_from(self.program, "127.0.0.4") as sock:
            answers = pipelined(sock, [self.program.raw_chunk("claim1", 0, size, length=size)])
        self.assertEqual([status for status, _ in answers], [503])
        self.assertFalse((self.program.recv_dir / ".claim1.dropvanepart").exists())
        self.assertNotIn("claim1", self.program.uploads())

    @unittest.skipIf(WINE, "a Windows file system has no FIFOs")
    def test_a_fifo_at_the_part_files_name_is_refused_at_once(self):
        fifo = self.program.recv_dir / ".fifo1.dropvanepart"
        os.mkfifo(fifo)
        try:
            with connect_from(self.program, "127.0.0.3", timeout=10) as sock:
                answers = pipelined(sock, [self.program.raw_chunk("fifo1", 0, 1, b"x")])
            self.assertEqual([refusal(answer) for answer in answers],
                             [(500, "write_failed", "No such device or address (os error 6)")])
        finally:
            fifo.unlink()


class ManyFinishedUploads(SteadyProgramCase):
    @classmethod
    def setUpClass(cls):
        cls.use_program(Program())
        cls.arrivals = arrival_lines(cls.program)  # a line each, read so that the output never fills

    def test_the_lists_keep_their_caps_and_every_phones_latest(self):
        program = self.program
        with connect_from(program, "127.0.0.2") as sock:
            self.assertEqual(pipelined(sock, [program.raw_chunk("mine1", 0, 1, b"m", "mine.bin")]),
                             [(200, b'{"done":true,"ok":true}')])
        # One-byte uploads on one connection, far past what the lists keep.
        flood = 3000
        with connect_from(program, "127.0.0.3", timeout=120) as sock:
            for first in range(0, flood, 100):
                answers = pipelined(sock, [program.raw_chunk(f"f{n}", 0, 1, b"f", f"f{n}.bin")
                                           for n in range(first, first + 100)])
                self.assertEqual({status for status, _ in answers}, {200})
        status, _, body = program.control("state")
        self.assertEqual(status, 200)
        state = json.loads(body)
        ups = state["ups"]
        self.assertEqual(len(ups), FINISHED_UPLOADS_KEPT)
        self.assertIn("mine1", [upload["id"] for upload in ups])
        self.assertEqual(ups[0]["id"], f"f{flood - 1}")
        received = {phone["key"]: [entry["name"] for entry in phone["received"]] for phone in state["inbox"]}
        self.assertEqual(received["127.0.0.2"], ["mine.bin"])
        self.assertEqual(len(received["127.0.0.3"]), RECEIVED_KEPT - 1)
        self.assertLess(len(body), 400_000)


class ForgedHeaders(SteadyProgramCase):
    @classmethod
    def setUpClass(cls):
        cls.use_program(Program())

    def list_requests(self, source, addresses):
        with connect_from(self.program, source, timeout=60) as sock:
            answers = pipelined(sock, [(f"GET /{self.program.token}/api/list HTTP/1.1\r\nHost: x\r\n"
                                        f"Cf-Connecting-Ip: {address}\r\n\r\n").encode() for address in addresses])
        self.assertTrue(all(status == 200 for status, _ in answers))

    def clients(self):
        return self.program.state()["clients"]

    def test_client_addresses_count_only_from_the_connector(self):
        # From anyone but the connector the header names nobody: one peer, one client.
        padding = "a" * 30_000
        self.list_requests("127.0.0.2", [f"203.0.113.{n % 250}{padding}{n}" for n in range(scaled_load(2000))])
        self.list_requests("127.0.0.2", [f"203.0.113.{n}" for n in range(100)])
        self.assertEqual(self.clients(), 1)
        # From the connector, an address names a phone on the internet; anything else does not.
        self.list_requests("127.0.0.1", ["198.51.100.7", "2001:db8::1", "2001:DB8:0::1", f"x{padding}", ""])
        self.assertEqual(self.clients(), 4)  # 127.0.0.2, the two addresses and the connector itself
        # As many as the table holds, however many the connector names.
        self.list_requests("127.0.0.1", [f"10.0.{n // 250}.{n % 250}" for n in range(CLIENTS + 200)])
        self.assertEqual(self.clients(), CLIENTS)

    def test_control_requests_from_other_sites_are_refused(self):
        port = self.program.port
        cases = [  # headers, expected status
            ({}, 200),
            ({"Origin": f"http://127.0.0.1:{port}"}, 200),
            ({"Sec-Fetch-Site": "same-origin"}, 200),
            ({"Sec-Fetch-Site": "none"}, 200),
            ({"Origin": "http://evil.example"}, 404),
            ({"Origin": "null"}, 404),
            ({"Origin": f"http://localhost:{port}"}, 404),
            ({"Origin": f"http://127.0.0.1:{port}", "Sec-Fetch-Site": "cross-site"}, 404),
            ({"Sec-Fetch-Site": "same-site"}, 404),
        ]
        for headers, expected in cases:
            with self.subTest(headers):
                self.assertEqual(self.program.control("lang?v=en", headers=headers)[0], expected)

    def test_both_pages_forbid_framing_sniffing_and_referrers(self):
        for status, headers, _ in (self.program.control("", "GET"), self.program.get(f"/{self.program.token}/")):
            self.assertEqual(status, 200)
            self.assertEqual(headers.get("content-security-policy"), "frame-ancestors 'none'")
            self.assertEqual(headers.get("x-content-type-options"), "nosniff")
            self.assertEqual(headers.get("referrer-policy"), "no-referrer")


class DeceivingNames(SteadyProgramCase):
    @classmethod
    def setUpClass(cls):
        home = Path(tempfile.mkdtemp(prefix="dropvane-test-"))
        cls.addClassCleanup(shutil.rmtree, home, ignore_errors=True)
        folder = home / "shared" / "docs"
        (folder / "sub\\dir").mkdir(parents=True)
        (folder / "..\\..\\evil.txt").write_bytes(b"evil")
        (folder / "sub\\dir" / "x.txt").write_bytes(b"x")
        cls.use_program(Program(folder, home=home))

    def upload(self, upload_id, name, body=b"content"):
        status, _, answer = self.program.chunk(upload_id, 0, len(body), body, name)
        self.assertEqual((status, answer), (200, b'{"done":true,"ok":true}'), name)

    def test_upload_names(self):
        cases = [  # X-Name as sent, the name stored
            ("invoice%E2%80%AEfdp.exe", "invoicefdp.exe"),
            ("%E2%81%A6report%E2%81%A9.pdf", "report.pdf"),
            ("%E2%80%8B%E2%80%8C%E2%80%8D%EF%BB%BF", "file"),
            ("%E2%80%8Bnote%E2%80%8F.txt", "note.txt"),
            (".abc.dropvanepart", "_.abc.dropvanepart"),
        ]
        for number, (sent, stored) in enumerate(cases):
            with self.subTest(sent):
                before = set(os.listdir(self.program.recv_dir))
                self.upload(f"name{number}", sent)
                self.assertEqual(set(os.listdir(self.program.recv_dir)) - before, {stored})

    def test_a_received_file_never_takes_a_later_uploads_chunks(self):
        self.upload("first", ".later.dropvanepart", b"received")
        self.upload("later", "later.bin", b"new")
        self.assertEqual((self.program.recv_dir / "_.later.dropvanepart").read_bytes(), b"received")
        self.assertEqual((self.program.recv_dir / "later.bin").read_bytes(), b"new")

    @unittest.skipIf(WINE, "a Windows file name cannot hold a backslash")
    def test_archive_names_hold_no_backslash(self):
        status, _, body = self.program.get(f"/{self.program.token}/f/1/docs.zip")
        self.assertEqual(status, 200)
        names = zipfile.ZipFile(io.BytesIO(body)).namelist()
        self.assertEqual(sorted(names), ["docs/", "docs/.._.._evil.txt", "docs/sub_dir/", "docs/sub_dir/x.txt"])


if __name__ == "__main__":
    unittest.main()

"""Malformed and abusive traffic: the program answers or closes, and keeps serving everyone else."""

import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import Program, refusal, unstored, SteadyProgramCase, SANITIZER, read_all, scaled_load, split_response, wait_for

DONE = b'{"done":true,"ok":true}'
MiB = 1024 * 1024


def answer_before_closing(program, data):
    """Sends `data` and reads until the program closes the connection, without closing this
    side first: a program that waits for more instead of answering runs into the timeout."""
    with program.connect(timeout=5) as sock:
        sock.sendall(data)
        return read_all(sock)


def reset_on_close(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


class HostileTraffic(SteadyProgramCase):
    @classmethod
    def setUpClass(cls):
        home = Path(tempfile.mkdtemp(prefix="dropvane-test-"))
        cls.addClassCleanup(shutil.rmtree, home, ignore_errors=True)
        shared = home / "shared"
        shared.mkdir()
        with open(shared / "big.bin", "wb") as big:
            big.truncate(1 << 30)  # sparse; no download here reads it to the end
        cls.use_program(Program(shared / "big.bin", home=home))

    def test_malformed_requests_get_400_and_the_connection_closes(self):
        cases = {
            "garbage line": b"\x16\x03\x01\x02\x00garbage\r\n\r\n",
            "no version": b"GET /__ping\r\n\r\n",
            "bad version": b"GET /__ping HTTP/9.x\r\nHost: x\r\n\r\n",
            "length and chunked": b"POST /__ping HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
                                  b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
            "two lengths": b"POST /__ping HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
            "bad length": b"POST /__ping HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
            "space before colon": b"GET /__ping HTTP/1.1\r\nHost : x\r\n\r\n",
            "bare line feeds": b"GET /__ping HTTP/1.1\nHost: x\n\n",
            "bare line feed after the request line": b"GET /__ping HTTP/1.1\n",
            "bare line feed ending the header": b"GET /__ping HTTP/1.1\r\nHost: x\r\n\n",
            "bare carriage return": b"GET /__ping HTTP/1.1\rHost: x\r\n\r\n",
            "NUL in the target": b"GET /__p\x00ing HTTP/1.1\r\nHost: x\r\n\r\n",
            "NUL in a field value": b"GET /__ping HTTP/1.1\r\nHost: x\r\nX-A: a\x00b\r\n\r\n",
            "NUL in a field name": b"GET /__ping HTTP/1.1\r\nHost: x\r\nX\x00A: b\r\n\r\n",
        }
        self.assert_refused(cases, 400)

    def assert_refused(self, cases, expected_status):
        """Each request gets `expected_status` and the connection closes, without the client closing first."""
        for what, data in cases.items():
            with self.subTest(what):
                raw = answer_before_closing(self.program, data)
                status, head, _ = split_response(raw)
                self.assertEqual(status, expected_status, raw[:200])
                self.assertEqual(head.get("connection"), "close")

    def test_oversized_header_gets_431(self):
        cases = {
            "100 KB field": b"GET /__ping HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 100_000 + b"\r\n\r\n",
            "100 KB request line": b"GET /" + b"a" * 100_000 + b" HTTP/1.1\r\nHost: x\r\n\r\n",
            "10,000 fields": b"GET /__ping HTTP/1.1\r\nHost: x\r\n"
                             + b"".join(b"X-%d: 1\r\n" % i for i in range(10_000)) + b"\r\n",
        }
        self.assert_refused(cases, 431)

    def test_folded_field_is_one_value(self):
        # An obsolete folded line continues the field before it, joined with one space.
        token = self.program.token
        raw = self.program.raw(
            f"POST /{token}/up?u=fold1&o=0&t=1 HTTP/1.1\r\nHost: x\r\nX-Name: folded\r\n\tname.txt\r\n"
            "Content-Length: 1\r\nConnection: close\r\n\r\nx".encode())
        self.assertEqual(split_response(raw)[::2], (200, DONE))
        self.assertEqual((self.program.recv_dir / "folded name.txt").read_bytes(), b"x")

    def test_pipelined_requests_are_answered_in_order(self):
        token = self.program.token
        raw = self.program.raw(
            b"GET /__ping HTTP/1.1\r\nHost: x\r\n\r\n"
            + f"GET /{token} HTTP/1.1\r\nHost: x\r\n\r\n".encode()
            # Line feeds in a body are data, whatever they look like.
            + b"POST /__ping HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\na\nb\n\n"
            + b"HEAD /__ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        parts = raw.split(b"HTTP/1.1 ")[1:]
        self.assertEqual([p[:3] for p in parts], [b"200", b"302", b"200", b"200"])
        self.assertTrue(parts[0].endswith(b"\r\n\r\ndropvane"))
        self.assertTrue(parts[3].endswith(b"\r\n\r\n"), "HEAD has no body")

    def test_keep_alive_serves_many_requests_on_one_connection(self):
        with self.program.connect() as sock:
            for _ in range(50):
                sock.sendall(b"GET /__ping HTTP/1.1\r\nHost: x\r\n\r\n")
                answer = b""
                while not answer.endswith(b"dropvane"):
                    answer += sock.recv(4096)
                self.assertTrue(answer.startswith(b"HTTP/1.1 200"))

    def test_expect_continue_without_reading_the_body(self):
        with self.program.connect(timeout=5) as sock:
            sock.sendall(b"POST /__ping HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\nExpect: 100-continue\r\n\r\n")
            answer = read_all(sock)
        self.assertTrue(answer.startswith(b"HTTP/1.1 200"), answer[:100])
        self.assertNotIn(b"100 Continue", answer)

    def test_bad_chunked_upload_bodies(self):
        token = self.program.token
        cases = {
            "size not hexadecimal": b"zz\r\nhello\r\n0\r\n\r\n",
            "no line end after the data": b"5\r\nhelloXX0\r\n\r\n",
            "size beyond 64 bits": b"1" + b"0" * 16 + b"\r\nhello\r\n0\r\n\r\n",
        }
        for index, (what, body) in enumerate(cases.items()):
            with self.subTest(what):
                upload_id = f"chunked{index}"
                raw = answer_before_closing(self.program, (
                    f"POST /{token}/up?u={upload_id}&o=0&t=5 HTTP/1.1\r\nHost: x\r\nX-Name: {upload_id}.txt\r\n"
                    "Transfer-Encoding: chunked\r\n\r\n").encode() + body)
                status, head, answer = split_response(raw)
                self.assertEqual(refusal((status, answer)), unstored("write_failed", "Bad message (os error 74)", 13))
                self.assertEqual(head.get("connection"), "close")
                self.assertEqual(self.program.uploads()[upload_id]["got"], 0)
                self.assertFalse((self.program.recv_dir / f"{upload_id}.txt").exists())
        # The same upload, well framed, is taken.
        raw = self.program.raw((
            f"POST /{token}/up?u=chunked0&o=0&t=5 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
            "Connection: close\r\n\r\n2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n").encode())
        self.assertEqual(split_response(raw)[::2], (200, DONE))
        self.assertEqual((self.program.recv_dir / "chunked0.txt").read_bytes(), b"hello")

    def test_two_thousand_idle_connections(self):
        count = scaled_load(2000, idle=True)
        idle = [self.program.connect() for _ in range(count)]
        try:
            # Once the program has taken them all (a thread each), they must not slow anyone
            # else down.
            self.assertTrue(wait_for(
                lambda: self.program.thread_count() >= self.threads_before + count, timeout=30))
            self.assertTrue(self.program.ping_ok(within=1.0))
        finally:
            for sock in idle:
                sock.close()

    def test_slow_header_is_dropped_at_its_deadline(self):
        with self.program.connect(timeout=30) as sock:
            started = time.monotonic()
            closed = False
            for byte in b"GET /__ping HTTP/1.1\r\nHost: x\r\n\r\n":
                try:
                    sock.sendall(bytes([byte]))
                except OSError:
                    closed = True
                    break
                self.assertTrue(self.program.ping_ok(within=1.0))
                sock.settimeout(5)
                try:
                    if sock.recv(1) == b"":
                        closed = True
                        break
                except socket.timeout:
                    pass
                except OSError:  # dropped while a byte was still unread: a reset
                    closed = True
                    break
                if time.monotonic() - started > 25:
                    break
            self.assertTrue(closed, "a header that trickles in is given up")
            self.assertLess(time.monotonic() - started, 25)

    @unittest.skipUnless(shutil.which("slowhttptest"), "slowhttptest is not installed")
    def test_slowloris_connections(self):
        count = scaled_load(2000)
        with tempfile.TemporaryDirectory() as reports:
            attack = subprocess.Popen(
                ["slowhttptest", "-H", "-c", str(count), "-r", str(scaled_load(1000)), "-i", "2", "-x", "10", "-l", "60", "-p", "1",
                 "-g", "-o", f"{reports}/slowloris", "-u", f"http://127.0.0.1:{self.program.port}/__ping"],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            late_pings = 0
            # Checked builds are many times slower, and share the machine with other tests.
            within = 5.0 if SANITIZER else 1.0
            try:
                while attack.poll() is None:
                    late_pings += not self.program.ping_ok(within=within)
                    time.sleep(0.5)
            finally:
                if attack.poll() is None:
                    attack.kill()
                output = attack.communicate()[0]
            connected = [int(row.split(",")[3]) for row in Path(f"{reports}/slowloris.csv").read_text().splitlines()[1:]]
        self.assertEqual(late_pings, 0, f'"/__ping" answered within {within} s throughout')
        self.assertGreaterEqual(max(connected), count * 0.95, "the connections were held open together")
        # The header deadline ends them, long before the attack's own 60 s are up.
        self.assertIn("No open connections left", output)

    @unittest.skipUnless(shutil.which("wrk"), "wrk is not installed")
    def test_a_thousand_concurrent_pings(self):
        count = scaled_load(1000)
        load = subprocess.run(
            ["wrk", "-t2", f"-c{count}", "-d5s", "--timeout", "5s", f"http://127.0.0.1:{self.program.port}/__ping"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
        output = load.stdout
        self.assertEqual(load.returncode, 0, output)
        # Every connection was taken and every request answered in time.
        self.assertNotIn("Socket errors", output)
        self.assertNotIn("Non-2xx", output)
        self.assertGreaterEqual(int(re.search(r"(\d+) requests in", output).group(1)), count)

    def test_download_client_that_stops_reading_then_goes(self):
        for how in ("close", "reset"):
            with self.subTest(how):
                with self.program.connect() as sock:
                    sock.sendall(f"GET /{self.program.token}/f/1/big.bin HTTP/1.1\r\nHost: x\r\n\r\n".encode())
                    received = 0
                    while received < 4 * MiB:
                        piece = sock.recv(MiB)
                        self.assertTrue(piece, "the download goes on")
                        received += len(piece)
                    # The program now waits on a full connection, with its thread and the file.
                    self.assertTrue(wait_for(
                        lambda: self.program.fd_count() >= self.idle_fds + 2, timeout=5))
                    self.assertTrue(self.program.ping_ok(within=1.0))
                    if how == "reset":
                        reset_on_close(sock)
                self.assert_steady()

    def test_upload_client_that_goes_mid_chunk(self):
        content = os.urandom(8 * MiB)
        for how in ("close", "reset"):
            with self.subTest(how):
                upload_id = f"gone{how}"
                part = self.program.recv_dir / f".{upload_id}.dropvanepart"
                with self.program.connect() as sock:
                    sock.sendall(self.program.raw_chunk(upload_id, 0, len(content), content[:3 * MiB],
                                                        f"{upload_id}.bin", length=len(content)))
                    self.assertTrue(wait_for(
                        lambda: part.exists() and part.stat().st_size >= 2 * MiB, timeout=10))
                    if how == "reset":
                        reset_on_close(sock)
                self.assert_steady()
                # Nothing of the broken chunk counts; sent again, it completes the upload.
                self.assertEqual(self.program.uploads()[upload_id]["got"], 0)
                status, _, answer = self.program.chunk(upload_id, 0, len(content), content, f"{upload_id}.bin")
                self.assertEqual((status, answer), (200, DONE))
                self.assertTrue((self.program.recv_dir / f"{upload_id}.bin").read_bytes() == content)
                self.assertFalse(part.exists())


if __name__ == "__main__":
    unittest.main()

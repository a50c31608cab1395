"""Malformed and abusive traffic: the program answers or closes, and keeps serving everyone else."""

import resource
import socket
import time
import unittest

from harness import Program, read_all, split_response


class HostileTraffic(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
        cls.program = Program().start()

    @classmethod
    def tearDownClass(cls):
        cls.program.__exit__(None, None, None)

    def tearDown(self):
        self.assertTrue(self.program.ping_ok(within=1.0), "the program still answers at once")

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
        }
        for what, data in cases.items():
            with self.subTest(what):
                raw = self.program.raw(data)
                status, head, _ = split_response(raw)
                self.assertEqual(status, 400, raw[:200])
                self.assertEqual(head.get("connection"), "close")

    def test_oversized_header_gets_431(self):
        raw = self.program.raw(b"GET /__ping HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 100_000 + b"\r\n\r\n")
        self.assertEqual(split_response(raw)[0], 431)
        many = b"".join(b"X-%d: 1\r\n" % i for i in range(10_000))
        raw = self.program.raw(b"GET /__ping HTTP/1.1\r\nHost: x\r\n" + many + b"\r\n")
        self.assertEqual(split_response(raw)[0], 431)

    def test_pipelined_requests_are_answered_in_order(self):
        token = self.program.token
        raw = self.program.raw(
            b"GET /__ping HTTP/1.1\r\nHost: x\r\n\r\n"
            + f"GET /{token} HTTP/1.1\r\nHost: x\r\n\r\n".encode()
            + b"HEAD /__ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        parts = raw.split(b"HTTP/1.1 ")[1:]
        self.assertEqual([p[:3] for p in parts], [b"200", b"302", b"200"])
        self.assertTrue(parts[0].endswith(b"\r\n\r\ndropvane"))
        self.assertTrue(parts[2].endswith(b"\r\n\r\n"), "HEAD has no body")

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

    def test_two_thousand_idle_connections(self):
        threads_before = self.program.thread_count()
        idle = [self.program.connect() for _ in range(2000)]
        try:
            # Once the program has taken them all, they must not slow anyone else down.
            self.program.wait_for(lambda: self.program.thread_count() >= threads_before + 2000, timeout=30)
            self.assertTrue(self.program.ping_ok(within=1.0))
        finally:
            for sock in idle:
                sock.close()
        self.assertTrue(self.program.wait_for(lambda: self.program.thread_count() <= threads_before + 2, timeout=10),
                        f"threads: {self.program.thread_count()} (before: {threads_before})")

    def test_slow_header_is_dropped_at_its_deadline(self):
        fds_before = self.program.fd_count()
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
        self.assertTrue(self.program.wait_for(lambda: self.program.fd_count() <= fds_before, timeout=5))


if __name__ == "__main__":
    unittest.main()

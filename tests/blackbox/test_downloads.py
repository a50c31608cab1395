"""Downloads of shared files: ids, names, ranges, HEAD and the error answers."""

import email.utils
import os
import socket
import tempfile
import time
import unittest
from pathlib import Path

from harness import WINDOWS, Program, read_all, split_response

REMOVED = "File đã bị gỡ khỏi danh sách / File was removed from the list".encode()
# A name whose plain form needs a character replaced and whose encoded form needs escapes. A
# Windows file name cannot hold a quotation mark.
ODD_NAME, ODD_DISPOSITION = (
    ("say 'hi' 100%.txt", "attachment; filename=\"say 'hi' 100%.txt\"; filename*=UTF-8''say%20%27hi%27%20100%25.txt")
    if WINDOWS else
    ('say "hi".txt', "attachment; filename=\"say _hi_.txt\"; filename*=UTF-8''say%20%22hi%22.txt"))
GiB = 1 << 30


class DownloadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.share = tempfile.TemporaryDirectory()
        root = Path(cls.share.name)
        cls.content = os.urandom(100)
        cls.names = ["data.bin", "a b.txt", "café.txt", ODD_NAME, "empty"]
        (root / "data.bin").write_bytes(cls.content)
        (root / "a b.txt").write_bytes(b"space")
        (root / "café.txt").write_bytes(b"accent")
        (root / ODD_NAME).write_bytes(b"quote")
        (root / "empty").write_bytes(b"")
        (root / "gone.txt").write_bytes(b"soon deleted")
        cls.program = Program(*(root / n for n in cls.names + ["gone.txt"])).start()
        (root / "gone.txt").unlink()
        cls.f = f"/{cls.program.token}/f"

    @classmethod
    def tearDownClass(cls):
        cls.program.__exit__(None, None, None)
        cls.share.cleanup()

    def test_id_forms(self):
        for path in ("1", "1/data.bin", "1/wrong-name", "1/x/y/z", "+1", "0001/data.bin", "+0001"):
            status, headers, body = self.program.get(f"{self.f}/{path}")
            self.assertEqual((status, body), (200, self.content), path)
            self.assertEqual(headers["content-length"], "100", path)
        for path in ("0", "abc", "-1", "4294967296", "4294967297", "+", "99", "1a", "%31"):
            status, headers, body = self.program.get(f"{self.f}/{path}/data.bin")
            self.assertEqual((status, body), (404, REMOVED), path)
            self.assertEqual(headers["content-type"], "text/plain; charset=utf-8", path)

    def test_headers_of_a_whole_file(self):
        with self.program.connect() as sock:
            sock.sendall(f"GET {self.f}/1/data.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
            raw = read_all(sock)
        head = raw.partition(b"\r\n\r\n")[0].decode().split("\r\n")
        self.assertEqual(head[0], "HTTP/1.1 200 OK")
        names = [line.partition(":")[0].lower() for line in head[1:]]
        self.assertEqual(names[:4], ["content-type", "content-disposition", "accept-ranges", "cache-control"])
        self.assertEqual(sorted(names[4:]), ["connection", "content-length", "date", "server"])
        _, headers, body = split_response(raw)
        self.assertEqual(headers["content-type"], "application/octet-stream")
        self.assertEqual(headers["accept-ranges"], "bytes")
        self.assertEqual(body, self.content)
        self.assertRegex(headers["date"], r"^[A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT$")
        self.assertLess(abs(email.utils.parsedate_to_datetime(headers["date"]).timestamp() - time.time()), 5)

    def test_content_disposition(self):
        expected = {
            2: "attachment; filename=\"a b.txt\"; filename*=UTF-8''a%20b.txt",
            3: "attachment; filename=\"caf_.txt\"; filename*=UTF-8''caf%C3%A9.txt",
            4: ODD_DISPOSITION,
        }
        for item_id, value in expected.items():
            with self.program.connect() as sock:
                sock.sendall(f"GET {self.f}/{item_id} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
                status, headers, _ = split_response(read_all(sock))
            self.assertEqual(status, 200)
            self.assertEqual(headers["content-disposition"], value)

    def test_ranges(self):
        c = self.content
        cases = [
            ("bytes=0-0", 206, c[0:1], "bytes 0-0/100"),
            ("bytes=10-999999", 206, c[10:], "bytes 10-99/100"),
            ("bytes=-500", 206, c, "bytes 0-99/100"),
            ("bytes=-30", 206, c[70:], "bytes 70-99/100"),
            ("bytes=99-", 206, c[99:], "bytes 99-99/100"),
            ("bytes=5-9, 20-29", 206, c[5:10], "bytes 5-9/100"),
            ("Bytes=5-9", 200, c, None),
            ("items=5-9", 200, c, None),
        ]
        for value, status, body, content_range in cases:
            got_status, headers, got_body = self.program.get(f"{self.f}/1", headers={"range": value})
            self.assertEqual((got_status, got_body), (status, body), value)
            self.assertEqual(headers.get("content-range"), content_range, value)
            self.assertEqual(headers["content-length"], str(len(body)), value)

    def test_unsatisfiable_ranges(self):
        for item_id, size, value in [(1, 100, "bytes=100-"), (1, 100, "bytes=-0"), (1, 100, "bytes=50-40"),
                                     (1, 100, "bytes=a-b"), (1, 100, "bytes=5"), (5, 0, "bytes=0-"),
                                     (5, 0, "bytes=-1")]:
            with self.program.connect() as sock:
                sock.sendall(f"GET {self.f}/{item_id} HTTP/1.1\r\nHost: x\r\nRange: {value}\r\n"
                             f"Connection: close\r\n\r\n".encode())
                status, headers, body = split_response(read_all(sock))
            self.assertEqual(status, 416, value)
            self.assertEqual(headers["content-range"], f"bytes */{size}", value)
            self.assertEqual(body, b"", value)
            self.assertEqual(sorted(headers), ["connection", "content-length", "content-range", "date", "server"])

    def test_empty_file(self):
        status, headers, body = self.program.get(f"{self.f}/5/empty")
        self.assertEqual((status, body, headers["content-length"]), (200, b"", "0"))

    def test_head_sends_the_headers_alone(self):
        with self.program.connect() as sock:
            sock.sendall(f"HEAD {self.f}/1 HTTP/1.1\r\nHost: x\r\n\r\n"
                         f"HEAD {self.f}/1 HTTP/1.1\r\nHost: x\r\nRange: bytes=90-\r\nConnection: close\r\n\r\n"
                         .encode())
            raw = read_all(sock)
        first, _, second = raw.partition(b"\r\n\r\n")
        status, headers, body = split_response(first + b"\r\n\r\n")
        self.assertEqual((status, headers["content-length"]), (200, "100"))
        status, headers, body = split_response(second)
        self.assertEqual((status, headers["content-length"], headers["content-range"]), (206, "10", "bytes 90-99/100"))
        self.assertEqual(body, b"")

    def test_keep_alive_range_requests(self):
        with self.program.connect() as sock:
            for first in range(0, 100, 25):
                sock.sendall(f"GET {self.f}/1 HTTP/1.1\r\nHost: x\r\nRange: bytes={first}-{first + 24}\r\n\r\n".encode())
                expected_body = self.content[first:first + 25]
                raw = b""
                while not raw.endswith(expected_body) or b"\r\n\r\n" not in raw:
                    chunk = sock.recv(65536)
                    self.assertTrue(chunk, "connection closed early")
                    raw += chunk
                status, _, body = split_response(raw)
                self.assertEqual((status, body), (206, expected_body))

    def test_file_that_cannot_be_opened(self):
        status, headers, body = self.program.get(f"{self.f}/6/gone.txt")
        self.assertEqual(status, 404)
        self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
        self.assertEqual(body, "Không mở được file trên máy tính / Cannot open the file on the computer".encode())


class LargeDownloadTest(unittest.TestCase):
    def test_a_large_file_arrives_whole_and_a_range_from_its_middle(self):
        with tempfile.TemporaryDirectory() as share:
            path = Path(share) / "large.bin"
            content = os.urandom(9 * 1024 * 1024 + 123)
            path.write_bytes(content)
            with Program(path) as program:
                status, _, body = program.get(f"/{program.token}/f/1")
                self.assertEqual(status, 200)
                self.assertTrue(body == content)
                first = 3 * 1024 * 1024 - 5
                status, _, body = program.get(f"/{program.token}/f/1", headers={"Range": f"bytes={first}-"})
                self.assertEqual(status, 206)
                self.assertTrue(body == content[first:])

    def test_a_range_past_4_gib_of_a_sparse_5_gib_file(self):
        # Offsets past 32 bits, without 5 GiB on the disk: only the data at the end is written.
        with tempfile.TemporaryDirectory() as share:
            path = Path(share) / "huge.bin"
            size, tail = 5 * GiB, os.urandom(1000)
            with open(path, "wb") as huge:
                huge.truncate(size - len(tail))
                huge.seek(0, os.SEEK_END)
                huge.write(tail)
            self.assertLess(path.stat().st_blocks * 512, 100 * 1024 * 1024, "the file is sparse")
            with Program(path) as program:
                status, headers, body = program.get(f"/{program.token}/f/1", headers={"Range": f"bytes=-{len(tail) + 24}"})
                self.assertEqual((status, body), (206, bytes(24) + tail))
                self.assertEqual(headers["content-range"], f"bytes {size - 1024}-{size - 1}/{size}")
                self.assertEqual(headers["content-length"], "1024")
                status, headers, body = program.request("HEAD", f"/{program.token}/f/1")
                self.assertEqual((status, headers["content-length"], body), (200, str(size), b""))


if __name__ == "__main__":
    unittest.main()

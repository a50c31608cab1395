"""Uploads in chunks: order, repeats, holes, names, collisions and the error answers."""

import io
import json
import os
import shutil
import tempfile
import threading
import time
import unittest
import urllib.parse
import zipfile
import zlib
import hashlib
from pathlib import Path

from harness import WINDOWS, Program, refusal, unstored

DONE = b'{"done":true,"ok":true}'
NOT_DONE = b'{"done":false,"ok":true}'


class UploadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program = Program().start()

    @classmethod
    def tearDownClass(cls):
        cls.program.__exit__(None, None, None)

    def chunk_answer(self, upload_id, offset, total, body, name="file.bin"):
        """The answer to a chunk that the program takes."""
        status, _, answer = self.program.chunk(upload_id, offset, total, body, name)
        self.assertEqual(status, 200, answer)
        return answer

    def received(self, name):
        return (self.program.recv_dir / name).read_bytes()

    def test_chunks_out_of_order_and_in_parallel(self):
        content = os.urandom(3 * 1024 * 1024 + 777)
        size = 1024 * 1024
        offsets = list(range(0, len(content), size))[::-1]
        answers = {}

        def send(offset):
            piece = content[offset:offset + size]
            answers[offset] = self.chunk_answer("parallel1", offset, len(content), piece, "par.bin")

        threads = [threading.Thread(target=send, args=(o,)) for o in offsets]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(sorted(answers.values()), [NOT_DONE] * (len(offsets) - 1) + [DONE])
        self.assertTrue(self.received("par.bin") == content)
        self.assertFalse((self.program.recv_dir / ".parallel1.dropvanepart").exists())

    def test_part_file_present_during_and_gone_after(self):
        part = self.program.recv_dir / ".partfile.dropvanepart"
        self.assertEqual(self.chunk_answer("partfile", 5, 10, b"56789", "part.txt"), NOT_DONE)
        self.assertEqual(part.read_bytes(), b"\0\0\0\0\x0056789")
        self.assertEqual(self.chunk_answer("partfile", 0, 10, b"01234", "ignored.txt"), DONE)
        self.assertFalse(part.exists())
        self.assertEqual(self.received("part.txt"), b"0123456789")
        # Once done, a chunk changes nothing.
        self.assertEqual(self.chunk_answer("partfile", 0, 10, b"xxxxx"), DONE)
        self.assertEqual(self.received("part.txt"), b"0123456789")
        self.assertFalse(part.exists())

    def test_repeats_overlaps_and_short_chunks_never_finish_with_a_hole(self):
        content = bytes(range(100))
        steps = [  # (offset, length, done afterwards)
            (0, 10, False),
            (0, 10, False),   # a repeat is counted once
            (10, 40, False),
            (10, 50, False),  # same offset, longer: its new bytes count, no more
            (40, 30, False),  # overlaps what is there
            (80, 20, False),  # 70..80 still missing
            (80, 20, False),
            (70, 10, True),
        ]
        for offset, length, done in steps:
            answer = self.chunk_answer("holes", offset, 100, content[offset:offset + length], "holes.bin")
            self.assertEqual(answer, DONE if done else NOT_DONE, (offset, length))
        self.assertEqual(self.received("holes.bin"), content)

    def test_part_file_left_by_an_earlier_run(self):
        self.program.recv_dir.mkdir(parents=True, exist_ok=True)
        (self.program.recv_dir / ".stale1.dropvanepart").write_bytes(b"OLD BYTES FROM BEFORE, LONGER")
        # Its bytes are not counted, and it never makes the stored file longer than the total.
        self.assertEqual(self.chunk_answer("stale1", 5, 10, b"56789", "stale.txt"), NOT_DONE)
        self.assertEqual(self.chunk_answer("stale1", 0, 10, b"01234"), DONE)
        self.assertEqual(self.received("stale.txt"), b"0123456789")

    def test_zero_byte_upload(self):
        self.assertEqual(self.chunk_answer("zero", 0, 0, b"", "empty.txt"), DONE)
        self.assertEqual(self.received("empty.txt"), b"")

    def test_bad_params(self):
        queries = [
            "u=" + "a" * 41 + "&o=0&t=1", "u=ab-c&o=0&t=1", "u=ab_c&o=0&t=1", "u=&o=0&t=1", "o=0&t=1",
            "u=%C3%A9&o=0&t=1", "u=bad1&o=-1&t=1", "u=bad1&o=2&t=1", "u=bad1&o=0", "u=bad1&t=1",
            "u=bad1&o=+&t=1", "u=bad1&o=1.5&t=2", "u=bad1&o=%201&t=2", "u=bad1&o=0&t=18446744073709551616",
            "u=bad1&o=0&t=3",  # the body (5 bytes) would end past the total
            "u=bad1&o=0&t=5&c=", "u=bad1&o=0&t=5&c=x1", "u=bad1&o=0&t=5&c=-1", "u=bad1&o=0&t=5&c=4294967296",
        ]
        for query in queries:
            status, headers, body = self.program.upload_request(query, b"12345")
            self.assertEqual((status, body), (400, b"bad params"), query)
            self.assertEqual(headers["content-type"], "text/plain", query)
        self.assertFalse(list(self.program.recv_dir.glob(".bad1*")) if self.program.recv_dir.exists() else [])

        # A later chunk cannot reach past the first chunk's total, whatever its own "t" says.
        self.assertEqual(self.chunk_answer("total1", 0, 10, b"01234"), NOT_DONE)
        self.assertEqual(self.program.upload_request("u=total1&o=5&t=100", b"56789xxxxx")[0:3:2], (400, b"bad params"))
        self.assertEqual(self.program.upload_request("u=total1&o=11&t=100", b"")[0:3:2], (400, b"bad params"))

    def test_accepted_param_forms(self):
        # A "+" sign comes escaped: in a query a bare one means a space.
        self.assertEqual(self.chunk_answer("A" * 40, "%2B0", "%2B3", b"abc", "forty.txt"), DONE)
        self.assertEqual(self.chunk_answer("Sides1", 3, 3, b"", "sides.txt"), NOT_DONE)  # o equal to t
        self.assertEqual(self.chunk_answer("Sides1", "0003", 3, b""), NOT_DONE)
        self.assertEqual(self.chunk_answer("Sides1", 0, 3, b"xyz"), DONE)
        self.assertEqual(self.received("sides.txt"), b"xyz")

    def test_checksums(self):
        """A chunk whose bytes do not match its CRC-32 is answered 460 and not counted; sent
        again whole, it completes the file, which holds the bytes sent."""
        content = os.urandom(3 * 1024 * 1024 + 11)
        size = 1024 * 1024
        flipped = bytearray(content[size:2 * size])
        flipped[12345] ^= 0x10

        def send(offset, body, crc_of):
            query = f"u=crc1&o={offset}&t={len(content)}&c={zlib.crc32(crc_of)}"
            return self.program.upload_request(query, body, "crc.bin")

        def held():
            status, _, body = self.program.get(f"/{self.program.token}/api/upload?u=crc1")
            self.assertEqual(status, 200)
            return json.loads(body)["ranges"]

        cases = [  # (offset, body sent, bytes the page read, status, ranges held afterwards)
            (0, content[:size], content[:size], 200, [[0, size]]),
            (size, bytes(flipped), content[size:2 * size], 460, [[0, size]]),           # one bit flipped
            (size, content[size:size + 1000], content[size:2 * size], 460, [[0, size]]),  # cut short
            (2 * size, content[2 * size:], content[2 * size:], 200, [[0, size], [2 * size, len(content)]]),
            (size, bytes(len(flipped)), content[size:2 * size], 460, [[0, size], [2 * size, len(content)]]),  # zeros
        ]
        for offset, body, read, status, ranges in cases:
            answer_status, headers, answer = send(offset, body, read)
            self.assertEqual(answer_status, status, (offset, len(body), answer))
            if status == 460:
                self.assertIn("again", answer.decode())
                self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
            self.assertEqual(held(), ranges, (offset, len(body)))
        self.assertFalse((self.program.recv_dir / "crc.bin").exists())
        self.assertEqual(send(size, content[size:2 * size], content[size:2 * size])[0:3:2], (200, DONE))
        self.assertEqual(hashlib.sha256(self.received("crc.bin")).hexdigest(), hashlib.sha256(content).hexdigest())

    def test_only_post(self):
        for method in ("GET", "PUT", "DELETE"):
            status, headers, body = self.program.upload_request("u=abc&o=0&t=0", method=method)
            self.assertEqual((status, body, headers["content-type"]), (405, b"POST", "text/plain"), method)
        status, _, body = self.program.upload_request("u=abc&o=0&t=0", method="HEAD")
        self.assertEqual((status, body), (405, b""))

    def test_names(self):
        long_name = "n" * 196 + ".txt"
        cases = [
            (None, "file"),
            ("", "file"),
            ("%2E%20.%20.", "file"),
            ("DCIM%2FCamera%2Fshot.jpg", "shot.jpg"),
            ("C%3A%5CUsers%5Cme%5Cdoc.pdf", "doc.pdf"),
            ("a+b%20c.txt", "a+b c.txt"),
            ("%E1%BA%A2nh%20bi%E1%BB%83n.jpg", "Ảnh biển.jpg"),
            ("what%3F%20now%3A.txt", "what now.txt"),
            ("trailing.txt.%20.", "trailing.txt"),
            ("con.txt", "_con.txt"),
            # devices on Windows, renamed on every system so that a copy to a Windows disk keeps
            # the file; a name Explorer acts on, only on Windows
            ("COM5.txt", "_COM5.txt"),
            ("nul%20.txt", "_nul .txt"),
            ("CONIN$", "_CONIN$"),
            ("desktop.ini", "desktop.ini.txt" if WINDOWS else "desktop.ini"),
            (".profile", ".profile"),
            ("bad%FFbyte.txt", "bad\ufffdbyte.txt"),
            ("%41%2x%4", "A%2x%4"),
            (long_name, long_name[-150:]),
        ]
        for index, (header, stored) in enumerate(cases):
            self.assertEqual(self.chunk_answer(f"name{index}", 0, 1, b"x", header), DONE, header)
            self.assertEqual(self.received(stored), b"x", header)

    def test_received_file_keeps_the_phones_date_when_it_is_plausible(self):
        may_2024 = 1714550400123  # 2024-05-01 08:00:00.123 UTC
        day = 24 * 3600 * 1000
        now = int(time.time() * 1000)
        cases = [
            ("kept.jpg", f"&m={may_2024}", may_2024),
            ("first-day.jpg", "&m=315532800000", 315532800000),
            ("missing.jpg", "", None),
            ("zero.jpg", "&m=0", None),
            ("before-1980.jpg", "&m=315532799999", None),
            ("two-days-ahead.jpg", f"&m={now + 2 * day}", None),
            ("not-a-number.jpg", "&m=yesterday", None),
        ]
        for name, date, kept in cases:
            with self.subTest(name):
                before = time.time_ns()
                upload_id = "date" + name.replace(".", "").replace("-", "")[:30]
                status, _, answer = self.program.upload_request(f"u={upload_id}&o=0&t=4{date}", b"data", name)
                self.assertEqual((status, answer), (200, DONE))
                modified_ns = (self.program.recv_dir / name).stat().st_mtime_ns
                if kept is None:
                    # The arrival time, to the file system's precision (FAT keeps 2 s).
                    self.assertGreaterEqual(modified_ns, before - 2 * 10**9)
                    self.assertLessEqual(modified_ns, time.time_ns() + 2 * 10**9)
                else:
                    self.assertEqual(modified_ns, kept * 10**6)

    def test_names_colliding_in_the_receive_folder(self):
        self.program.recv_dir.mkdir(parents=True, exist_ok=True)
        (self.program.recv_dir / "photo.jpg").write_bytes(b"old")
        (self.program.recv_dir / "archive.tar.gz").write_bytes(b"old")
        expected = [("photo.jpg", "photo (1).jpg"), ("photo.jpg", "photo (2).jpg"),
                    ("archive.tar.gz", "archive.tar (1).gz")]
        for index, (name, stored) in enumerate(expected):
            self.assertEqual(self.chunk_answer(f"clash{index}", 0, 3, b"new", urllib.parse.quote(name)), DONE)
            self.assertEqual(self.received(stored), b"new")
        self.assertEqual(self.received("photo.jpg"), b"old")
        self.assertEqual(self.received("archive.tar.gz"), b"old")


class SentAgainTest(unittest.TestCase):
    """A batch sent again, as after a cut or a reload: what the computer holds complete is
    answered as there, in this run and the next, and nothing is stored twice."""

    MAY_2024 = 1714550400000

    def setUp(self):
        self.home = Path(tempfile.mkdtemp(prefix="dropvane-test-"))
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)

    def start(self):
        program = Program(home=self.home).start()
        self.addCleanup(program.__exit__, None, None, None)
        return program

    def there(self, program, files):
        body = json.dumps({"files": [{"m": m, "n": n, "s": len(data)} for n, data, m in files]}).encode()
        status, _, answer = program.request("POST", f"/{program.token}/api/there", body=body)
        self.assertEqual(status, 200, answer)
        return json.loads(answer)["there"]

    def send(self, program, upload_id, name, data, modified, offset=0, end=None):
        end = len(data) if end is None else end
        date = "" if modified is None else f"&m={modified}"
        status, _, answer = program.upload_request(f"u={upload_id}&o={offset}&t={len(data)}{date}",
                                                   data[offset:end], name)
        self.assertEqual(status, 200, answer)
        return answer

    def test_a_batch_cut_in_the_middle_and_sent_again_in_full(self):
        batch = [(f"IMG_{i:04}.JPG", os.urandom(1000 + i), self.MAY_2024 + i * 60000) for i in range(6)]
        program = self.start()
        for i, (name, data, modified) in enumerate(batch[:3]):
            self.send(program, f"first{i}", name, data, modified)
        # The cut: the fourth file half sent, the rest not begun.
        self.assertEqual(self.send(program, "first3", *batch[3], end=500), NOT_DONE)
        self.assertEqual(self.there(program, batch), [True, True, True, False, False, False])

        # Sent again in full, the files that are there among them: none is stored twice.
        for i, (name, data, modified) in enumerate(batch):
            self.assertEqual(self.send(program, f"again{i}", name, data, modified), DONE)
        stored = sorted(p.name for p in program.recv_dir.iterdir() if not p.name.startswith("."))
        self.assertEqual(stored, [name for name, _, _ in batch])
        for name, data, modified in batch:
            self.assertEqual((program.recv_dir / name).read_bytes(), data, name)
            self.assertEqual((program.recv_dir / name).stat().st_mtime_ns, modified * 10**6, name)

        # A different file of a taken name is stored beside it; its date alone tells it apart.
        other = ("IMG_0000.JPG", os.urandom(1000), self.MAY_2024 + 3600000)
        self.assertEqual(self.there(program, [other]), [False])
        self.send(program, "other", *other)
        self.assertEqual((program.recv_dir / "IMG_0000 (1).JPG").read_bytes(), other[1])
        undated = ("IMG_0001.JPG", batch[1][1], 0)
        self.assertEqual(self.there(program, [undated]), [False], "a file without a date is never taken for one held")
        program.stop()

        # The next run remembers them, the copy stored under a new name too; a file the user
        # removed, or changed, is sent again.
        program = self.start()
        (program.recv_dir / "IMG_0004.JPG").unlink()
        (program.recv_dir / "IMG_0005.JPG").write_bytes(os.urandom(900))
        os.utime(program.recv_dir / "IMG_0005.JPG", ns=(batch[5][2] * 10**6,) * 2)
        self.assertEqual(self.there(program, [*batch, other]), [True, True, True, True, False, False, True])
        self.assertEqual(self.send(program, "next0", *batch[0]), DONE)
        self.assertFalse((program.recv_dir / "IMG_0000 (2).JPG").exists())
        self.send(program, "next4", *batch[4])
        self.assertEqual((program.recv_dir / "IMG_0004.JPG").read_bytes(), batch[4][1])

    def test_malformed_questions(self):
        program = self.start()
        for body in [b"", b"[]", b"{\"files\":3}", b"not json"]:
            status, _, _ = program.request("POST", f"/{program.token}/api/there", body=body)
            self.assertEqual(status, 400, body)
        body = json.dumps({"files": [{"n": "a", "s": -1, "m": 1}, {"n": 5, "s": 1, "m": self.MAY_2024}, 7, {}]})
        status, _, answer = program.request("POST", f"/{program.token}/api/there", body=body.encode())
        self.assertEqual((status, json.loads(answer)), (200, {"there": [False, False, False, False]}))
        self.assertEqual(program.get(f"/{program.token}/api/there")[0], 405)


class DeepFoldersTest(unittest.TestCase):
    """Folders deeper than Windows' old limit of 260 characters a path: shared, listed,
    downloaded, archived, and received into."""

    def test_share_download_and_receive_past_260_characters(self):
        with tempfile.TemporaryDirectory() as top:
            home = Path(top, "d" * 100, "e" * 100, "f" * 100)
            shared = home / ("g" * 80)
            shared.mkdir(parents=True)
            (shared / "inner.txt").write_bytes(b"deep")
            (home / "alone.txt").write_bytes(b"file")
            with Program(shared, home / "alone.txt", home=str(home)) as program:
                self.assertGreater(len(str(program.recv_dir)), 300)
                status, _, body = program.get(f"/{program.token}/f/2")
                self.assertEqual((status, body), (200, b"file"))
                status, _, archive = program.get(f"/{program.token}/f/1")
                self.assertEqual(status, 200)
                with zipfile.ZipFile(io.BytesIO(archive)) as zipped:
                    self.assertEqual(zipped.read("g" * 80 + "/inner.txt"), b"deep")
                for upload_id in ("deep1", "deep2"):
                    status, _, answer = program.chunk(upload_id, 0, 3, b"abc", "a.txt")
                    self.assertEqual((status, answer), (200, DONE))
                self.assertEqual(sorted(os.listdir(program.recv_dir)), ["a (1).txt", "a.txt"])


class UploadWriteErrorTest(unittest.TestCase):
    """A write that fails is answered with its cause, the system's message and code as its detail."""

    def test_receive_folder_that_cannot_be_made(self):
        with tempfile.TemporaryDirectory() as home:
            (Path(home) / "profile").mkdir()
            (Path(home) / "profile" / "Downloads").write_text("a file where the folder should be")
            with Program(home=home) as program:
                status, headers, body = program.chunk("w1", 0, 3, b"abc", "a.txt")
                self.assertEqual(headers["content-type"], "application/json; charset=utf-8")
                self.assertEqual(refusal((status, body)), unstored("write_failed", "Not a directory (os error 20)", 267))
                self.assertEqual(program.uploads()["w1"]["fail"], "write_failed")

    def test_part_file_that_cannot_be_opened(self):
        with Program() as program:
            (program.recv_dir / ".w2.dropvanepart").mkdir(parents=True)
            status, _, body = program.chunk("w2", 0, 3, b"abc", "a.txt")
            self.assertEqual(refusal((status, body)), unstored("write_failed", "Is a directory (os error 21)", 5))


if __name__ == "__main__":
    unittest.main()

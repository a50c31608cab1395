"""Hostile uploads: names that try to leave the receive folder, links planted in it, many
clients on one upload, a full disk and a killed program. What lands stays in the receive folder
and nothing else is touched."""

import hashlib
import os
import random
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unicodedata
import unittest
import urllib.parse
from pathlib import Path

from harness import (WINE, Program, refusal, unstored, SteadyProgramCase, read_all, scaled_load, split_response, tree_snapshot,
                     wait_for)

DONE = b'{"done":true,"ok":true}'
MiB = 1024 * 1024


def upload(program, upload_id, offset, total, body, name):
    """One chunk, with the body sent while the answer is read, as a browser does: an answer
    that comes before the whole body has gone still arrives. Returns (status, body)."""
    with program.connect(timeout=30) as sock:
        sock.sendall(program.raw_chunk(upload_id, offset, total, name=name, length=len(body), close=True))

        def send_body():
            try:
                sock.sendall(body)
            except OSError:
                pass  # the program answered and closed before taking it all

        sender = threading.Thread(target=send_body)
        sender.start()
        raw = read_all(sock)
        sender.join()
    status, _, answer = split_response(raw)
    return status, answer


def run_together(work, count):
    """Runs `work(number)` on `count` threads that start at the same moment."""
    start_together = threading.Barrier(count)

    def run(number):
        start_together.wait()
        work(number)

    threads = [threading.Thread(target=run, args=(number,)) for number in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


class UploadAttacks(SteadyProgramCase):
    @classmethod
    def setUpClass(cls):
        cls.use_program(Program())
        cls.outside = cls.program.home / "outside"
        cls.outside.mkdir()
        for name in ("victim.txt", "victim2.txt"):
            (cls.outside / name).write_bytes(b"not to be touched")

    def stored(self, upload_id, name, body):
        """Uploads `body` in one chunk and returns the names that appeared in the receive folder."""
        before = set(os.listdir(self.program.recv_dir))
        self.assertEqual(upload(self.program, upload_id, 0, len(body), body, name), (200, DONE), name[:80])
        return set(os.listdir(self.program.recv_dir)) - before

    def test_names_that_try_to_leave_the_receive_folder(self):
        cases = [  # X-Name as sent, the name stored
            ("..", "file"),
            ("..%2F..%2Foutside%2Fvictim.txt", "victim.txt"),
            ("%2F", "file"),
            ("%2Fetc%2Fpasswd", "passwd"),
            ("%5C", "file"),
            ("..%5C..%5Cwin.ini", "win.ini"),
            ("a%00b.txt", "ab.txt"),
            ("%00", "file"),
            ("%2E%2E%2F%00", "file"),
            ("%zz%4", "%zz%4"),
            ("%", "%"),
            ("%C3%28.txt", "\ufffd(.txt"),
            ("x" * 10_000, "x" * 150),
        ]
        if not WINE:  # Wine stores names on a Linux file system, whose limit is not Windows' own
            # 150 characters are kept, then cut from the start to fit a file name's 255 bytes.
            cases.append(("x" * 9_850 + "%E1%BA%A3" * 146 + ".txt", "\u1ea3" * 83 + ".txt"))
        for index, (name, stored) in enumerate(cases):
            with self.subTest(name[:40]):
                body = b"case %d" % index
                self.assertEqual(self.stored(f"escape{index}", name, body), {stored})
                path = self.program.recv_dir / stored
                self.assertFalse(path.is_symlink())
                self.assertEqual(path.read_bytes(), body)
                path.unlink()  # several cases store "file"
                self.assert_steady()

    def test_upload_ids_that_look_like_paths(self):
        for upload_id in ("..", "..%2Fx", "a%2Fb", "a%00b", "%2E%2E", "a%5Cb"):
            with self.subTest(upload_id):
                before = set(os.listdir(self.program.recv_dir))
                self.assertEqual(upload(self.program, upload_id, 0, 1, b"x", "id.txt"), (400, b"bad params"))
                self.assertEqual(set(os.listdir(self.program.recv_dir)), before)

    def test_names_differing_only_in_normalisation_are_two_files(self):
        composed, decomposed = "caf\u00e9.txt", "cafe\u0301.txt"
        self.assertEqual(unicodedata.normalize("NFC", decomposed), composed)
        cases = [(composed, composed), (decomposed, decomposed), (composed, "caf\u00e9 (1).txt")]
        for index, (name, stored) in enumerate(cases):
            body = b"form %d" % index
            self.assertEqual(self.stored(f"form{index}", urllib.parse.quote(name), body), {stored})
            self.assertEqual((self.program.recv_dir / stored).read_bytes(), body)

    @unittest.skipIf(WINE, "Wine makes no symbolic links of its own and shows Linux ones as what they lead to")
    def test_symbolic_links_planted_in_the_receive_folder_are_never_followed(self):
        recv = self.program.recv_dir
        (recv / "photo.jpg").write_bytes(b"mine")
        os.symlink(self.outside / "victim.txt", recv / "photo (1).jpg")
        os.symlink(self.outside / "absent.txt", recv / "photo (2).jpg")  # leads nowhere
        self.assertEqual(self.stored("link1", "photo.jpg", b"sent"), {"photo (3).jpg"})
        self.assertEqual((recv / "photo (3).jpg").read_bytes(), b"sent")
        self.assertEqual(os.readlink(recv / "photo (1).jpg"), str(self.outside / "victim.txt"))
        self.assertEqual(os.readlink(recv / "photo (2).jpg"), str(self.outside / "absent.txt"))

        # A link where an upload's part file goes is refused, not written through.
        os.symlink(self.outside / "victim2.txt", recv / ".link2.dropvanepart")
        self.assertEqual(refusal(upload(self.program, "link2", 0, 4, b"sent", "linked.txt")),
                         (500, "write_failed", "Too many levels of symbolic links (os error 40)"))
        self.assertFalse(self.program.uploads()["link2"]["done"])
        self.assertEqual((self.outside / "victim.txt").read_bytes(), b"not to be touched")
        self.assertEqual((self.outside / "victim2.txt").read_bytes(), b"not to be touched")
        self.assertFalse((self.outside / "absent.txt").exists())

    def test_eight_clients_send_one_upload_with_repeated_and_overlapping_chunks(self):
        content = random.Random(8).randbytes(4 * MiB + 321)
        total = len(content)

        def chunks(client):
            # Four ways of cutting the file, at different sizes and starts, so that chunks
            # overlap; clients 4 to 7 repeat the chunks of 0 to 3, in another order.
            size = (256 + 128 * (client % 4)) * 1024
            starts = [0] + list(range((client % 4) * 100_000 or size, total, size))
            pieces = list(zip(starts, starts[1:] + [total]))
            random.Random(client).shuffle(pieces)
            return pieces

        answers = []

        def client(number):
            for first, end in chunks(number):
                answers.append(self.program.chunk("same8", first, total, content[first:end], "same.bin")[::2])

        run_together(client, 8)
        self.assertEqual({status for status, _ in answers}, {200})
        self.assertIn(DONE, {answer for _, answer in answers})
        self.assertEqual([name for name in os.listdir(self.program.recv_dir) if "same" in name], ["same.bin"])
        stored = (self.program.recv_dir / "same.bin").read_bytes()
        self.assertEqual(hashlib.sha256(stored).hexdigest(), hashlib.sha256(content).hexdigest())
        entry = self.program.uploads()["same8"]
        self.assertEqual((entry["got"], entry["done"]), (total, True))

    def test_chunks_still_arriving_when_the_upload_completes(self):
        # Seven clients send the first byte again and again, as phones that retry do, while
        # the eighth sends the rest. A repeat let in just before the upload completes opens
        # the part file after it has been moved; what it makes must not stay behind. The
        # moment is narrow, so it is tried many times.
        rest = b"B" * (64 * 1024)
        for attempt in range(scaled_load(200)):
            upload_id = f"late{attempt}"
            done = threading.Event()

            def client(number):
                if number == 0:
                    self.program.chunk(upload_id, 1, 1 + len(rest), rest, f"{upload_id}.bin")
                    done.set()
                while not done.is_set():
                    self.program.chunk(upload_id, 0, 1 + len(rest), b"A", f"{upload_id}.bin")

            run_together(client, 8)
            self.assertFalse((self.program.recv_dir / f".{upload_id}.dropvanepart").exists(), f"attempt {attempt}")
            self.assertEqual((self.program.recv_dir / f"{upload_id}.bin").read_bytes(), b"A" + rest)


class UploadToAFullDisk(SteadyProgramCase):
    """The receive folder on an 8 MiB file system of its own."""

    @classmethod
    def setUpClass(cls):
        home = Path(tempfile.mkdtemp(prefix="dropvane-test-"))
        cls.addClassCleanup(shutil.rmtree, home, ignore_errors=True)
        downloads = home / "profile" / "Downloads"
        downloads.mkdir(parents=True)
        try:
            mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", str(downloads)],
                                   capture_output=True, text=True)
        except OSError as error:
            raise unittest.SkipTest(f"cannot mount a small file system here: {error}")
        if mount.returncode != 0:
            raise unittest.SkipTest(f"cannot mount a small file system here (it takes root): {mount.stderr.strip()}")
        cls.addClassCleanup(subprocess.run, ["umount", "--lazy", str(downloads)], check=False)
        cls.use_program(Program(home=home))

    def test_room_is_taken_as_bytes_come_and_the_floor_stays_free(self):
        no_space = unstored("disk_full", "No space left on device (os error 28)", 112)
        not_done = (200, b'{"done":false,"ok":true}')
        free_now = lambda: shutil.disk_usage(self.program.recv_dir).free
        kept = os.urandom(MiB)
        self.assertEqual(upload(self.program, "kept1", 0, len(kept), kept, "kept.bin"), (200, DONE))
        # A file that cannot fit is refused at its first chunk.
        big = b"\x01" * (12 * MiB)
        self.assertEqual(refusal(upload(self.program, "full1", 0, len(big), big, "big.bin")), no_space)
        # Shown on the desktop page, with the disk's free bytes and nothing held.
        shown = self.program.uploads()["full1"]
        self.assertEqual((shown["fail"], shown["got"], shown["done"]), ("disk_full", 0, False))
        self.assertLess(abs(shown["free"] - free_now()), 2 * MiB)
        # What uploads leave free: a twentieth of this small disk.
        stats = os.statvfs(self.program.recv_dir)
        floor = stats.f_blocks * stats.f_frsize // 20
        # One byte announcing a file into the floor is refused; one announcing a file just
        # above it begins, and takes the room of its one byte, not of the file.
        free = free_now()
        self.assertEqual(refusal(upload(self.program, "greedy1", 0, free - floor // 2, b"x", "greedy.bin")), no_space)
        self.assertEqual(upload(self.program, "greedy2", 0, free - floor - 64 * 1024, b"x", "greedy.bin"), not_done)
        self.assertGreaterEqual(free_now(), free - 64 * 1024)
        if WINE:  # Wine takes no room ahead for a file on a Linux file system
            return
        # Two files that fit one at a time but not together both begin; the chunk that would
        # eat into the floor is refused, and the floor stays free.
        size = (free_now() - floor) * 3 // 5
        for upload_id in ("full2", "full3"):
            self.assertEqual(upload(self.program, upload_id, 0, size, b"\x02", f"{upload_id}.bin"), not_done)
        rest = b"\x02" * (size - 1)
        self.assertEqual(upload(self.program, "full2", 1, size, rest, "full2.bin"), (200, DONE))
        self.assertEqual(refusal(upload(self.program, "full3", 1, size, rest, "full3.bin")), no_space)
        self.assertGreaterEqual(free_now(), floor)
        self.assertEqual(set(os.listdir(self.program.recv_dir)),
                         {"kept.bin", "full2.bin", ".greedy2.dropvanepart", ".full3.dropvanepart"})
        self.assertTrue((self.program.recv_dir / "kept.bin").read_bytes() == kept)
        self.assertTrue((self.program.recv_dir / "full2.bin").read_bytes() == b"\x02" * size)


class PartFilesOfEarlierRuns(unittest.TestCase):
    def test_old_ones_are_removed_at_the_start(self):
        with tempfile.TemporaryDirectory() as home:
            program = Program(home=home)
            program.recv_dir.mkdir(parents=True)
            two_hours_ago = time.time() - 2 * 3600
            planted = {".old1.dropvanepart": True, ".fresh1.dropvanepart": False, "old.bin": False}
            for name, old in planted.items():
                (program.recv_dir / name).write_bytes(b"\x03" * MiB)
                if old:
                    os.utime(program.recv_dir / name, (two_hours_ago, two_hours_ago))
            os.utime(program.recv_dir / "old.bin", (two_hours_ago, two_hours_ago))
            with program:
                self.assertTrue(wait_for(lambda: not (program.recv_dir / ".old1.dropvanepart").exists(), timeout=30))
                self.assertEqual(set(os.listdir(program.recv_dir)), {".fresh1.dropvanepart", "old.bin"})


class KilledDuringAnUpload(unittest.TestCase):
    def test_only_the_part_file_remains(self):
        content = os.urandom(16 * MiB)
        with tempfile.TemporaryDirectory() as home:
            program = Program(home=home)
            with program:
                program.recv_dir.mkdir(parents=True)
                outside_before = tree_snapshot(home, leave_out=program.recv_dir)
                part = program.recv_dir / ".killed1.dropvanepart"
                with program.connect() as sock:
                    sock.sendall(program.raw_chunk("killed1", 0, len(content), content[:4 * MiB], "killed.bin",
                                                   length=len(content)))
                    self.assertTrue(wait_for(
                        lambda: part.exists() and part.read_bytes()[:2 * MiB] == content[:2 * MiB], timeout=10))
                    code = program.stop(signal.SIGKILL)
                    if not WINE:  # under Wine the code is the launcher's
                        self.assertEqual(code, -signal.SIGKILL)
                self.assertEqual(os.listdir(program.recv_dir), [part.name])
                # The part file took the room of the whole file at the first chunk; past the
                # bytes that came, it holds nothing but zeros.
                written = part.read_bytes()
                self.assertEqual(len(written), len(content))
                self.assertTrue(all(got in (0, sent) for got, sent in zip(written[2 * MiB:4 * MiB], content[2 * MiB:])))
                self.assertEqual(written[4 * MiB:].count(0), len(written) - 4 * MiB)
                self.assertEqual(tree_snapshot(home, leave_out=program.recv_dir), outside_before)

            # Started again, the program takes the chunk anew over what is there.
            with Program(home=home) as again:
                status, _, answer = again.chunk("killed1", 0, len(content), content, "killed.bin")
                self.assertEqual((status, answer), (200, DONE))
                self.assertEqual(os.listdir(again.recv_dir), ["killed.bin"])
                self.assertTrue((again.recv_dir / "killed.bin").read_bytes() == content)


if __name__ == "__main__":
    unittest.main()

"""Several shared items as one archive, and a look inside a shared folder: listings, a file or
a sub-folder taken from inside it, and names that try to leave it."""

import hashlib
import io
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import urllib.parse
import zipfile
import zlib
from pathlib import Path

from harness import WINE, Program

READER = Path(__file__).resolve().parent.parent / "readers" / "ArchiveReader.java"
CHOSEN_REMOVED = "Một mục đã chọn đã bị gỡ khỏi danh sách, hãy chọn lại / " \
                 "An item you chose was removed from the list, choose again"


def run(*args, cwd=None):
    return subprocess.run(args, capture_output=True, text=True, cwd=cwd, env={**os.environ, "LC_ALL": "C.UTF-8"})


def listing(archive_path):
    """What a correct reader finds, as "name" for a folder and "name<TAB>size<TAB>crc" for a file."""
    lines = []
    with zipfile.ZipFile(archive_path) as archive:
        for info in archive.infolist():
            data = b"" if info.is_dir() else archive.read(info)
            lines.append(info.filename if info.is_dir() else f"{info.filename}\t{len(data)}\t{zlib.crc32(data):x}")
    return "\n".join(lines) + "\n"


class SeveralItemsTest(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        root = self.folder
        (root / "one").mkdir()
        (root / "two").mkdir()
        self.files = [root / "one" / "ảnh.jpg", root / "one" / "notes.txt", root / "two" / "notes.txt"]
        self.files[0].write_bytes(os.urandom(700_000))
        self.files[1].write_bytes(b"first notes")
        self.files[2].write_bytes(b"second notes, same name")
        trip = root / "Chuyến đi 📷"
        (trip / "ngày 1").mkdir(parents=True)
        (trip / "empty").mkdir()
        (trip / "ngày 1" / "a.bin").write_bytes(os.urandom(2_000_000))
        (trip / "b.txt").write_bytes(b"b")
        self.trip = trip
        # Times of their own, odd seconds too, as each reader must give them back.
        self.times = {"ảnh.jpg": 1623751873, "notes.txt": 946684799, "notes (2).txt": 1767489607,
                      "Chuyến đi 📷/ngày 1/a.bin": 1500000001, "Chuyến đi 📷/b.txt": 1700000000}
        for path, seconds in zip(self.files, [1623751873, 946684799, 1767489607]):
            os.utime(path, (seconds, seconds))
        os.utime(trip / "ngày 1" / "a.bin", (1500000001, 1500000001))
        os.utime(trip / "b.txt", (1700000000, 1700000000))

    def test_three_files_and_a_folder_as_one_resumable_archive_every_reader_reads(self):
        with Program(*self.files, self.trip) as p:
            ids = [item["id"] for item in json.loads(p.get(f"/{p.token}/api/list")[2])["items"]]
            self.assertEqual(len(ids), 4)
            # Any order and repeats name the same archive.
            address = f"/{p.token}/sel/{ids[3]}-{ids[0]}-{ids[2]}-{ids[1]}-{ids[0]}/x.zip"
            status, headers, body = p.get(address)
            self.assertEqual(status, 200)
            self.assertEqual(headers["content-type"], "application/zip")
            self.assertEqual(int(headers["content-length"]), len(body))
            self.assertNotIn("transfer-encoding", headers)
            self.assertIn("filename*=UTF-8''TestPC%20%284%29.zip", headers["content-disposition"])
            for field in ("etag", "last-modified", "accept-ranges"):
                self.assertIn(field, headers)
            again = p.get(f"/{p.token}/sel/{'-'.join(map(str, ids))}")
            self.assertEqual((again[1]["etag"], again[2]), (headers["etag"], body))

            archive = self.folder / "all.zip"
            archive.write_bytes(body)
            with zipfile.ZipFile(archive) as zipped:
                self.assertIsNone(zipped.testzip())
                self.assertEqual(zipped.namelist(), [
                    "ảnh.jpg", "notes.txt", "notes (2).txt", "Chuyến đi 📷/", "Chuyến đi 📷/b.txt",
                    "Chuyến đi 📷/empty/", "Chuyến đi 📷/ngày 1/", "Chuyến đi 📷/ngày 1/a.bin"])
                self.assertEqual(zipped.read("notes (2).txt"), self.files[2].read_bytes())
                self.assertEqual(zipped.read("Chuyến đi 📷/ngày 1/a.bin"), (self.trip / "ngày 1" / "a.bin").read_bytes())
            expected = listing(archive)

            readers = {
                "unzip": (["unzip", "-t", str(archive)], None),
                "7z": (["7z", "t", str(archive)], None),
                "bsdtar": (["bsdtar", "-tf", str(archive)], None),
                "java": (["java", str(READER), str(archive)], expected),
            }
            for name, (args, output) in readers.items():
                with self.subTest(reader=name):
                    if not shutil.which(args[0]):
                        self.skipTest(f"{args[0]} is not installed")
                    result = run(*args)
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    if output is not None:
                        self.assertEqual(result.stdout, output)

            extractors = {
                "unzip": lambda out: ["unzip", "-q", str(archive), "-d", str(out)],
                "7z": lambda out: ["7z", "x", "-bd", f"-o{out}", str(archive)],
                "bsdtar": lambda out: ["bsdtar", "-xf", str(archive), "-C", str(out)],
            }
            for name, args in extractors.items():
                with self.subTest(extractor=name):
                    if not shutil.which(name):
                        self.skipTest(f"{name} is not installed")
                    out = self.folder / f"out-{name}"
                    out.mkdir()
                    result = run(*args(out))
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    seen = {entry: int((out / entry).stat().st_mtime) for entry in self.times}
                    self.assertEqual(seen, self.times)

            if shutil.which("curl"):
                partial = self.folder / "partial.zip"
                partial.write_bytes(body[:1_234_567])
                url = f"http://127.0.0.1:{p.port}/{p.token}/sel/{'-'.join(map(str, ids))}/x.zip"
                result = run("curl", "-sS", "-f", "-C", "-", "-o", str(partial), url)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(hashlib.sha256(partial.read_bytes()).digest(), hashlib.sha256(body).digest())

    def test_a_choice_naming_an_item_no_longer_shared_is_refused(self):
        with Program(*self.files) as p:
            ids = [item["id"] for item in json.loads(p.get(f"/{p.token}/api/list")[2])["items"]]
            address = f"/{p.token}/sel/{ids[0]}-{ids[1]}/x.zip"
            self.assertEqual(p.get(address)[0], 200)
            status, _, _ = p.control(f"remove?id={ids[1]}")
            self.assertEqual(status, 200)
            status, headers, body = p.get(address)
            self.assertEqual((status, body.decode()), (404, CHOSEN_REMOVED))
            for bad in ["0", "1-x", "-", "1--2", "4294967296", "+", "-".join(["1"] * 1001)]:
                with self.subTest(ids=bad):
                    self.assertEqual(p.get(f"/{p.token}/sel/{bad}/x.zip")[:3:2], (400, b"bad params"))


class InsideAFolderTest(unittest.TestCase):
    def setUp(self):
        self.folder = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        shared = self.folder / "shared"
        (shared / "sub" / "deeper").mkdir(parents=True)
        (shared / "Ảnh").mkdir()
        (shared / "sub" / "photo.jpg").write_bytes(os.urandom(100_000))
        (shared / "sub" / "deeper" / "d.txt").write_bytes(b"deep")
        (shared / "top.txt").write_bytes(b"top")
        (self.folder / "outside").mkdir()
        (self.folder / "outside" / "secret.txt").write_bytes(b"SECRET")
        if not WINE:
            os.symlink(self.folder / "outside", shared / "out")
            os.symlink(self.folder / "outside" / "secret.txt", shared / "secret-link.txt")
        self.shared = shared

    def test_listing_a_file_with_ranges_and_a_sub_folder_archive(self):
        with Program(self.shared) as p:
            status, _, body = p.get(f"/{p.token}/api/dir/1")
            self.assertEqual(status, 200)
            listed = json.loads(body)
            names = [(e["dir"], e["name"], e["size"]) for e in listed["entries"]]
            expected = [(True, "sub", 0), (True, "Ảnh", 0), (False, "top.txt", 3)]
            if not WINE:  # the link to a folder is left out, the link to a file is a file
                expected.insert(2, (False, "secret-link.txt", 6))
            self.assertEqual(names, expected)
            self.assertEqual((listed["path"], listed["next"], listed["cut"]), ([], None, False))

            status, _, body = p.get(f"/{p.token}/api/dir/1/sub")
            self.assertEqual([e["name"] for e in json.loads(body)["entries"]], ["deeper", "photo.jpg"])
            self.assertEqual(json.loads(body)["path"], ["sub"])

            photo = (self.shared / "sub" / "photo.jpg").read_bytes()
            status, headers, body = p.get(f"/{p.token}/in/1/sub/photo.jpg", headers={"Range": "bytes=1000-1999"})
            self.assertEqual((status, headers["content-range"], body), (206, "bytes 1000-1999/100000", photo[1000:2000]))
            self.assertEqual(p.get(f"/{p.token}/in/1/sub/photo.jpg")[2], photo)

            status, headers, body = p.get(f"/{p.token}/in/1/sub")
            self.assertEqual(status, 200)
            self.assertEqual(int(headers["content-length"]), len(body))
            self.assertIn("filename=\"sub.zip\"", headers["content-disposition"])
            with zipfile.ZipFile(io.BytesIO(body)) as zipped:
                self.assertEqual(zipped.namelist(), ["sub/", "sub/deeper/", "sub/deeper/d.txt", "sub/photo.jpg"])
                self.assertEqual(zipped.read("sub/photo.jpg"), photo)
            status, headers, body = p.get(f"/{p.token}/in/1/sub", headers={"Range": "bytes=100-"})
            self.assertEqual(status, 206)

    def test_names_that_try_to_leave_the_folder_are_refused(self):
        bad_path, gone = (400, b"bad path"), 404
        cases = [
            ("..", bad_path), ("%2E%2E", bad_path), ("sub/..", bad_path), ("sub/%2E%2E/..", bad_path),
            (".", bad_path), ("sub%2F..%2F..%2Foutside", bad_path), ("%2Fetc%2Fpasswd", bad_path),
            ("sub%5C..%5C..", bad_path), ("C:", bad_path), ("C%3A%5CWindows", bad_path), ("CON", bad_path),
            ("nul.txt", bad_path), ("sub/COM1", bad_path), ("a%00b", bad_path), ("%FF", gone),
            ("top.txt::%24DATA", bad_path), ("missing", gone), ("top.txt/x", gone),
        ]
        if not WINE:
            cases += [("out", gone), ("out/secret.txt", gone)]
        with Program(self.shared) as p:
            for path, expected in cases:
                for route in ("api/dir", "in"):
                    with self.subTest(route=route, path=path):
                        status, _, body = p.get(f"/{p.token}/{route}/1/{path}")
                        self.assertNotIn(b"SECRET", body)
                        if isinstance(expected, tuple):
                            self.assertEqual((status, body), expected)
                        else:
                            self.assertEqual(status, expected, body)
            # A file item has no inside; the id of nothing shared is the removed text.
            self.assertEqual(p.get(f"/{p.token}/api/dir/7")[0], 404)

    def test_a_long_listing_comes_in_pages(self):
        many = self.folder / "many"
        many.mkdir()
        for n in range(1203):
            (many / f"f{n:05}.txt").write_bytes(b"x" * (n % 7))
        with Program(many) as p:
            seen, start = [], 0
            while start is not None:
                page = json.loads(p.get(f"/{p.token}/api/dir/1?from={start}")[2])
                self.assertLessEqual(len(page["entries"]), 500)
                self.assertEqual(page["total"], 1203)
                seen += [(e["name"], e["size"]) for e in page["entries"]]
                start = page["next"]
            self.assertEqual(seen, [(f"f{n:05}.txt", n % 7) for n in range(1203)])


if __name__ == "__main__":
    unittest.main()

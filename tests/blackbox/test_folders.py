"""Shared folders: their counted size, and their download as a ZIP archive built while it is sent."""

import hashlib
import http.client
import io
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import zipfile
import zlib
from pathlib import Path

from harness import Program, split_response, wait_for


def make_tree(root):
    """A small folder with a subfolder, an empty folder and a 0-byte file; returns its byte count."""
    (root / "sub").mkdir(parents=True)
    (root / "empty").mkdir()
    (root / "a.txt").write_bytes(b"alpha")
    (root / "sub" / "b.bin").write_bytes(os.urandom(300_000))
    (root / "zero").write_bytes(b"")
    return 5 + 300_000


def idle_thread_count(p):
    """The fewest threads seen over half a second, so that a connection thread still closing is not counted."""
    counts = []
    for _ in range(20):
        counts.append(p.thread_count())
        time.sleep(0.025)
    return min(counts)


class FolderSizeTest(unittest.TestCase):
    def test_size_is_stored_once_counted(self):
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            total = make_tree(root / "full")
            (root / "nothing").mkdir()
            with Program(root / "full", root / "nothing") as p:
                self.assertTrue(wait_for(lambda: p.state()["items"][0]["size"] == total),
                                p.state()["items"])
                # An empty folder counts 0, which the pages show as not counted yet.
                self.assertEqual(p.state()["items"][1]["size"], 0)
                self.assertEqual([(i["dir"], i["name"]) for i in p.state()["items"]],
                                 [(True, "full"), (True, "nothing")])


class FolderDownloadTest(unittest.TestCase):
    def download(self, p, item_id, name):
        status, headers, body = p.get(f"/{p.token}/f/{item_id}/{name}")
        self.assertEqual(status, 200)
        return headers, body

    def test_vietnamese_and_emoji_names_round_trip(self):
        """Names outside any ANSI code page, from the command line to the phone and back."""
        folder_name, file_name = "Ảnh 📷", "Tiếng Việt 📷.txt"
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder) / folder_name
            root.mkdir()
            content = "xin chào 👋".encode()
            (root / file_name).write_bytes(content)
            with Program(root / file_name, root) as p:
                items = json.loads(p.get(f"/{p.token}/api/list")[2])["items"]
                self.assertEqual([i["name"] for i in items], [file_name, folder_name + ".zip"])
                headers, body = self.download(p, 1, urllib.parse.quote(file_name))
                self.assertEqual(body, content)
                self.assertIn("filename*=UTF-8''" + urllib.parse.quote(file_name), headers["content-disposition"])
                _, archive = self.download(p, 2, "x")
                with zipfile.ZipFile(io.BytesIO(archive)) as zipped:
                    self.assertEqual(zipped.read(f"{folder_name}/{file_name}"), content)
                status, _, answer = p.chunk("back1", 0, len(content), content, urllib.parse.quote(file_name))
                self.assertEqual((status, answer), (200, b'{"done":true,"ok":true}'))
                self.assertEqual((p.recv_dir / file_name).read_bytes(), content)

    def test_archive_of_a_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder) / "Tài liệu"
            total = make_tree(root)
            (Path(folder) / "e").mkdir()
            with Program(root, Path(folder) / "e") as p:
                headers, first = self.download(p, 1, "x")
                self.assertEqual(headers["content-type"], "application/zip")
                self.assertNotIn("transfer-encoding", headers)
                self.assertEqual(headers["content-length"], str(len(first)))
                self.assertEqual(headers["accept-ranges"], "bytes")
                self.assertIn("filename*=UTF-8''T%C3%A0i%20li%E1%BB%87u.zip", headers["content-disposition"])
                with zipfile.ZipFile(io.BytesIO(first)) as archive:
                    self.assertIsNone(archive.testzip())
                    self.assertEqual(archive.namelist(), ["Tài liệu/", "Tài liệu/a.txt", "Tài liệu/empty/",
                                                          "Tài liệu/sub/", "Tài liệu/sub/b.bin", "Tài liệu/zero"])
                    self.assertEqual(archive.read("Tài liệu/sub/b.bin"), (root / "sub" / "b.bin").read_bytes())
                _, second = self.download(p, 1, "x")
                self.assertEqual(hashlib.sha256(first).digest(), hashlib.sha256(second).digest())

                status, old_headers, old_body = split_response(
                    p.raw(f"GET /{p.token}/f/1/x HTTP/1.0\r\nHost: x\r\n\r\n".encode(), half_close=False))
                self.assertEqual(status, 200)
                self.assertNotIn("transfer-encoding", old_headers)
                self.assertEqual(old_headers["content-length"], str(len(first)))
                self.assertEqual(old_body, first)

                self.assertTrue(wait_for(lambda: json.loads(p.get(f"/{p.token}/api/list")[2])["items"][0]["size"]
                                           == total))

                _, empty = self.download(p, 2, "e")
                self.assertEqual(len(empty), 268)
                self.assertEqual(zipfile.ZipFile(io.BytesIO(empty)).namelist(), ["e/"])

    def test_removed_item_keeps_streaming_and_a_stopped_download_ends_its_producer(self):
        with tempfile.TemporaryDirectory() as folder:
            root, huge = Path(folder) / "big", Path(folder) / "huge"
            root.mkdir()
            huge.mkdir()
            with open(root / "sparse.bin", "wb") as f:
                f.truncate(200 * 1024 * 1024)
            with open(huge / "sparse.bin", "wb") as f:
                f.truncate(256 * 1024 ** 3)  # far more than a producer left running could write meanwhile
            with Program(root, huge) as p:
                # Once both sizes are in, the counting threads have ended.
                self.assertTrue(wait_for(lambda: all(i["size"] > 0 for i in p.state()["items"])))
                threads_before = idle_thread_count(p)

                # A download the phone abandons after a few MiB.
                conn = http.client.HTTPConnection("127.0.0.1", p.port, timeout=30)
                conn.request("GET", f"/{p.token}/f/2")
                response = conn.getresponse()
                self.assertEqual(len(response.read(4 * 1024 * 1024)), 4 * 1024 * 1024)
                self.assertGreaterEqual(p.thread_count(), threads_before + 2)  # request and producer
                response.close()
                conn.close()
                self.assertTrue(wait_for(lambda: p.thread_count() == threads_before),
                                f"{p.thread_count()} threads, {threads_before} before")

                # A download whose item leaves the list halfway goes on to its end.
                conn = http.client.HTTPConnection("127.0.0.1", p.port, timeout=30)
                conn.request("GET", f"/{p.token}/f/1")
                response = conn.getresponse()
                start = response.read(1024 * 1024)
                status, _, _ = p.control("remove?id=1")
                self.assertEqual(status, 200)
                archive = start + response.read()
                response.close()
                conn.close()
                with zipfile.ZipFile(io.BytesIO(archive)) as zipped:
                    self.assertEqual(zipped.getinfo("big/sparse.bin").file_size, 200 * 1024 * 1024)
                    self.assertIsNone(zipped.testzip())
                status, _, _ = p.get(f"/{p.token}/f/1")
                self.assertEqual(status, 404)

    def test_every_unzip_tool_reads_the_archive(self):
        """The ZIP64 archive as the phone receives it, read by every reader this machine has."""
        with tempfile.TemporaryDirectory() as folder:
            work = Path(folder)
            files = make_trip(work / "Chuyến đi", 3 * 1024 * 1024 + 7)
            with Program(work / "Chuyến đi") as p:
                _, body = self.download(p, 1, "x")
            (work / "archive.zip").write_bytes(body)
            assert_readers_accept(self, work, "archive.zip", files)

    def test_curl_wget_and_aria2_resume_and_split_the_download(self):
        """Downloads cut off and resumed with each tool's own resume, and one in eight parallel ranges."""
        with tempfile.TemporaryDirectory() as folder:
            work = Path(folder)
            files = make_trip(work / "Chuyến đi", 12 * 1024 * 1024 + 7)
            with Program(work / "Chuyến đi") as p:
                url = f"http://127.0.0.1:{p.port}/{p.token}/f/1/trip.zip"
                _, whole = self.download(p, 1, "trip.zip")
                big_data = whole.index(b"Chuy\xe1\xba\xbfn \xc4\x91i/big.bin") + 40
                resumes = {
                    "curl": (big_data + 5_000_000, ["curl", "-sSf", "-D", "/dev/stderr", "-C", "-", "-o", "curl.zip",
                                                    url]),
                    "wget": (len(whole) - 300, ["wget", "-S", "-c", "-O", "wget.zip", url]),
                }
                for tool, (cut, argv) in resumes.items():
                    with self.subTest(tool):
                        (work / f"{tool}.zip").write_bytes(whole[:cut])
                        run = subprocess.run(argv, cwd=work, capture_output=True, text=True, timeout=120)
                        self.assertEqual(run.returncode, 0, run.stderr)
                        self.assertIn("206 Partial Content", run.stderr)
                        self.assertTrue((work / f"{tool}.zip").read_bytes() == whole)
                        assert_readers_accept(self, work, f"{tool}.zip", files)
                with self.subTest("aria2c -x8"):
                    subprocess.run(["aria2c", "-q", "-x8", "-s8", "-k1M", "--min-split-size=1M", "--log=aria2.log",
                                    "--log-level=info", "-d", str(work), "-o", "aria2.zip", url],
                                   cwd=work, check=True, timeout=120)
                    ranges = {line.split("Range: ")[1] for line in (work / "aria2.log").read_text().splitlines()
                              if "Range: bytes=" in line}
                    self.assertGreaterEqual(len(ranges), 8)
                    self.assertTrue((work / "aria2.zip").read_bytes() == whole)
                    assert_readers_accept(self, work, "aria2.zip", files)

def make_trip(root, big_size):
    """A folder with a large file, an empty file, names in Vietnamese and emoji and an empty folder;
    returns its files by name."""
    files = {"big.bin": os.urandom(big_size), "zero.bin": b"", "Ảnh/bãi biển.jpg": os.urandom(70_000),
             "Ảnh/🎉 party.txt": b"party"}
    for name, content in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_bytes(content)
    (root / "empty folder").mkdir()
    return files


def assert_readers_accept(test, work, archive_name, files):
    """Info-ZIP unzip, 7-Zip, bsdtar, Python's zipfile and Java's ZipFile all read the archive of
    make_trip's folder "Chuyến đi" whole and right."""
    archive = work / archive_name
    # Names in byte order: "Ảnh" (E1 BA A2) after every ASCII name.
    entries = ["Chuyến đi/", "Chuyến đi/big.bin", "Chuyến đi/empty folder/", "Chuyến đi/zero.bin",
               "Chuyến đi/Ảnh/", "Chuyến đi/Ảnh/bãi biển.jpg", "Chuyến đi/Ảnh/🎉 party.txt"]
    contents = {f"Chuyến đi/{name}": content for name, content in files.items()}
    listing = "".join(f"{name}\n" if name.endswith("/") else
                      "%s\t%d\t%x\n" % (name, len(contents[name]), zlib.crc32(contents[name]))
                      for name in entries)
    stem = archive.stem

    def run(*argv):
        result = subprocess.run(argv, capture_output=True, text=True, timeout=120, cwd=work,
                                env=dict(os.environ, LC_ALL="C.UTF-8"))
        test.assertEqual(result.returncode, 0, f"{argv}: {result.stdout}{result.stderr}")
        return result.stdout

    def extracted(out):
        found = sorted(str(path.relative_to(out)) + ("/" if path.is_dir() else "") for path in out.rglob("*"))
        test.assertEqual(found, sorted(entries))
        for name, content in files.items():
            test.assertTrue((out / "Chuyến đi" / name).read_bytes() == content, name)

    with test.subTest("Info-ZIP unzip", archive=archive_name):
        run("unzip", "-t", archive_name)
        run("unzip", "-q", archive_name, "-d", f"{stem}-unzip")
        extracted(work / f"{stem}-unzip")
    with test.subTest("7-Zip", archive=archive_name):
        run("7z", "t", archive_name)
        run("7z", "x", "-bd", f"-o{stem}-7z", archive_name)
        extracted(work / f"{stem}-7z")
    with test.subTest("bsdtar", archive=archive_name):
        test.assertEqual(run("bsdtar", "-tf", archive_name), "".join(f"{name}\n" for name in entries))
        (work / f"{stem}-bsdtar").mkdir()
        run("bsdtar", "-xf", archive_name, "-C", f"{stem}-bsdtar")
        extracted(work / f"{stem}-bsdtar")
    with test.subTest("Python zipfile", archive=archive_name):
        with zipfile.ZipFile(archive) as zipped:
            test.assertIsNone(zipped.testzip())
            test.assertEqual("".join(f"{info.filename}\n" if info.is_dir() else
                                     "%s\t%d\t%x\n" % (info.filename, info.file_size, info.CRC)
                                     for info in zipped.infolist()), listing)
    with test.subTest("Java ZipFile", archive=archive_name):
        shutil.copy(Path(__file__).parent.parent / "readers" / "ArchiveReader.java", work)
        test.assertEqual(run("java", "ArchiveReader.java", archive_name), listing)

if __name__ == "__main__":
    unittest.main()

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
                self.assertEqual(headers["transfer-encoding"], "chunked")
                self.assertNotIn("content-length", headers)
                self.assertIn("filename*=UTF-8''T%C3%A0i%20li%E1%BB%87u.zip", headers["content-disposition"])
                with zipfile.ZipFile(io.BytesIO(first)) as archive:
                    self.assertIsNone(archive.testzip())
                    self.assertEqual(archive.namelist(), ["Tài liệu/", "Tài liệu/a.txt", "Tài liệu/empty/",
                                                          "Tài liệu/sub/", "Tài liệu/sub/b.bin", "Tài liệu/zero"])
                    self.assertEqual(archive.read("Tài liệu/sub/b.bin"), (root / "sub" / "b.bin").read_bytes())
                _, second = self.download(p, 1, "x")
                self.assertEqual(hashlib.sha256(first).digest(), hashlib.sha256(second).digest())

                # HTTP/1.0 knows no chunked coding: the archive ends with the connection.
                status, old_headers, old_body = split_response(
                    p.raw(f"GET /{p.token}/f/1/x HTTP/1.0\r\nHost: x\r\n\r\n".encode()))
                self.assertEqual(status, 200)
                self.assertNotIn("transfer-encoding", old_headers)
                self.assertNotIn("content-length", old_headers)
                self.assertEqual(old_body, first)

                self.assertTrue(wait_for(lambda: json.loads(p.get(f"/{p.token}/api/list")[2])["items"][0]["size"]
                                           == total))

                _, empty = self.download(p, 2, "e")
                self.assertEqual(len(empty), 250)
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
            root = work / "Chuyến đi"
            files = {"big.bin": os.urandom(3 * 1024 * 1024 + 7), "zero.bin": b"", "Ảnh/bãi biển.jpg": os.urandom(70_000),
                     "Ảnh/🎉 party.txt": b"party"}
            for name, content in files.items():
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_bytes(content)
            (root / "empty folder").mkdir()
            with Program(root) as p:
                _, body = self.download(p, 1, "x")
            archive = work / "archive.zip"
            archive.write_bytes(body)
            # Names in byte order: "Ảnh" (E1 BA A2) after every ASCII name.
            entries = ["Chuyến đi/", "Chuyến đi/big.bin", "Chuyến đi/empty folder/", "Chuyến đi/zero.bin",
                       "Chuyến đi/Ảnh/", "Chuyến đi/Ảnh/bãi biển.jpg", "Chuyến đi/Ảnh/🎉 party.txt"]
            contents = {f"Chuyến đi/{name}": content for name, content in files.items()}
            listing = "".join(f"{name}\n" if name.endswith("/") else
                              "%s\t%d\t%x\n" % (name, len(contents[name]), zlib.crc32(contents[name]))
                              for name in entries)

            def run(*argv):
                result = subprocess.run(argv, capture_output=True, text=True, timeout=120, cwd=work,
                                        env=dict(os.environ, LC_ALL="C.UTF-8"))
                self.assertEqual(result.returncode, 0, f"{argv}: {result.stdout}{result.stderr}")
                return result.stdout

            def extracted(out):
                found = sorted(str(path.relative_to(out)) + ("/" if path.is_dir() else "") for path in out.rglob("*"))
                self.assertEqual(found, sorted(entries))
                for name, content in files.items():
                    self.assertTrue((out / "Chuyến đi" / name).read_bytes() == content, name)

            with self.subTest("Info-ZIP unzip"):
                run("unzip", "-t", "archive.zip")
                run("unzip", "-q", "archive.zip", "-d", "out-unzip")
                extracted(work / "out-unzip")
            with self.subTest("7-Zip"):
                run("7z", "t", "archive.zip")
                run("7z", "x", "-bd", "-oout-7z", "archive.zip")
                extracted(work / "out-7z")
            with self.subTest("bsdtar"):
                self.assertEqual(run("bsdtar", "-tf", "archive.zip"), "".join(f"{name}\n" for name in entries))
                (work / "out-bsdtar").mkdir()
                run("bsdtar", "-xf", "archive.zip", "-C", "out-bsdtar")
                extracted(work / "out-bsdtar")
            with self.subTest("Python zipfile"):
                with zipfile.ZipFile(archive) as zipped:
                    self.assertIsNone(zipped.testzip())
                    self.assertEqual("".join(f"{info.filename}\n" if info.is_dir() else
                                             "%s\t%d\t%x\n" % (info.filename, info.file_size, info.CRC)
                                             for info in zipped.infolist()), listing)
            with self.subTest("Java ZipFile"):
                shutil.copy(Path(__file__).parent.parent / "readers" / "ArchiveReader.java", work)
                self.assertEqual(run("java", "ArchiveReader.java", "archive.zip"), listing)


if __name__ == "__main__":
    unittest.main()

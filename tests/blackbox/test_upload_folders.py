"""Folders sent from a browser: the tree kept under one folder of the receive folder, hostile
paths refused or made safe, and a folder per phone."""

import concurrent.futures
import hashlib
import json
import os
import random
import threading
import unittest
import urllib.parse

from harness import Program, SteadyProgramCase, arrival_lines

IPHONE = ("Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
          "Version/17.5 Mobile/15E148 Safari/604.1")
PIXEL = ("Mozilla/5.0 (Linux; Android 14; Pixel 8 Build/AP1A.240505.004) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/126.0.0.0 Mobile Safari/537.36")
DONE = b'{"done":true,"ok":true}'
DATE_MS = 1714550400000


def send_file(program, upload_id, name, content, folder=None, batch=None, headers=None, modified=DATE_MS):
    """One file in one chunk, as the phone page sends a file of a chosen folder: `folder` its
    folders as sent, `batch` the id of the batch; returns (status, body)."""
    query = f"u={upload_id}&o=0&t={len(content)}"
    if modified is not None:
        query += f"&m={modified}"
    if batch is not None:
        query += f"&b={batch}"
    if folder is not None:
        query += "&p=" + urllib.parse.quote(folder, safe="")
    status, _, body = program.request("POST", f"/{program.token}/up?{query}", body=content,
                                      headers={"X-Name": urllib.parse.quote(name), **(headers or {})})
    return status, body


def tree_of(root):
    """Every file under `root` by its path from there ("a/b/c.txt"): (size, SHA-256)."""
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            data = open(path, "rb").read()
            files[os.path.relpath(path, root).replace(os.sep, "/")] = (len(data), hashlib.sha256(data).hexdigest())
    return files


class FolderTreeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program = Program().start()
        cls.addClassCleanup(cls.program.__exit__, None, None, None)
        # A line for each file arrives on the output, which must be read for the program to go on.
        cls.arrivals = arrival_lines(cls.program)

    def send_tree(self, files, batch, modified=DATE_MS):
        """Sends `files` ({"Root/sub/name": bytes}) as one batch, six at a time as the page does."""
        def send(item):
            number, (path, content) = item
            folder, name = path.rsplit("/", 1)
            return path, send_file(self.program, f"{batch}f{number}", name, content, folder, batch, modified=modified)

        with concurrent.futures.ThreadPoolExecutor(6) as pool:
            for path, (status, body) in pool.map(send, enumerate(files.items())):
                self.assertEqual((status, body), (200, DONE), path)

    def folder_entries(self):
        return [entry for phone in self.program.state()["inbox"] for entry in phone["received"]
                if entry["kind"] == "folder"]

    def test_a_folder_of_two_thousand_files_arrives_as_the_same_tree(self):
        rng = random.Random(42)
        root = "Chuyến đi Đà Lạt 🌄"
        subs = [f"Ngày {n} 📷" if n % 2 else f"Album {n}/Ảnh gốc" for n in range(20)]
        files = {}
        for n in range(2000):
            name = (f"Ảnh biển {n} 🌊.jpg" if n % 3 == 0 else f"IMG_{n:04d}.JPG" if n % 3 == 1 else f"ghi chú {n}.txt")
            files[f"{root}/{subs[n % 20]}/{name}"] = rng.randbytes(rng.randrange(0, 6000))
        self.send_tree(files, "trip1")

        stored = self.program.recv_dir / root
        expected = {path.split("/", 1)[1]: (len(data), hashlib.sha256(data).hexdigest()) for path, data in files.items()}
        self.assertEqual(tree_of(stored), expected)
        self.assertEqual(len({path.rsplit("/", 1)[0] for path in expected}), 20)
        # One folder for the batch, no part file left.
        self.assertFalse((self.program.recv_dir / f"{root} (1)").exists())
        self.assertEqual([p.name for p in self.program.recv_dir.iterdir() if p.name.startswith(".")], [])

        # The inbox shows it as one entry, with its count and size.
        [entry] = [entry for entry in self.folder_entries() if entry["name"] == root]
        self.assertEqual((entry["name"], entry["files"], entry["size"]),
                         (root, 2000, sum(len(data) for data in files.values())))

        # The computer holds each of its files already, by its place in the folder.
        sample = list(files.items())[:3]
        asked = [{"m": DATE_MS, "n": path.rsplit("/", 1)[1], "p": path.rsplit("/", 1)[0], "s": len(data)}
                 for path, data in sample]
        elsewhere = {**asked[0], "p": "Another/folder"}
        alone = {key: value for key, value in asked[0].items() if key != "p"}
        status, _, body = self.program.request("POST", f"/{self.program.token}/api/there",
                                               body=json.dumps({"files": asked + [elsewhere, alone]}))
        self.assertEqual((status, json.loads(body)), (200, {"there": [True, True, True, False, False]}))
        # And a chunk of a new upload of one of them is done at once, with nothing stored.
        path, data = sample[0]
        folder, name = path.rsplit("/", 1)
        self.assertEqual(send_file(self.program, "againA", name, data, folder, "trip2"), (200, DONE))
        self.assertFalse((self.program.recv_dir / f"{root} (1)").exists())

    def test_a_taken_name_makes_one_new_folder_per_batch(self):
        files = {f"Scans/{sub}/page {n}.pdf": os.urandom(100 + n) for n in range(12) for sub in ("a", "b/c")}
        (self.program.recv_dir / "Scans").mkdir(parents=True)
        (self.program.recv_dir / "Scans" / "mine.txt").write_bytes(b"the user's own")
        self.send_tree(files, "scanA", modified=None)
        self.send_tree(files, "scanB", modified=None)

        for copy in ("Scans (1)", "Scans (2)"):
            self.assertEqual(tree_of(self.program.recv_dir / copy),
                             {path.split("/", 1)[1]: (len(d), hashlib.sha256(d).hexdigest()) for path, d in files.items()})
        self.assertEqual(tree_of(self.program.recv_dir / "Scans"), {"mine.txt": (14, hashlib.sha256(b"the user's own").hexdigest())})
        self.assertFalse((self.program.recv_dir / "Scans (3)").exists())

    def test_a_file_named_as_a_folder_of_the_batch_leaves_the_folder_elsewhere(self):
        # "a?" and "a" are one name once made safe: the file came first, the folder goes beside it.
        self.assertEqual(send_file(self.program, "clash1", "a?", b"file", "Clash", "clash"), (200, DONE))
        self.assertEqual(send_file(self.program, "clash2", "x.txt", b"in a", "Clash/a", "clash"), (200, DONE))
        self.assertEqual(send_file(self.program, "clash3", "y.txt", b"in a too", "Clash/a", "clash"), (200, DONE))
        stored = self.program.recv_dir / "Clash"
        self.assertEqual(sorted(tree_of(stored)), ["a", "a (1)/x.txt", "a (1)/y.txt"])


class HostileFolderPathTest(SteadyProgramCase):
    """A folder path from a phone either is refused or lands, made safe, inside the receive folder."""

    @classmethod
    def setUpClass(cls):
        cls.use_program(Program())

    def test_hostile_paths_are_refused_or_made_safe(self):
        recv = self.program.recv_dir
        cases = [  # (folder as sent, batch, where the file lands; None: refused with 400)
            ("..", "h1", None),
            ("../outside", "h2", None),
            ("Photos/../../outside", "h3", None),
            ("..\\..\\outside", "h4", None),
            ("/tmp", "h5", None),
            ("\\\\server\\share", "h6", None),
            ("Photos/./x", "h7", None),
            ("Photos//x", "h8", None),
            ("", "h9", None),
            ("a/" * 32 + "a", "h10", None),
            ("Photos", "bad-batch", None),
            ("Photos", None, None),     # a path without its batch
            (None, "h11", None),        # a batch without its path
            ("C:\\Windows\\System32", "h12", "C/Windows/System32"),
            ("CON/nul", "h13", "_CON/_nul"),
            ("...", "h14", "file"),
            ("Ảnh. /\u202egpj.exe", "h15", "Ảnh/gpj.exe"),
        ]
        for number, (folder, batch, lands) in enumerate(cases):
            with self.subTest(folder=folder, batch=batch):
                before = sorted(p.name for p in recv.iterdir())
                status, body = send_file(self.program, f"hostile{number}", "x.txt", b"x", folder, batch)
                if lands is None:
                    self.assertEqual((status, body), (400, b"bad params"))
                    self.assertEqual(sorted(p.name for p in recv.iterdir()), before)
                else:
                    self.assertEqual((status, body), (200, DONE))
                    self.assertEqual((recv / lands / "x.txt").read_bytes(), b"x")
        # A percent-encoded "..": decoded, then refused like any other.
        status, _, body = self.program.request(
            "POST", f"/{self.program.token}/up?u=enc1&o=0&t=1&b=enc&p=%2E%2E%2Fx", body=b"x", headers={"X-Name": "x"})
        self.assertEqual((status, body), (400, b"bad params"))


class FolderPerPhoneTest(unittest.TestCase):
    def test_two_phones_each_keep_their_name_in_their_own_folder(self):
        program = Program().start()
        self.addCleanup(program.__exit__, None, None, None)
        self.assertEqual(program.control("lang?v=en&keep=1")[0], 200)
        self.assertEqual(program.control("phonefolders?on=1")[0], 200)
        self.assertTrue(program.state()["phoneFolders"])
        photos = {"192.0.2.10": (IPHONE, os.urandom(3000)), "192.0.2.20": (PIXEL, os.urandom(4000))}
        answers = {}

        def send(address, agent, data):
            answers[address] = send_file(program, "img" + address.replace(".", ""), "IMG_0001.JPG", data,
                                         headers={"User-Agent": agent, "Cf-Connecting-Ip": address})

        threads = [threading.Thread(target=send, args=(address, agent, data))
                   for address, (agent, data) in photos.items()]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(answers, {address: (200, DONE) for address in photos})
        recv = program.recv_dir
        self.assertEqual((recv / "iPhone" / "IMG_0001.JPG").read_bytes(), photos["192.0.2.10"][1])
        self.assertEqual((recv / "Android phone (Pixel 8)" / "IMG_0001.JPG").read_bytes(), photos["192.0.2.20"][1])
        self.assertEqual(sorted(p.name for p in recv.iterdir()), ["Android phone (Pixel 8)", "iPhone"])

        # A folder from a phone goes into that phone's folder.
        self.assertEqual(send_file(program, "tree1", "a.txt", b"a", "Notes/2024", "notes",
                                   headers={"User-Agent": IPHONE, "Cf-Connecting-Ip": "192.0.2.10"}), (200, DONE))
        self.assertEqual((recv / "iPhone" / "Notes" / "2024" / "a.txt").read_bytes(), b"a")

        # The choice outlives the run; turned off, files land in the receive folder again.
        program.stop()
        program.start()
        state = program.state()
        self.assertTrue(state["phoneFolders"])
        # What arrived shows in the history, a file of a folder named with its folders.
        self.assertEqual(sorted(entry["name"] for entry in state["history"]),
                         ["IMG_0001.JPG", "IMG_0001.JPG", "Notes/2024/a.txt"])
        self.assertEqual(program.control("phonefolders?on=0")[0], 200)
        self.assertEqual(send_file(program, "plain1", "IMG_0001.JPG", b"plain",
                                   headers={"User-Agent": IPHONE, "Cf-Connecting-Ip": "192.0.2.10"}), (200, DONE))
        self.assertEqual((recv / "IMG_0001.JPG").read_bytes(), b"plain")
        program.stop()
        program.start()
        self.assertFalse(program.state()["phoneFolders"])


if __name__ == "__main__":
    unittest.main()

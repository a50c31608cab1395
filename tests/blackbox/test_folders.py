"""Shared folders: their counted size."""

import json
import os
import tempfile
import unittest
from pathlib import Path

from harness import Program


def make_tree(root):
    """A small folder with a subfolder, an empty folder and a 0-byte file; returns its byte count."""
    (root / "sub").mkdir(parents=True)
    (root / "empty").mkdir()
    (root / "a.txt").write_bytes(b"alpha")
    (root / "sub" / "b.bin").write_bytes(os.urandom(300_000))
    (root / "zero").write_bytes(b"")
    return 5 + 300_000


def state_items(p):
    status, _, body = p.control("GET", "state")
    assert status == 200, status
    return json.loads(body)["items"]


class FolderSizeTest(unittest.TestCase):
    def test_size_is_stored_once_counted(self):
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            total = make_tree(root / "full")
            (root / "nothing").mkdir()
            with Program(root / "full", root / "nothing") as p:
                self.assertTrue(p.wait_for(lambda: state_items(p)[0]["size"] == total),
                                state_items(p))
                # An empty folder counts 0, which the pages show as not counted yet.
                self.assertEqual(state_items(p)[1]["size"], 0)
                self.assertEqual([(i["dir"], i["name"]) for i in state_items(p)], [(True, "full"), (True, "nothing")])


if __name__ == "__main__":
    unittest.main()

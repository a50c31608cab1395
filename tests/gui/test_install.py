"""The install target puts the program, its icons and its desktop entry where desktops look."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

BIN = Path(os.environ.get("DROPVANE_BIN") or Path(__file__).resolve().parents[2] / "build" / "dropvane")


class InstallTest(unittest.TestCase):
    def test_install_tree(self):
        prefix = Path(tempfile.mkdtemp(prefix="dropvane-install-"))
        try:
            subprocess.run(["cmake", "--install", str(BIN.parent), "--prefix", str(prefix)], check=True,
                           capture_output=True, timeout=120)
            self.assertTrue(os.access(prefix / "bin" / "dropvane", os.X_OK))
            # The program looks for its window module here, relative to itself.
            self.assertTrue((prefix / "lib" / "dropvane" / "dropvane-window.so").is_file())
            for size in (16, 24, 32, 48, 64, 128, 256):
                icon = prefix / "share" / "icons" / "hicolor" / f"{size}x{size}" / "apps" / "dropvane.png"
                identify = subprocess.run(["identify", "-format", "%w %h %[channels]", str(icon)],
                                          capture_output=True, text=True, check=True)
                self.assertEqual(identify.stdout.split()[:2], [str(size), str(size)])
                self.assertIn("a", identify.stdout.split()[2])  # transparent corners

            entry = prefix / "share" / "applications" / "dropvane.desktop"
            validation = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True, text=True)
            self.assertEqual((validation.returncode, validation.stdout), (0, ""))
            lines = entry.read_text().splitlines()
            for line in ("Name=Dropvane", "Exec=dropvane %F", "Icon=dropvane", "Type=Application"):
                self.assertIn(line, lines)
        finally:
            shutil.rmtree(prefix, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()

"""The resources of the built dropvane.exe, read from the file as Windows reads them: the
program's icon (id 1) and its manifest."""

import os
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

BIN = os.environ["DROPVANE_BIN"]
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256]
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


def resource(kind, name, raw=False):
    """The bytes of resource `name` of type `kind`: for an icon group a whole .ico file,
    unless `raw` (which the tool needs for kinds it does not know)."""
    return subprocess.run(["wrestool", "--extract", *(["--raw"] if raw else []), f"--type={kind}", f"--name={name}",
                           BIN], capture_output=True, check=True, timeout=60).stdout


class Resources(unittest.TestCase):
    def test_icon_1_holds_the_seven_sizes_each_an_image_of_its_size(self):
        icon = resource(14, 1)  # RT_GROUP_ICON
        reserved, kind, count = struct.unpack_from("<HHH", icon)
        self.assertEqual((reserved, kind), (0, 1), "an icon file")
        entries = [struct.unpack_from("<BBBBHHII", icon, 6 + 16 * n) for n in range(count)]
        # In an icon's directory 0 stands for 256.
        self.assertEqual(sorted((width or 256, height or 256) for width, height, *_ in entries),
                         [(size, size) for size in ICON_SIZES])
        with tempfile.TemporaryDirectory() as folder:
            (Path(folder) / "icon.ico").write_bytes(icon)
            subprocess.run(["icotool", "--extract", f"--output={folder}", "icon.ico"], cwd=folder, check=True,
                           timeout=60)
            images = sorted(Path(folder).glob("icon_*.png"))
            sizes = []
            for image in images:
                data = image.read_bytes()
                self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n", image.name)
                sizes.append(struct.unpack(">II", data[16:24]))
        self.assertEqual(sorted(sizes), [(size, size) for size in ICON_SIZES])

    def test_manifest_asks_for_per_monitor_v2_and_names_windows_10_and_11(self):
        manifest = ElementTree.fromstring(resource(24, 1, raw=True))  # RT_MANIFEST, the program's own
        supported = [element.get("Id").lower() for element in manifest.iter(f"{COMPATIBILITY}supportedOS")]
        self.assertIn(WINDOWS_10_AND_11, supported)
        awareness = [element.text for element in manifest.iter(f"{SETTINGS_2016}dpiAwareness")]
        self.assertEqual(len(awareness), 1, awareness)
        # The system takes the first value of the list that it knows.
        self.assertEqual(awareness[0].split(",")[0].strip().lower(), "permonitorv2")


if __name__ == "__main__":
    unittest.main()

"""The Windows installer under Wine: a silent per-user install, the installed program serving,
and a silent uninstall that leaves none of what was installed."""

import os
import signal
import subprocess
import sys
import unittest
import urllib.request
from pathlib import Path

from wine_prefix import WINE, WinePrefix

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from support.waiting import wait_for  # noqa: E402

INSTALLER = os.environ["DROPVANE_INSTALLER"]
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Dropvane"
# Where the program registers itself to start with the session (test_window_wine writes it
# through the program).
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"


class Installer(unittest.TestCase):
    def setUp(self):
        self.prefix = WinePrefix().start()

    def tearDown(self):
        self.prefix.stop()

    def installed(self):
        """Every file the installer may have put down, and whether its registry key is there."""
        user = self.prefix.user_folder()
        folder = user / "AppData" / "Local" / "Programs" / "Dropvane"
        link = user / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Dropvane.lnk"
        files = sorted(str(p.relative_to(user)) for p in [*folder.rglob("*"), link, folder] if p.exists())
        registered = self.prefix.run(WINE, "reg", "query", UNINSTALL_KEY) == 0
        return files, registered

    def test_install_run_uninstall(self):
        self.assertEqual(self.prefix.run(WINE, INSTALLER, "/S", timeout=120), 0)
        files, registered = self.installed()
        self.assertTrue(registered)
        self.assertEqual([Path(f).name for f in files],
                         ["Dropvane", "dropvane.exe", "uninstall.exe", "Dropvane.lnk"])

        program = self.prefix.user_folder() / "AppData" / "Local" / "Programs" / "Dropvane" / "dropvane.exe"
        process = subprocess.Popen([WINE, str(program), "--headless"], env=self.prefix.env(),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   text=True)
        try:
            first = process.stdout.readline().split()
            self.assertEqual(first[:1] + first[2:4], ["Dropvane", "on", "port"], first)
            with urllib.request.urlopen(f"http://127.0.0.1:{first[4]}/__ping", timeout=10) as answer:
                self.assertEqual(answer.status, 200)
        finally:
            process.send_signal(signal.SIGINT)  # Ctrl+C under Wine
            self.assertEqual(process.wait(timeout=20), 0)
            process.stdout.close()

        # The uninstaller's question, asked without rights before it would have the system's
        # netsh remove the firewall rule: Wine's firewall holds none for the program.
        self.assertEqual(self.prefix.run(WINE, str(program), "--has-firewall-rule", timeout=60), 1)
        # Started with the session, as the program registers it; another program's value stays.
        for name, command in [("Dropvane", f'"{program}" --hidden'), ("Other", r'"C:\other.exe"')]:
            self.assertEqual(self.prefix.run(WINE, "reg", "add", RUN_KEY, "/v", name, "/d", command, "/f"), 0)
        uninstaller = program.parent / "uninstall.exe"
        self.assertEqual(self.prefix.run(WINE, str(uninstaller), "/S", timeout=120), 0)
        # The uninstaller runs again from a temporary copy, so that it can delete itself.
        self.assertEqual(wait_for(lambda: self.installed() == ([], False), timeout=30), True, self.installed())
        self.assertNotEqual(self.prefix.run(WINE, "reg", "query", RUN_KEY, "/v", "Dropvane"), 0)
        self.assertEqual(self.prefix.run(WINE, "reg", "query", RUN_KEY, "/v", "Other"), 0)


if __name__ == "__main__":
    unittest.main()

"""The Debian package: built with cpack, installed with apt-get on this machine, the program
started as the desktop menu starts it, then removed again. Every package it depends on is
installed beforehand by scripts/install-deps.sh, so apt-get downloads nothing."""

import os
import shlex
import shutil
import signal
import subprocess
import tempfile
import unittest
import urllib.request
from pathlib import Path

BUILD = Path(os.environ["DROPVANE_BUILD"])
APT = ["apt-get", "-o", "DPkg::Lock::Timeout=900", "-y", "-qq"]


def as_root():
    if os.geteuid() == 0:
        return []
    if shutil.which("sudo") and subprocess.run(["sudo", "-n", "true"], capture_output=True).returncode == 0:
        return ["sudo", "-n"]
    return None


def installed(package):
    status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True, text=True)
    return status.stdout.endswith("installed") and "not-installed" not in status.stdout


@unittest.skipIf(as_root() is None, "installing a package needs root")
class DebianPackage(unittest.TestCase):
    def test_install_start_from_the_menu_and_remove(self):
        self.assertFalse(installed("dropvane"), "a dropvane package is installed already")
        out = Path(tempfile.mkdtemp(prefix="dropvane-deb-"))
        self.addCleanup(shutil.rmtree, out, ignore_errors=True)
        subprocess.run(["cpack", "-G", "DEB", "-B", str(out)], cwd=BUILD, check=True, capture_output=True,
                       timeout=600)
        deb = next(out.glob("dropvane_*_amd64.deb"))
        fields = subprocess.run(["dpkg-deb", "-f", str(deb), "Depends"], capture_output=True, text=True,
                                check=True).stdout
        for needed in ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libqrencode4", "fonts-dejavu-core", "curl"):
            self.assertIn(needed, fields)
        recommends = subprocess.run(["dpkg-deb", "-f", str(deb), "Recommends"], capture_output=True, text=True,
                                    check=True).stdout
        self.assertIn("fonts-noto-color-emoji", recommends, "received texts carry emoji")
        self.assertIn("libayatana-appindicator3-1", recommends, "the icon in the notification area")

        sudo = as_root()
        self.addCleanup(lambda: subprocess.run([*sudo, *APT, "purge", "dropvane"], capture_output=True))
        install = [*sudo, *APT, "install", "--no-install-recommends", str(deb)]
        # Nothing to fetch: what the package depends on is there already (and tests stay on this machine).
        plan = subprocess.run([*install, "--simulate"], capture_output=True, text=True, check=True).stdout
        self.assertEqual([l.split()[1] for l in plan.splitlines() if l.startswith("Inst ")], ["dropvane"], plan)
        subprocess.run(install, check=True, capture_output=True, timeout=600)

        entry = Path("/usr/share/applications/dropvane.desktop").read_text()
        command = shlex.split(next(l for l in entry.splitlines() if l.startswith("Exec=")).removeprefix("Exec="))
        program = shutil.which(command[0], path="/usr/bin:/bin")
        self.assertEqual(program, "/usr/bin/dropvane")
        self.assertTrue(Path("/usr/share/icons/hicolor/256x256/apps/dropvane.png").is_file())
        self.assertTrue(Path("/usr/lib/dropvane/dropvane-window.so").is_file())

        home = Path(tempfile.mkdtemp(prefix="dropvane-deb-home-"))
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)
        env = dict(os.environ, HOME=str(home), LOCALAPPDATA=str(home / "appdata"), USERPROFILE=str(home))
        process = subprocess.Popen([program, "--headless"], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        try:
            first = process.stdout.readline().split()
            self.assertEqual(first[:1] + first[2:4], ["Dropvane", "on", "port"], first)
            with urllib.request.urlopen(f"http://127.0.0.1:{first[4]}/__ping", timeout=10) as answer:
                self.assertEqual(answer.status, 200)
        finally:
            process.send_signal(signal.SIGINT)
            self.assertEqual(process.wait(timeout=20), 0)
            process.stdout.close()

        subprocess.run([*sudo, *APT, "remove", "dropvane"], check=True, capture_output=True, timeout=600)
        self.assertFalse(installed("dropvane"))
        for path in ("/usr/bin/dropvane", "/usr/lib/dropvane", "/usr/share/applications/dropvane.desktop",
                     "/usr/share/icons/hicolor/256x256/apps/dropvane.png"):
            self.assertFalse(Path(path).exists(), path)


if __name__ == "__main__":
    unittest.main()

"""A Wine prefix of one test module's own, with its own Wine server: a copy of the run's prefix
when there is one (under a second), else a new one."""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

WINE = os.environ["DROPVANE_EMULATOR"]
WINESERVER = str(Path(WINE).parent / "wineserver")


class WinePrefix:
    def __init__(self, display_env=None):
        self.display_env = display_env
        self.home = Path(tempfile.mkdtemp(prefix="dropvane-wine-"))
        self.path = self.home / "prefix"

    def env(self):
        env = dict(self.display_env() if self.display_env else os.environ)
        if not self.display_env:
            env.pop("DISPLAY", None)
        env.update(WINEPREFIX=str(self.path), WINEDEBUG="-all", WINEDLLOVERRIDES="winemenubuilder.exe=d",
                   HOME=str(self.home))
        return env

    def run(self, *command, timeout=60):
        """Runs a Wine command with no output kept; its exit code."""
        return subprocess.run(command, env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=timeout).returncode

    def start(self):
        ready = os.environ.get("WINEPREFIX")
        if ready and Path(ready, "system.reg").is_file():
            shutil.copytree(ready, self.path, symlinks=True)
        # Wine's server and services keep the output of the first Wine process: started here
        # with none, they never hold a test's pipe open.
        self.run(WINESERVER, "-p")
        if self.display_env:
            # The run's prefix draws nothing (scripts/test-windows.sh); this one draws on the display.
            self.run(WINE, "reg", "delete", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/f")
        self.run(WINE, "wineboot", "--init", timeout=120)
        return self

    def stop(self):
        self.run(WINESERVER, "-k")
        shutil.rmtree(self.home, ignore_errors=True)

    def user_folder(self):
        """The Windows user's profile folder inside the prefix."""
        users = [p for p in (self.path / "drive_c" / "users").iterdir() if p.name not in ("Public", "public")]
        return users[0]

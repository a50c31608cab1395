"""A private X display for the window tests: Xvfb on a free display number, optionally with
the openbox window manager, both ended by PID.

As a program it runs a command on such a display, with a temporary HOME, and passes on its
exit code:
    python3 tests/support/display.py [--wm] -- COMMAND [ARG...]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time


class Display:
    def __init__(self, window_manager=False, size="1280x800"):
        self.window_manager = window_manager
        self.size = size
        self.xvfb = None
        self.wm = None
        self.name = None

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env.pop("WAYLAND_DISPLAY", None)
        env["DISPLAY"] = self.name
        # No session bus here: GTK keeps its own settings (file dialog sizes and the like) in memory.
        env["GSETTINGS_BACKEND"] = "memory"
        # An address no bus answers: else GIO launches a session bus for the display where
        # dbus-launch is installed, whose daemons outlive the program (and a tracer waits for them).
        env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/dropvane-test-bus"
        return env

    def start(self):
        # Xvfb picks a free display number itself and writes it to the pipe.
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{self.size}x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"
        if self.window_manager:
            self.config_home = tempfile.mkdtemp(prefix="dropvane-wm-")
            env = self.env()
            env["HOME"] = self.config_home
            env["XDG_CONFIG_HOME"] = self.config_home
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 10
            while subprocess.run(["wmctrl", "-m"], env=self.env(), capture_output=True).returncode != 0:
                if time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError("openbox did not start")
                time.sleep(0.05)
        return self

    def stop(self):
        for process in (self.wm, self.xvfb):
            if process and process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if self.wm:
            shutil.rmtree(self.config_home, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def main(argv):
    window_manager = "--wm" in argv[: argv.index("--")]
    command = argv[argv.index("--") + 1:]
    # What GTK keeps for the user (recent files, settings) goes to a home of its own.
    home = tempfile.mkdtemp(prefix="dropvane-home-")
    try:
        with Display(window_manager) as display:
            env = display.env()
            env["HOME"] = home
            for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
                env.pop(name, None)
            return subprocess.run(command, env=env).returncode
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

"""The Windows program's window under Wine, on a private X display with a window manager.

Wine has no WebView2 runtime, so the window shows its missing-runtime notice; everything
around the web view is real: the window, its sizes and icon, the notice's browser button
(a fake browser registered in the test's own Wine prefix records the address it gets), the
pickers asked for through the control API, and closing the window.
"""

import os
import re
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

from wine_prefix import WINE, WinePrefix

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from support.client import ProgramClient  # noqa: E402
from support.display import Display  # noqa: E402
from support.waiting import wait_for  # noqa: E402

BIN = os.environ["DROPVANE_BIN"]
FAKE_BROWSER = os.environ["DROPVANE_FAKE_BROWSER"]
WINDOW_PROBE = os.environ["DROPVANE_WINDOW_PROBE"]
SCREENSHOTS = Path(os.environ.get("DROPVANE_SCREENSHOTS", Path(BIN).parent / "screenshots"))

display = None
prefix = None
tray = None


def wine_env():
    return prefix.env()


def x(*command):
    return subprocess.run(command, env=display.env(), capture_output=True, text=True, timeout=30).stdout


def setUpModule():
    global display, prefix, tray
    # Room for the window at 150 %.
    display = Display(window_manager=True, size="1920x1200").start()
    # A notification area on the display (an XEmbed tray) before Wine's desktop starts, which
    # docks the icons of the notification area into it.
    tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                             "--height", "32"], env=display.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_for(lambda: x("xdotool", "search", "--class", "trayer").split(), timeout=30):
        raise RuntimeError("the notification area did not start")
    prefix = WinePrefix(display.env).start()
    shutil.copy(FAKE_BROWSER, prefix.path / "drive_c" / "fake_browser.exe")
    prefix.run(WINE, "reg", "add", r"HKLM\Software\Classes\http\shell\open\command", "/ve", "/d",
               r'"C:\fake_browser.exe" "%1"', "/f")


def tearDownModule():
    if prefix:
        prefix.stop()
    if tray:
        tray.kill()
        tray.wait()
    if display:
        display.stop()


class ProgramWindow:
    """Starts the program in the module's prefix and finds its window, for each test."""

    def setUp(self):
        self.process = subprocess.Popen([WINE, BIN], env=wine_env(), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        search = ["xdotool", "search", "--onlyvisible", "--name", "^Dropvane$"]
        found = wait_for(lambda: x(*search).split(), timeout=30)
        if not found:
            self.process.kill()
            self.process.wait()
            self.fail("no window titled Dropvane appeared")
        self.window = found[0]
        managed = lambda: int(self.window) in [int(line.split()[0], 16) for line in x("wmctrl", "-l").splitlines()]
        self.assertTrue(wait_for(managed, timeout=20), "the window manager did not take the window")

    def tearDown(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()

    def size(self):
        info = x("xwininfo", "-id", self.window)
        return int(re.search(r"Width: (\d+)", info).group(1)), int(re.search(r"Height: (\d+)", info).group(1))

    def probe(self, *arguments):
        answer = subprocess.run([WINE, WINDOW_PROBE, *arguments], env=wine_env(), capture_output=True,
                                encoding="utf-8", timeout=30)
        self.assertEqual(answer.returncode, 0, "the probe found no window")
        return answer.stdout

    def probe_size(self, width, height):
        """Asks for an outer size through SetWindowPos and returns the inner size the window took."""
        return tuple(int(n) for n in self.probe(str(width), str(height)).split())

    def screenshot(self, name):
        SCREENSHOTS.mkdir(parents=True, exist_ok=True)
        subprocess.run(["import", "-window", self.window, str(SCREENSHOTS / name)], env=display.env(), check=True,
                       timeout=30)

    def close_window(self):
        x("wmctrl", "-i", "-c", self.window)
        started = time.monotonic()
        self.assertEqual(self.process.wait(timeout=10), 0)
        self.assertLess(time.monotonic() - started, 2.0)


class WindowsWindow(ProgramWindow, unittest.TestCase):
    def open_page_in_browser(self):
        """Presses the notice's button and returns the address the browser was given."""
        log = prefix.path / "drive_c" / "browser.log"
        log.unlink(missing_ok=True)
        x("xdotool", "windowactivate", "--sync", self.window)
        x("xdotool", "key", "--window", self.window, "space")
        self.assertTrue(wait_for(log.is_file, timeout=20), "the browser was not started")
        lines = log.read_text().split()
        self.assertEqual(len(lines), 1, lines)
        return lines[0]

    def send(self, command):
        """Sends a command of the control API, which must be taken."""
        status, _, body = self.program.control(command)
        self.assertEqual(status, 200, body)

    def answer_dialog(self, title, typed=None):
        """Waits for the dialog titled `title`, checks that the window owns it, and either
        types `typed` into its name field and confirms, or cancels it. Keys that Wine takes
        before the dialog is ready for them are lost, so the answer is given again, into an
        emptied field, while the dialog stays open."""
        search = ["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$"]
        dialogs = wait_for(lambda: x(*search).split(), timeout=20)
        self.assertTrue(dialogs, f"no dialog titled {title!r}")
        owner = re.search(r"window id # (0x[0-9a-f]+)", x("xprop", "-id", dialogs[0], "WM_TRANSIENT_FOR"))
        self.assertTrue(owner and int(owner.group(1), 16) == int(self.window), f"{title!r} is not the window's")
        focused = lambda: x("xdotool", "getwindowfocus").strip() == dialogs[0]
        for _ in range(4):
            x("xdotool", "windowactivate", "--sync", dialogs[0])
            self.assertTrue(wait_for(focused, timeout=10), f"{title!r} did not take the keyboard")
            if typed is None:
                x("xdotool", "key", "Escape")
            else:
                # A folder's name opens the folder; a second Return then chooses it.
                for line in typed.split("\n"):
                    if line:
                        x("xdotool", "key", "Home", "shift+End")
                        x("xdotool", "type", "--delay", "20", line)
                    x("xdotool", "key", "Return")
            if wait_for(lambda: not x(*search).split(), timeout=8):
                return
        self.fail(f"{title!r} did not close")

    def test_window_notice_pickers_and_close(self):
        self.assertEqual(self.size(), (880, 580))
        self.screenshot("window-windows.png")

        # Sized through Windows' own calls (Wine leaves a user's resizing to the X window
        # manager, which does not ask the program).
        self.assertEqual(self.probe_size(400, 300), (740, 500))
        self.assertGreater(self.probe_size(1000, 700), (740, 500))

        icon = x("xprop", "-id", self.window, "_NET_WM_ICON")
        self.assertRegex(icon, r"Icon \(16 x 16\)")
        self.assertRegex(icon, r"Icon \(32 x 32\)")

        notice = self.probe("texts")
        for text in ("chưa có Microsoft Edge WebView2 Runtime", "does not have the Microsoft Edge WebView2 Runtime",
                     "Mở trong trình duyệt / Open in the browser"):
            self.assertIn(text, notice)

        address = self.open_page_in_browser()
        match = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/a/([A-Za-z0-9]{32})/", address)
        self.assertTrue(match, address)
        self.program = ProgramClient(int(match.group(1)), match.group(2))
        status, headers, _ = self.program.get(f"/a/{self.program.desktop_key}/")
        self.assertEqual((status, headers["content-type"].split(";")[0]), (200, "text/html"))

        before = self.program.state()
        for lang, kind, title in [
            ("vi", "files", "Chọn file để gửi"),
            ("vi", "dir", "Chọn thư mục để gửi"),
            ("vi", "recv", "Chọn nơi lưu file nhận"),
            ("en", "files", "Choose files to send"),
            ("en", "dir", "Choose a folder to send"),
            ("en", "recv", "Choose where to save received files"),
        ]:
            with self.subTest(kind=kind, lang=lang):
                self.send(f"lang?v={lang}")
                self.send(f"pick?kind={kind}")
                self.answer_dialog(title)
        after = self.program.state()
        self.assertEqual((after["items"], after["recvDir"]), (before["items"], before["recvDir"]))

        shared = prefix.path / "drive_c" / "shared.txt"
        shared.write_text("x" * 1234)
        self.send("pick?kind=files")
        self.answer_dialog("Choose files to send", r"C:\shared.txt")
        items = wait_for(lambda: self.program.state()["items"], timeout=5)
        self.assertEqual([(i["name"], i["size"], i["dir"]) for i in items], [("shared.txt", 1234, False)])

        received = prefix.path / "drive_c" / "Received"
        received.mkdir()
        self.send("pick?kind=recv")
        self.answer_dialog("Choose where to save received files", "C:\\Received\n")
        chosen = "C:\\Received"
        self.assertTrue(wait_for(lambda: self.program.state()["recvDir"] == chosen, timeout=5),
                        self.program.state()["recvDir"])

        self.close_window()


class WindowsTray(ProgramWindow, unittest.TestCase):
    """Running on in the notification area: the program's icon as Wine docks it into the
    display's notification area, clicked as a user clicks it, its balloon and its menu."""

    run_key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"

    def setUp(self):
        self.data = prefix.user_folder() / "AppData" / "Local" / "Dropvane"
        # Files land in the prefix: its Downloads folder may be the Linux user's own.
        self.received = prefix.path / "drive_c" / "tray-received"
        self.data.mkdir(parents=True, exist_ok=True)
        (self.data / "recv.txt").write_text("C:\\tray-received")
        self.addCleanup(lambda: (self.data / "recv.txt").unlink(missing_ok=True))
        super().setUp()
        # The next test's program starts as closing always did.
        self.addCleanup(lambda: (self.data / "background.json").unlink(missing_ok=True))
        self.addCleanup(lambda: prefix.run(WINE, "reg", "delete", self.run_key, "/v", "Dropvane", "/f"))
        match = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/a/([A-Za-z0-9]{32})/", self.open_page_in_browser())
        self.program = ProgramClient(int(match.group(1)), match.group(2))

    open_page_in_browser = WindowsWindow.open_page_in_browser
    send = WindowsWindow.send

    def shown(self):
        return self.probe("shown").strip() == "1"

    @staticmethod
    def visible(window_class):
        return set(x("xdotool", "search", "--onlyvisible", "--class", window_class).split())

    @staticmethod
    def place(window):
        """The middle of `window` and its height, on the screen."""
        info = x("xwininfo", "-id", window)
        left, top, width, height = (int(re.search(rf"{name}:\s+(-?\d+)", info).group(1)) for name in
                                    ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
        return left + width // 2, top + height // 2, height

    def icon(self):
        """The program's icon docked in the notification area, when it is there."""
        for panel in x("xdotool", "search", "--class", "trayer").split():
            docked = re.findall(r'(0x[0-9a-f]+) \(has no name\): \("explorer\.exe" "explorer\.exe"\)',
                                x("xwininfo", "-tree", "-id", panel))
            if docked:
                return docked[0]
        return None

    def click(self, at_x, at_y, button):
        x("xdotool", "mousemove", "--sync", str(at_x), str(at_y), "click", str(button))

    def choose_in_menu(self, last):
        """Opens the icon's menu and clicks its first entry ("Open Dropvane") or its last ("Quit")."""
        before = self.visible("dropvane.exe")
        icon_x, icon_y, _ = self.place(self.icon())
        self.click(icon_x, icon_y, 3)
        menus = wait_for(lambda: self.visible("dropvane.exe") - before, timeout=10)
        self.assertTrue(menus, "the icon's menu did not open")
        menu_x, menu_y, height = self.place(next(iter(menus)))
        self.click(menu_x, menu_y + (height // 2 - 10 if last else 10 - height // 2), 1)

    def hide_with_keep_running(self):
        self.send("lang?v=en")
        self.send("background?keep=1")
        self.assertEqual(self.program.state()["background"], {"keep": True, "session": False, "tray": True})
        x("wmctrl", "-i", "-c", self.window)
        self.assertTrue(wait_for(lambda: not self.shown(), timeout=10), "the window did not go")
        self.assertIsNone(self.process.poll())
        self.assertTrue(wait_for(self.icon, timeout=10), "no icon in the notification area")

    def test_kept_running_it_serves_hidden_and_its_icon_opens_the_window_and_quits(self):
        self.hide_with_keep_running()
        # A phone's file lands while the window is hidden, and its balloon comes up.
        self.send("access?same=0")
        self.program.token = (self.data / "token.txt").read_text().strip()
        shells = self.visible("explorer.exe")
        body = b"hidden" * 500
        status, _, answer = self.program.chunk("trayup1", 0, len(body), body, "tray.bin")
        self.assertEqual(status, 200, answer)
        stored = self.received / "tray.bin"
        self.assertTrue(wait_for(stored.is_file, timeout=10))
        self.assertEqual(stored.read_bytes(), body)
        balloon = wait_for(lambda: self.visible("explorer.exe") - shells, timeout=20)
        self.assertTrue(balloon, "no balloon came up")
        SCREENSHOTS.mkdir(parents=True, exist_ok=True)  # the whole screen: the window is hidden
        subprocess.run(["import", "-window", "root", str(SCREENSHOTS / "tray-balloon-windows.png")], env=display.env(),
                       check=True, timeout=30)

        icon_x, icon_y, _ = self.place(self.icon())
        self.click(icon_x, icon_y, 1)
        self.assertTrue(wait_for(self.shown, timeout=10), "a click on the icon did not open the window")
        x("wmctrl", "-i", "-c", self.window)
        self.assertTrue(wait_for(lambda: not self.shown(), timeout=10))
        self.choose_in_menu(last=False)
        self.assertTrue(wait_for(self.shown, timeout=10), "the menu did not open the window")
        self.choose_in_menu(last=True)
        self.assertEqual(self.process.wait(timeout=10), 0)
        self.assertTrue(wait_for(lambda: self.icon() is None, timeout=10), "the icon stayed")

    def test_a_second_start_opens_the_first_ones_window_and_ends(self):
        self.hide_with_keep_running()
        second = subprocess.run([WINE, BIN], env=wine_env(), stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=60)
        self.assertEqual(second.returncode, 0)
        self.assertTrue(wait_for(self.shown, timeout=10), "the first window did not open")
        self.assertEqual(self.program.state()["background"]["keep"], True)  # the first still serves
        self.choose_in_menu(last=True)
        self.assertEqual(self.process.wait(timeout=10), 0)

    def test_starting_with_the_session_is_the_users_run_value(self):
        self.send("background?session=1")
        self.assertEqual(self.program.state()["background"], {"keep": True, "session": True, "tray": True})
        query = subprocess.run([WINE, "reg", "query", self.run_key, "/v", "Dropvane"], env=wine_env(),
                               stdin=subprocess.DEVNULL, capture_output=True, encoding="utf-8", errors="replace",
                               timeout=60)
        self.assertEqual(query.returncode, 0, query.stdout)
        value = re.search(r"Dropvane\s+REG_SZ\s+(.+)", query.stdout).group(1).strip()
        self.assertRegex(value, r'^"[A-Za-z]:\\.*\\dropvane\.exe" --hidden$')
        self.send("background?session=0")
        self.assertEqual(self.program.state()["background"]["session"], False)
        self.assertNotEqual(prefix.run(WINE, "reg", "query", self.run_key, "/v", "Dropvane"), 0)
        # Still kept running until that is turned off too; then closing ends the program.
        self.send("background?keep=0")
        self.close_window()


class WindowsWindowAt144Dpi(ProgramWindow, unittest.TestCase):
    """The system scale at 150 %, set through Wine's own setting before the program starts."""

    desktop = r"HKCU\Control Panel\Desktop"

    @classmethod
    def setUpClass(cls):
        prefix.run(WINE, "reg", "add", cls.desktop, "/v", "LogPixels", "/t", "REG_DWORD", "/d", "144", "/f")

    @classmethod
    def tearDownClass(cls):
        prefix.run(WINE, "reg", "delete", cls.desktop, "/v", "LogPixels", "/f")

    def test_the_window_and_its_notice_are_laid_out_at_the_scaled_size(self):
        self.assertEqual(self.size(), (1320, 870))
        self.screenshot("window-windows-144dpi.png")
        notice = self.probe("texts")
        self.assertIn("does not have the Microsoft Edge WebView2 Runtime", notice)
        self.assertEqual(self.probe_size(400, 300), (1110, 750))
        self.close_window()


if __name__ == "__main__":
    unittest.main()

"""The Linux program in the notification area: on a private X display, with a session bus of
the test's own on which a fake desktop shows programs' icons (or does not)."""

import json
import os
import shlex
import signal
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import test_window  # noqa: E402
from support.display import Display  # noqa: E402
from support.tray_host import TrayHost  # noqa: E402
from support.waiting import wait_for  # noqa: E402
from test_window import BIN, WindowProgram, listening_port, x  # noqa: E402


def setUpModule():
    test_window.display = Display(window_manager=True).start()


def tearDownModule():
    test_window.display.stop()


def let_phones_in(program):
    """Phones get in without asking; answers the link token."""
    program.token = (program.data_dir / "token.txt").read_text().strip()
    program.control("access?same=0")
    return program.token


def send_file(program, name, body):
    """A phone's upload of `body` in one chunk, as the phone page sends it; answers its status and answer."""
    status, _, answer = program.chunk(f"up{zlib.crc32(name.encode()):08x}", 0, len(body), body,
                                      urllib.parse.quote(name))
    return status, answer


def hidden(program):
    return program.process.poll() is None and not program.visible_windows()


class TrayTest(unittest.TestCase):
    def setUp(self):
        self.host = TrayHost().start()
        self.addCleanup(self.host.stop)

    def wait_for_item(self, known=0):
        """The icon that registers with the host after the `known` first ones."""
        self.assertTrue(wait_for(lambda: len(self.host.registered()) > known, timeout=30),
                        "no icon registered with the host")
        return self.host.registered()[-1]

    def test_kept_running_it_serves_with_the_window_closed_and_its_menu_opens_and_quits(self):
        with WindowProgram(bus=self.host.address) as program:
            program.control("lang?v=en")
            self.assertEqual(program.state()["background"], {"keep": False, "session": False, "tray": True})
            self.assertEqual(program.control("background?keep=1")[0], 200)
            self.assertEqual(program.state()["background"]["keep"], True)
            self.assertEqual(json.loads((program.data_dir / "background.json").read_text()),
                             {"keepRunning": True, "offered": True})

            program.close_request()
            self.assertTrue(wait_for(lambda: hidden(program), timeout=10), "the window did not go")
            item = self.wait_for_item()
            self.assertEqual(self.host.item_property(item, "Status").strip(), "(<'Active'>,)")
            self.assertEqual([(label, enabled) for _, label, enabled in self.host.menu(item)],
                             [("Open Dropvane", True), ("Same Wi-Fi: on", False), ("Anywhere: off", False),
                              ("Quit", True)])

            # A phone's file lands and is told of while the window is hidden.
            let_phones_in(program)
            status, answer = send_file(program, "ảnh biển.jpg", b"sea" * 1000)
            self.assertEqual((status, json.loads(answer).get("done")), (200, True))
            self.assertTrue((program.home / "profile" / "Downloads" / "Dropvane" / "ảnh biển.jpg").is_file())
            self.assertTrue(wait_for(lambda: any("ảnh biển.jpg" in body for _, body in self.host.shown_notices()),
                                     timeout=20), self.host.shown_notices())

            self.host.click(item, "Open Dropvane")
            self.assertTrue(wait_for(lambda: program.visible_windows(), timeout=10), "the menu did not open the window")
            # The menu follows the page's language.
            program.control("lang?v=vi&keep=1")
            self.assertTrue(wait_for(lambda: self.host.menu(item)[0][1] == "Mở Dropvane", timeout=10))
            self.host.click(item, "Thoát")
            self.assertEqual(program.process.wait(10), 0)

    def test_the_first_close_after_phones_came_asks_once(self):
        with WindowProgram(bus=self.host.address) as program:
            token = let_phones_in(program)
            self.assertEqual(program.get(f"/{token}/api/list")[0], 200)
            program.close_request()
            # The page asks; the window stays, showing the question, and the program serves.
            self.assertTrue(wait_for(lambda: program.visible_windows() and program.state()["clients"] >= 1,
                                     timeout=10))
            self.assertFalse((program.data_dir / "background.json").exists())
            # Answered "keep running": the window goes, the icon shows.
            self.assertEqual(program.control("background?keep=1&close=1")[0], 200)
            self.assertTrue(wait_for(lambda: hidden(program), timeout=10))
            self.wait_for_item()
            program.process.send_signal(signal.SIGTERM)  # a log-off ends it, hidden or not
            self.assertEqual(program.process.wait(10), 0)

        # Asked once: with "quit" chosen, a later close after phones came ends the program.
        with tempfile.TemporaryDirectory() as home:
            data = Path(home) / "appdata" / "Dropvane"
            data.mkdir(parents=True)
            (data / "background.json").write_text('{"keepRunning":false,"offered":true}')
            with WindowProgram(bus=self.host.address, home=home) as program:
                token = let_phones_in(program)
                self.assertEqual(program.get(f"/{token}/api/list")[0], 200)
                program.close_request()
                self.assertEqual(program.process.wait(10), 0)

    def test_a_second_start_opens_the_first_ones_window(self):
        with WindowProgram(bus=self.host.address) as first:
            first.control("background?keep=1")
            first.close_request()
            self.assertTrue(wait_for(lambda: hidden(first), timeout=10))
            second = subprocess.run([BIN], env=first.env, capture_output=True, text=True, timeout=30)
            self.assertEqual((second.returncode, second.stdout, second.stderr), (0, "", ""))
            self.assertTrue(wait_for(lambda: first.visible_windows(), timeout=10), "the first window did not open")
            self.assertEqual(listening_port(first.pid), first.port)

    def test_started_with_the_session_it_starts_hidden_in_the_notification_area(self):
        with WindowProgram(bus=self.host.address) as program:
            program.control("lang?v=en&keep=1")  # kept for the next start
            self.assertEqual(program.control("background?session=1")[0], 200)
            self.assertEqual(program.state()["background"], {"keep": True, "session": True, "tray": True})
            entry = program.home / "home" / ".config" / "autostart" / "dropvane.desktop"
            lines = entry.read_text().splitlines()
            self.assertEqual(lines[0], "[Desktop Entry]")
            exec_line = next(line for line in lines if line.startswith("Exec="))
            # The entry's own escaping undone: a backslash stands for one in the quoted word.
            command = shlex.split(exec_line[len("Exec="):].replace("\\\\", "\\"))
            self.assertEqual(command, [str(Path(BIN).resolve()), "--hidden"])
            program.close_request()
            self.assertTrue(wait_for(lambda: hidden(program), timeout=10))
            self.host.click(self.wait_for_item(), "Quit")
            self.assertEqual(program.process.wait(10), 0)

            # As the session starts it: no window, the icon, the server answers.
            with WindowProgram(bus=self.host.address, arguments=command[1:], shown=False,
                               home=program.home) as started:
                item = self.wait_for_item(known=1)
                self.assertEqual(started.state()["background"]["keep"], True)
                self.assertEqual(started.visible_windows(), [])
                self.host.click(item, "Open Dropvane")
                self.assertTrue(wait_for(lambda: started.visible_windows(), timeout=10))
                # Turned off, the entry goes.
                self.assertEqual(started.control("background?session=0")[0], 200)
                self.assertFalse(entry.exists())
                self.assertEqual(started.state()["background"]["session"], False)


class LatePanelTest(unittest.TestCase):
    def test_started_hidden_before_the_panel_the_icon_shows_when_it_comes_and_the_window_when_it_goes(self):
        with TrayHost(watcher=False) as host, tempfile.TemporaryDirectory() as home:
            data = Path(home) / "appdata" / "Dropvane"
            data.mkdir(parents=True)
            (data / "background.json").write_text('{"keepRunning":true,"offered":true}')
            with WindowProgram(bus=host.address, home=home, arguments=["--hidden"], shown=False) as program:
                self.assertEqual(program.state()["background"]["tray"], False)
                host.start_watcher()
                self.assertTrue(wait_for(lambda: host.registered(), timeout=30), "no icon once the panel came")
                self.assertEqual(program.state()["background"]["tray"], True)
                self.assertEqual(program.visible_windows(), [])
                # Nothing shows the icon any more: the window is the way to the program.
                host.stop_watcher()
                self.assertTrue(wait_for(lambda: program.visible_windows(), timeout=30),
                                "the window stayed hidden without a panel")
                self.assertEqual(program.state()["background"]["tray"], False)
                program.window = program.visible_windows()[0]
                code, _ = program.close(timeout=10)
                self.assertEqual(code, 0)


class NoTrayTest(unittest.TestCase):
    def test_without_a_host_the_option_is_not_offered_and_closing_ends_the_program(self):
        with TrayHost(watcher=False) as host, tempfile.TemporaryDirectory() as home:
            data = Path(home) / "appdata" / "Dropvane"
            data.mkdir(parents=True)
            (data / "background.json").write_text('{"keepRunning":true,"offered":true}')
            with WindowProgram(bus=host.address, home=home) as program:
                self.assertEqual(program.state()["background"]["tray"], False)
                self.assertEqual(program.control("background?keep=1")[0], 404)
                self.assertEqual(program.control("background?session=1")[0], 404)
                code, _ = program.close(timeout=10)
                self.assertEqual(code, 0)
                self.assertEqual(host.registered(), [])


if __name__ == "__main__":
    unittest.main()

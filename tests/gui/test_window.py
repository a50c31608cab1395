"""The program with its window, on a private X display run by openbox."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from support.client import ProgramClient  # noqa: E402
from support.display import Display  # noqa: E402
from support.waiting import wait_for  # noqa: E402

BIN = os.environ.get("DROPVANE_BIN") or str(Path(__file__).resolve().parents[2] / "build" / "dropvane")
display = None


def setUpModule():
    global display
    display = Display(window_manager=True).start()


def tearDownModule():
    display.stop()


def x(*command):
    return subprocess.run(command, env=display.env(), capture_output=True, text=True, timeout=30).stdout


def listening_port(pid):
    """The TCP port that the process `pid` listens on, if any."""
    inodes = set()
    try:
        fds = list(Path(f"/proc/{pid}/fd").iterdir())
        table = Path(f"/proc/{pid}/net/tcp").read_text()
    except OSError:  # it has ended
        return None
    for fd in fds:
        try:
            target = os.readlink(fd)
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    for line in table.splitlines()[1:]:
        fields = line.split()
        if fields[3] == "0A" and fields[9] in inodes:  # LISTEN
            return int(fields[1].split(":")[1], 16)
    return None


class WindowProgram(ProgramClient):
    """The program on the test display with temporary home and data folders; `trace`
    records, through strace, what the program's server reads from its connections; `bus` is
    the address of a session bus for it, `arguments` come before the paths, and `shown` False
    starts a program whose window is not expected to show."""

    def __init__(self, *paths, trace=False, bus=None, arguments=(), shown=True, home=None):
        super().__init__()
        self.bus, self.arguments, self.shown = bus, list(arguments), shown
        self.own_home = home is None
        self.home = Path(tempfile.mkdtemp(prefix="dropvane-window-")) if home is None else Path(home)
        (self.home / "home").mkdir(exist_ok=True)
        self.paths = [str(p) for p in paths]
        self.trace_log = self.home / "trace.txt" if trace else None

    @property
    def data_dir(self):
        return self.home / "appdata" / "Dropvane"

    def __enter__(self):
        env = display.env()
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
            env.pop(name, None)
        env.update(HOME=str(self.home / "home"), LOCALAPPDATA=str(self.home / "appdata"),
                   USERPROFILE=str(self.home / "profile"), COMPUTERNAME="TestPC")
        if self.bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        command = [BIN, *self.arguments, *self.paths]
        if self.trace_log:
            command = ["strace", "-f", "-qq", "-e", "trace=read,recvfrom,recvmsg", "-e", "signal=none",
                       "-s", "300", "-o", str(self.trace_log), *command]
        self.env = env
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.pid = self.process.pid
        if self.trace_log:
            # The tracer's child that listens: a child the web view starts shows as the
            # program too until it runs its own file.
            children = Path(f"/proc/{self.pid}/task/{self.pid}/children")
            listening = lambda: next((int(pid) for pid in children.read_text().split() if listening_port(pid)), None)
            if not wait_for(listening, timeout=30):
                raise RuntimeError("strace started no program that listens")
            self.pid = listening()
        # A window prints nothing (its output may end up in a session log): the port is the
        # one it listens on, the desktop key the one its web view asks for.
        if not wait_for(lambda: listening_port(self.pid), timeout=10):
            raise RuntimeError("the program listens on no port")
        self.port = listening_port(self.pid)
        self.desktop_key = self.key_in_requests()
        if not self.shown:
            return self
        # Windows of earlier programs may still be going away, so the search is repeated.
        if not wait_for(lambda: self.visible_windows(), timeout=30):
            raise RuntimeError("no window appeared")
        self.window = self.visible_windows()[0]
        # The window manager takes the window over a moment after it appears.
        managed = lambda: [int(line.split()[0], 16) for line in x("wmctrl", "-l").splitlines()]
        if not wait_for(lambda: int(self.window) in managed(), timeout=10):
            raise RuntimeError("the window manager did not take the window")
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            # Under strace the program is strace's child, and strace leaves it running when killed.
            for child in Path(f"/proc/{self.process.pid}/task/{self.process.pid}/children").read_text().split():
                os.kill(int(child), signal.SIGKILL)
            self.process.kill()
        self.process.wait()
        for stream in (self.process.stdout, self.process.stderr):
            stream.close()
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def visible_windows(self):
        search = ["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.pid), "--name", "^Dropvane$"]
        return x(*search).split()

    def size(self):
        info = x("xwininfo", "-id", self.window)
        return (int(re.search(r"Width: (\d+)", info).group(1)), int(re.search(r"Height: (\d+)", info).group(1)))

    def screenshot(self, path):
        subprocess.run(["import", "-window", self.window, str(path)], env=display.env(), check=True, timeout=30)
        return int(subprocess.run(["identify", "-format", "%k", str(path)], capture_output=True, text=True,
                                  check=True).stdout)

    def answer_dialog(self, title, location=None):
        """Waits for the program's dialog titled `title`, checks that it belongs to the window,
        and enters `location` in it (pasted: typed letters race the completion), or cancels."""
        search = ["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.pid), "--name", f"^{re.escape(title)}$"]
        if not wait_for(lambda: x(*search).split(), timeout=20):
            raise AssertionError(f"no dialog titled {title!r}")
        dialog = x(*search).split()[0]
        owner = re.search(r"window id # (0x[0-9a-f]+)", x("xprop", "-id", dialog, "WM_TRANSIENT_FOR"))
        if not owner or int(owner.group(1), 16) != int(self.window):
            raise AssertionError(f"the dialog {title!r} does not belong to the window {hex(int(self.window))}: "
                                 + x("xprop", "-id", dialog, "WM_TRANSIENT_FOR", "WM_NAME", "_NET_WM_PID"))

        def give_keyboard():
            x("xdotool", "windowactivate", "--sync", dialog)
            if not wait_for(lambda: x("xdotool", "getwindowfocus").strip() == dialog, timeout=10):
                raise AssertionError(f"the dialog {title!r} did not take the keyboard")

        give_keyboard()
        answer = "Escape"
        if location is not None:
            answer = "Return"
            # The clipboard serves one paste and ends, so the whole location is in the dialog
            # before the first Return; keys that come before the dialog is ready for them are
            # lost, and given again until the paste is asked for. The folder view, not the recent
            # files that the dialog may open with, takes a location.
            clipboard = subprocess.Popen(["xclip", "-quiet", "-loops", "1", "-selection", "clipboard"],
                                         stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, env=display.env())
            clipboard.stdin.write(str(location).encode())
            clipboard.stdin.close()
            try:
                for _ in range(10):
                    x("xdotool", "key", "alt+Home", "ctrl+l", "ctrl+v")
                    if wait_for(lambda: clipboard.poll() is not None, timeout=3):
                        break
                    give_keyboard()
                else:
                    raise AssertionError(f"the dialog {title!r} never asked for the location")
            finally:
                if clipboard.poll() is None:
                    clipboard.kill()
                    clipboard.wait()
        # A key that comes while the dialog is still reading a folder is not taken: it is given
        # again until the dialog closes.
        closed = lambda: not x(*search).split()
        for _ in range(10):
            x("xdotool", "key", answer)
            if wait_for(closed, timeout=2):
                break
        if not wait_for(closed, timeout=20):
            raise AssertionError(f"the dialog {title!r} did not close")

    def wait_for_web_view(self):
        """Waits until the web view has started and keeps its stored data."""
        profile = self.data_dir / "wv2"
        return wait_for(lambda: any(p.is_file() for p in (profile / "data").rglob("*"))
                        and any(p.is_file() for p in (profile / "cache").rglob("*")), timeout=30)

    def colours_shown(self):
        return self.screenshot(self.home / "shot.png")

    def key_in_requests(self):
        """The desktop key in the requests that the web view sends, read from the trace, or
        from a trace of the running program taken until one of them shows it."""
        find = lambda text: re.search(r'"(?:GET|POST) /a/(\w+)/', text)
        if self.trace_log:
            if not wait_for(lambda: find(self.trace_log.read_text(errors="replace")), timeout=30):
                raise RuntimeError("the web view did not ask for the desktop page")
            return find(self.trace_log.read_text(errors="replace")).group(1)
        log = self.home / f"key-trace-{self.pid}.txt"  # a home may serve several runs
        tracer = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=read,recvfrom,recvmsg", "-e", "signal=none",
                                   "-s", "300", "-o", str(log), "-p", str(self.pid)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            # The page asks for its state every 800 ms.
            if not wait_for(lambda: log.exists() and find(log.read_text(errors="replace")), timeout=30):
                raise RuntimeError("the web view did not ask for the desktop page")
            return find(log.read_text(errors="replace")).group(1)
        finally:
            tracer.terminate()  # detaches; the program goes on
            tracer.wait()

    def output_so_far(self):
        """What the program has written to its standard output until now."""
        fd = self.process.stdout.fileno()
        os.set_blocking(fd, False)
        try:
            return os.read(fd, 65536).decode()
        except BlockingIOError:  # nothing written, and the pipe still open
            return ""

    def requests_received(self):
        """The request lines that the program's server has read, in order."""
        text = self.trace_log.read_text(errors="replace")
        return re.findall(r'"((?:GET|POST|HEAD) [^ ]+) HTTP/1\.1\\r\\n', text)

    def close_request(self):
        """Asks the window manager to close the window, as the user's click does."""
        x("wmctrl", "-i", "-c", hex(int(self.window)))

    def close(self, timeout):
        """Closes the window through the window manager; answers the exit code and the time it took."""
        started = time.monotonic()
        x("wmctrl", "-i", "-c", hex(int(self.window)))
        code = self.process.wait(timeout)
        return code, time.monotonic() - started


class WindowTest(unittest.TestCase):
    def test_window_size_limits_and_icon(self):
        with WindowProgram() as program:
            self.assertEqual(program.size(), (880, 580))
            hints = x("xprop", "-id", program.window, "WM_NORMAL_HINTS")
            self.assertIn("program specified minimum size: 740 by 500", hints)
            x("xdotool", "windowsize", program.window, "500", "300")
            wait_for(lambda: program.size() == (740, 500), timeout=10)
            self.assertEqual(program.size(), (740, 500))
            x("xdotool", "windowsize", program.window, "1000", "700")
            wait_for(lambda: program.size() == (1000, 700), timeout=10)
            self.assertEqual(program.size(), (1000, 700))

            icons = re.findall(r"Icon \((\d+) x (\d+)\)", x("xprop", "-len", "4000000", "-id", program.window, "_NET_WM_ICON"))
            self.assertEqual(sorted(int(w) for w, h in icons if w == h), [16, 24, 32, 48, 64, 128, 256])

    def test_page_is_requested_drawn_and_polls(self):
        with tempfile.TemporaryDirectory() as files:
            files = Path(files)
            (files / "Báo cáo tháng 6.pdf").write_bytes(b"%PDF" + bytes(180_000))
            (files / "Ảnh kỳ nghỉ").mkdir()
            (files / "Ảnh kỳ nghỉ" / "biển.jpg").write_bytes(bytes(2_400_000))
            with WindowProgram(files / "Báo cáo tháng 6.pdf", files / "Ảnh kỳ nghỉ", trace=True) as program:
                page = f"GET /a/{program.desktop_key}/"
                self.assertTrue(wait_for(lambda: page in program.requests_received(), timeout=30),
                                "the web view did not ask for the desktop page")
                self.assertTrue(wait_for(lambda: program.colours_shown() > 1, timeout=30), "the window stayed blank")
                # The desktop key and the link are for the window alone.
                self.assertEqual(program.output_so_far(), "")
                state = f"GET /a/{program.desktop_key}/state"
                self.assertTrue(wait_for(lambda: program.requests_received().count(state) >= 3, timeout=30),
                                "the page does not poll")
                # A picture of the window goes beside the program, with the page tests' pictures.
                shots = Path(BIN).parent / "screenshots"
                shots.mkdir(exist_ok=True)
                program.screenshot(shots / "window.png")
                code, _ = program.close(timeout=10)
                self.assertEqual(code, 0)

    def test_close_through_window_manager_ends_quickly_with_success(self):
        with WindowProgram() as program:
            self.assertTrue(program.wait_for_web_view())
            code, took = program.close(timeout=2)
            self.assertEqual(code, 0)
            self.assertLess(took, 2)
            self.assertEqual(program.process.stderr.read(), "")

    def test_paths_on_the_command_line_are_shared_at_start(self):
        with tempfile.TemporaryDirectory() as files:
            (Path(files) / "note.txt").write_text("note")
            (Path(files) / "Ảnh").mkdir()
            with WindowProgram(Path(files) / "note.txt", Path(files) / "missing", Path(files) / "Ảnh") as program:
                items = [(item["id"], item["name"], item["dir"]) for item in program.state()["items"]]
                self.assertEqual(items, [(1, "note.txt", False), (2, "Ảnh", True)])

    def test_with_a_window_a_new_phone_asks_unless_the_user_lets_any_phone_in(self):
        with WindowProgram() as program:
            program.token = (program.data_dir / "token.txt").read_text().strip()
            access = program.state()["access"]
            self.assertEqual((access["askSameNetwork"], access["askAnywhere"]), (True, True))
            self.assertEqual(program.get(f"/{program.token}/api/list")[0], 403)
            status, headers, body = program.get(f"/{program.token}/api/access")
            self.assertEqual((status, json.loads(body)["state"]), (200, "waiting"))
            self.assertIn("HttpOnly; SameSite=Strict", headers["set-cookie"])
            self.assertEqual(len(program.state()["access"]["requests"]), 1)

            self.assertEqual(program.control("access?same=0")[0], 200)
            self.assertEqual(program.get(f"/{program.token}/api/list")[0], 200)
            # The choice is kept for the next start; the anywhere link, of which nothing was
            # chosen, keeps asking.
            kept = json.loads((program.data_dir / "access.json").read_text())
            self.assertEqual(kept["askSameNetwork"], False)
            self.assertNotIn("askAnywhere", kept)
            self.assertEqual(program.state()["access"]["askAnywhere"], True)

    def test_pickers_asked_for_by_the_page(self):
        with tempfile.TemporaryDirectory() as files, WindowProgram(trace=True) as program:
            files = Path(files)
            (files / "note.txt").write_text("note")
            (files / "Ảnh").mkdir()
            (files / "Ảnh" / "biển.jpg").write_bytes(bytes(1234))
            (files / "Nhận").mkdir()
            # The page sends its own language choice once it has loaded; the test's choice comes after.
            language = f"POST /a/{program.desktop_key}/lang?v="
            self.assertTrue(wait_for(lambda: any(r.startswith(language) for r in program.requests_received()),
                                     timeout=30))
            program.control("lang?v=vi")

            # Cancelled: nothing changes.
            program.control("pick?kind=files")
            program.answer_dialog("Chọn file để gửi")
            program.control("pick?kind=recv")
            program.answer_dialog("Chọn nơi lưu file nhận")
            state = program.state()
            self.assertEqual((state["items"], state["recvDir"]), ([], str(program.home / "profile" / "Downloads" / "Dropvane")))
            # Confirmed.
            program.control("pick?kind=dir")
            program.answer_dialog("Chọn thư mục để gửi", files / "Ảnh")
            program.control("lang?v=en")
            program.control("pick?kind=files")
            program.answer_dialog("Choose files to send", files / "note.txt")
            program.control("pick?kind=recv")
            program.answer_dialog("Choose where to save received files", files / "Nhận")

            self.assertTrue(wait_for(lambda: program.state()["recvDir"] == str(files / "Nhận"), timeout=10))
            self.assertEqual((program.data_dir / "recv.txt").read_text(), str(files / "Nhận"))
            # A shared folder is counted.
            self.assertTrue(wait_for(lambda: program.state()["items"][0]["size"] == 1234, timeout=10))
            items = [(item["id"], item["name"], item["size"]) for item in program.state()["items"]]
            self.assertEqual(items, [(1, "Ảnh", 1234), (2, "note.txt", 4)])

    def test_termination_signal_acts_as_close(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name), WindowProgram() as program:
                program.process.send_signal(sig)
                self.assertEqual(program.process.wait(5), 0)

    def test_web_view_keeps_its_files_in_the_data_folder(self):
        with WindowProgram() as program:
            self.assertTrue(program.wait_for_web_view())
            program.close(timeout=10)
            self.assertEqual((program.data_dir / "wv2").stat().st_mode & 0o777, 0o700)
            # Only GLib's settings cache may appear in the home folder; nothing of the web view.
            home = program.home / "home"
            left = sorted(str(p.relative_to(home)) for p in home.rglob("*") if p.is_file())
            self.assertEqual([p for p in left if p != ".cache/dconf/user"], [])


if __name__ == "__main__":
    unittest.main()

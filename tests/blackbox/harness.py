"""Starts the built program on loopback and speaks HTTP to it, for the black-box tests."""

import http.client
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

BIN = os.environ.get("DROPVANE_BIN") or str(Path(__file__).resolve().parents[2] / "build" / "dropvane")


class Program:
    """One running copy of the program in headless mode, with its own data and home folders.

    Use as a context manager. `home` holds the data folder ("appdata/Dropvane") and the
    default receive folder ("profile/Downloads/Dropvane")."""

    def __init__(self, *paths, home=None, env=None, args=()):
        self.owns_home = home is None
        self.home = Path(home or tempfile.mkdtemp(prefix="dropvane-test-"))
        self.paths = [str(p) for p in paths]
        self.extra_env = env or {}
        self.args = list(args)
        self.process = None

    @property
    def data_dir(self):
        return self.home / "appdata" / "Dropvane"

    @property
    def recv_dir(self):
        return self.home / "profile" / "Downloads" / "Dropvane"

    def start(self):
        env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        env.update(
            LOCALAPPDATA=str(self.home / "appdata"),
            USERPROFILE=str(self.home / "profile"),
            COMPUTERNAME="TestPC",
        )
        env.update(self.extra_env)
        self.process = subprocess.Popen(
            [BIN, "--headless", *self.args, *self.paths],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            env=env,
            text=True,
        )
        self.lines = [self.process.stdout.readline().rstrip("\n") for _ in range(3)]
        match = re.fullmatch(r"Dropvane \S+ on port (\d+)", self.lines[0])
        if not match:
            self.stop()
            raise RuntimeError(f"unexpected start-up output: {self.lines!r}")
        self.port = int(match.group(1))
        self.desktop_key = re.fullmatch(r"Desktop page: http://127\.0\.0\.1:\d+/a/(\w+)/", self.lines[1]).group(1)
        self.token = (self.data_dir / "token.txt").read_text(encoding="utf-8").strip()
        return self

    def stop(self, sig=signal.SIGTERM, timeout=5):
        """Ends the program with `sig` and returns its exit code."""
        if self.process is None or self.process.poll() is not None:
            return self.process.returncode if self.process else None
        self.process.send_signal(sig)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        for stream in (self.process.stdout, self.process.stderr):
            stream.close()
        if self.owns_home:
            shutil.rmtree(self.home, ignore_errors=True)

    # --- talking to it

    def connect(self, timeout=10):
        return socket.create_connection(("127.0.0.1", self.port), timeout=timeout)

    def raw(self, data, timeout=10):
        """Sends raw bytes on a new connection and returns every byte until the peer closes."""
        with self.connect(timeout) as sock:
            sock.sendall(data)
            sock.shutdown(socket.SHUT_WR)
            return read_all(sock)

    def request(self, method, path, body=None, headers=None, timeout=30):
        """One request on a new connection; returns (status, headers as a dict with lower-case names, body)."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            response = conn.getresponse()
            data = response.read()
            return response.status, {k.lower(): v for k, v in response.getheaders()}, data
        finally:
            conn.close()

    def get(self, path, **kwargs):
        return self.request("GET", path, **kwargs)

    def control(self, method, command, **kwargs):
        """A request to the desktop page's control API, made as the window makes it."""
        headers = {"Host": f"127.0.0.1:{self.port}", **kwargs.pop("headers", {})}
        return self.request(method, f"/a/{self.desktop_key}/{command}", headers=headers, **kwargs)

    def ping_ok(self, within=1.0):
        """True when "/__ping" answers "dropvane" within `within` seconds."""
        try:
            status, _, body = self.get("/__ping", timeout=within)
            return status == 200 and body == b"dropvane"
        except OSError:
            return False

    def thread_count(self):
        return int(re.search(r"^Threads:\s+(\d+)", Path(f"/proc/{self.process.pid}/status").read_text(), re.M).group(1))

    def fd_count(self):
        return len(os.listdir(f"/proc/{self.process.pid}/fd"))

    def wait_for(self, condition, timeout=5.0, step=0.05):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return True
            time.sleep(step)
        return condition()


def read_all(sock):
    chunks = []
    while True:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            break
        if not chunk:
            break
        chunks.append(chunk)
    return b"".join(chunks)


def split_response(raw):
    """(status, headers dict with lower-case names, body) of one raw HTTP response."""
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, body

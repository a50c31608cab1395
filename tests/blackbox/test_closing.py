"""Closing the program answers in time, whatever it waits on outside itself: curl runs of the
anywhere link that never end (an outdated run's too), a file system that stopped answering
while a folder is counted, downloaded or received into, a phone that stopped reading. The
close request (SIGTERM here, Ctrl+C under Wine; the window's close takes the same path) ends
the program with exit code 0 within its bound of about 2 s, and no child outlives it."""

import ctypes
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

from harness import (SANITIZER, WINE, Program, native_path, process_running, recorded_runs, search_path, wait_for,
                     write_fake)

# The program's own bound is 2 s; this leaves room for a loaded machine and checked builds.
CLOSING_LIMIT = 10 if SANITIZER else 5


def close_within_bound(case, p):
    """Asks the program to end and checks that it did so with exit code 0 in time."""
    started = time.monotonic()
    code = p.stop(timeout=CLOSING_LIMIT + 5)
    took = time.monotonic() - started
    case.assertEqual(code, 0)
    case.assertLess(took, CLOSING_LIMIT, "the program took too long to end")


CONTROL = Path("/sys/fs/fuse/connections")


class HungFileSystem:
    """A FUSE file system at `mountpoint` whose server never answers: every look at it (a
    stat, a listing, an open) waits until the file system goes, as on a network share that
    stopped answering; the Windows build under Wine meets it through drive Z:. Needs root and
    /dev/fuse; nothing of FUSE beyond the kernel's."""

    def __init__(self, mountpoint):
        self.mountpoint = Path(mountpoint)
        self.mountpoint.mkdir(parents=True)
        self.fd = os.open("/dev/fuse", os.O_RDWR | os.O_CLOEXEC)
        options = f"fd={self.fd},rootmode=40000,user_id=0,group_id=0".encode()
        libc = ctypes.CDLL(None, use_errno=True)
        if libc.mount(b"dropvane-hung", bytes(self.mountpoint), b"fuse", 0, options) != 0:
            error = ctypes.get_errno()
            os.close(self.fd)
            raise OSError(error, os.strerror(error))

        # The kernel counts the requests that wait on each FUSE file system, whoever made them (the
        # program, or under Wine its server), in the FUSE control file system.
        self.mounted_control = False
        if not any(CONTROL.iterdir()):
            subprocess.run(["mount", "-t", "fusectl", "fusectl", str(CONTROL)], check=True)
            self.mounted_control = True
        device = next(line.split()[2] for line in Path("/proc/self/mountinfo").read_text().splitlines()
                      if line.split()[4] == str(self.mountpoint))
        self.waiting_count = CONTROL / device.split(":")[1] / "waiting"

    def waiting(self):
        """How many requests wait on the file system."""
        return int(self.waiting_count.read_text())

    def close(self):
        os.close(self.fd)  # the connection ends: everything still waiting on it fails
        subprocess.run(["umount", "-l", str(self.mountpoint)], check=False)
        if self.mounted_control:
            subprocess.run(["umount", str(CONTROL)], check=False)


def hung_file_system(mountpoint):
    """A HungFileSystem, or a reason why none can be made here."""
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
        return None, "a FUSE mount needs root and /dev/fuse"
    try:
        return HungFileSystem(mountpoint), None
    except OSError as error:
        return None, f"no FUSE mount here: {error}"


class Closing(unittest.TestCase):
    def setUp(self):
        self.home = Path(tempfile.mkdtemp(prefix="dropvane-closing-"))
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)

    def test_curl_runs_that_never_end_after_on_off_on(self):
        calls = self.home / "calls"
        calls.mkdir()
        (self.home / "bin").mkdir()
        # No connector anywhere: each run downloads it, and the download never ends.
        write_fake(self.home / "bin", "curl", calls, "curl", exit="wait")
        program = Program(home=self.home, env={"PATH": search_path(self.home / "bin")}, launcher_job=False)
        with program as p:
            def curl_runs():
                if WINE:
                    return [pid for pid in p.processes("curl.exe") if process_running(pid)]
                return [run["pid"] for run in recorded_runs(calls, "curl") if process_running(run["pid"])]

            self.assertEqual(p.control("tunnel?on=1")[0], 200)
            self.assertTrue(wait_for(lambda: len(curl_runs()) == 1, timeout=10))
            self.assertEqual(p.control("tunnel")[0], 200)
            self.assertTrue(wait_for(lambda: not curl_runs(), timeout=10), "off ends the download")
            self.assertEqual(p.control("tunnel?on=1")[0], 200)
            self.assertTrue(wait_for(lambda: len(curl_runs()) == 1, timeout=10), "the second run's download")
            left = curl_runs()

            close_within_bound(self, p)
            # Ended by the program (or with it, by the system), never left behind.
            self.assertTrue(wait_for(lambda: not [pid for pid in left if process_running(pid)], timeout=2),
                            "a curl run outlived the program")
            leftovers = [f.name for f in p.data_dir.iterdir() if f.name.endswith(".download")]
            self.assertEqual(leftovers, [], "an ended download left its file")

    def test_file_system_that_stops_answering(self):
        share = self.home / "share"
        share.mkdir()
        (share / "a.txt").write_bytes(b"a" * 1000)
        hung, reason = hung_file_system(share / "network")
        if hung is None:
            self.skipTest(reason)
        # The mount goes before the folders are removed, which would wait on it too.
        self.addCleanup(hung.close)
        data = self.home / "appdata" / "Dropvane"
        data.mkdir(parents=True, mode=0o700)
        (data / "recv.txt").write_text(native_path(share / "network" / "received"), encoding="utf-8")

        waiting_before = hung.waiting()
        with Program(share, home=self.home) as p:
            # The folder's size is being counted (0 shows as not counted): the count waits on the mount.
            self.assertEqual(p.state()["items"][0]["size"], 0)

            def ask(request):
                # Stays waiting for an answer that does not come before the program ends.
                sock = p.connect(timeout=CLOSING_LIMIT + 10)
                sock.sendall(request)
                try:
                    while sock.recv(65536):
                        pass
                except OSError:
                    pass
                finally:
                    sock.close()

            download = f"GET /{p.token}/f/1/share.zip HTTP/1.1\r\nHost: x\r\n\r\n".encode()
            upload = (f"POST /{p.token}/up?u=hung1&o=0&t=3 HTTP/1.1\r\nHost: x\r\nX-Name: a.txt\r\n"
                      "Content-Length: 3\r\n\r\nabc").encode()
            askers = [threading.Thread(target=ask, args=(request,), daemon=True) for request in (download, upload)]
            for asker in askers:
                asker.start()
            # The count, the download and the upload each wait on the mount; under Wine only two
            # requests of theirs reach it.
            reach = 2 if WINE else 3
            self.assertTrue(wait_for(lambda: hung.waiting() >= waiting_before + reach, timeout=30),
                            f"{hung.waiting() - waiting_before} requests wait on the mount")
            self.assertTrue(all(asker.is_alive() for asker in askers), "both requests wait on the mount")
            self.assertTrue(p.ping_ok(within=2), "the server itself still answers")

            close_within_bound(self, p)

    def test_phone_that_stopped_reading(self):
        share = self.home / "big.bin"
        with open(share, "wb") as f:
            f.truncate(256 * 1024 * 1024)
        with Program(share, home=self.home) as p:
            sock = p.connect()
            self.addCleanup(sock.close)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.sendall(f"GET /{p.token}/f/1 HTTP/1.1\r\nHost: x\r\n\r\n".encode())
            self.assertTrue(sock.recv(100).startswith(b"HTTP/1.1 200"))
            # The program's send buffer fills; it waits on this phone.
            self.assertTrue(wait_for(lambda: (p.queues(sock) or {"unsent": 0})["unsent"] >= 64 * 1024, timeout=30))
            close_within_bound(self, p)


if __name__ == "__main__":
    unittest.main()

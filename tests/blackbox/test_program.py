"""The program as a whole: start-up output, stored settings, second copies, ending on a signal."""

import os
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import SANITIZER, WINE, Program, command, wait_for

ALPHABET = set("ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789")


class StartUp(unittest.TestCase):
    def test_output_lines_and_private_data_folder(self):
        with Program() as program:
            self.assertRegex(program.lines[0], r"^Dropvane \d+\.\d+\.\d+ on port \d+$")
            self.assertEqual(program.lines[1], f"Desktop page: http://127.0.0.1:{program.port}/a/{program.desktop_key}/")
            self.assertEqual(len(program.desktop_key), 32)
            self.assertLessEqual(set(program.desktop_key), ALPHABET)
            self.assertRegex(program.lines[2],
                             rf"^Same network: (none|http://\d+\.\d+\.\d+\.\d+:{program.port}/{program.token}/)$")
            if not WINE:  # Windows keeps the data private by the folder's access list, not by modes
                self.assertEqual(stat.S_IMODE(program.data_dir.stat().st_mode), 0o700)
                self.assertEqual(stat.S_IMODE((program.data_dir / "token.txt").stat().st_mode), 0o600)

    def test_token_file_cases(self):
        cases = [
            ("missing", None, None),
            ("valid with line end", "Abcdefghij23\r\n", "Abcdefghij23"),
            ("surrounded by blanks", "  0O0O0O0O0O0O0O0O0O0O0O0O0O0O0O0O0O0O0O  ", "0O0O0O0O0O0O0O0O0O0O0O0O0O0O0O0O0O0O0O"),
            ("too short", "abc", None),
            ("nine characters", "abcdefghi", None),
            ("dash", "abcdef-ghijk", None),
            ("byte-order mark", "\ufeffAbcdefghij23", None),
        ]
        for what, stored, kept in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as home:
                data = Path(home) / "appdata" / "Dropvane"
                if stored is not None:
                    data.mkdir(parents=True)
                    (data / "token.txt").write_text(stored, encoding="utf-8", newline="")
                with Program(home=home) as program:
                    if kept:
                        self.assertEqual(program.token, kept)
                    else:
                        self.assertEqual(len(program.token), 12)
                        self.assertLessEqual(set(program.token), ALPHABET)
                    self.assertEqual(program.get(f"/{program.token}")[0], 302)
                with Program(home=home) as again:
                    self.assertEqual(again.token, (data / "token.txt").read_text().strip())
                    self.assertEqual(again.get(f"/{program.token if not kept else kept}")[0], 302)

    def test_second_copy_takes_another_port_and_the_same_token(self):
        with tempfile.TemporaryDirectory() as home:
            with Program(home=home) as first, Program(home=home) as second:
                # Other programs (tests running side by side) may hold or free ports meanwhile,
                # so only "another port" is certain.
                self.assertNotEqual(first.port, second.port)
                self.assertEqual(first.token, second.token)
                self.assertNotEqual(first.desktop_key, second.desktop_key)
                for program in (first, second):
                    self.assertEqual(program.get(f"/{program.token}")[0], 302)

    def test_bad_path_is_reported_and_skipped(self):
        with tempfile.TemporaryDirectory() as files:
            good = Path(files) / "good.txt"
            good.write_text("hi")
            with Program(good, Path(files) / "missing.txt") as program:
                self.assertEqual(program.stop(), 0)
                self.assertIn("missing.txt", program.error_output())

    def test_help_and_version(self):
        help_run = subprocess.run(command("--help"), capture_output=True, text=True, timeout=10)
        self.assertEqual(help_run.returncode, 0)
        self.assertIn("--headless", help_run.stdout)
        version_run = subprocess.run(command("--version"), capture_output=True, text=True, timeout=10)
        self.assertEqual(version_run.returncode, 0)
        self.assertRegex(version_run.stdout, r"^Dropvane \d+\.\d+\.\d+\n$")
        bad = subprocess.run(command("--bogus"), capture_output=True, text=True, timeout=10)
        self.assertEqual(bad.returncode, 2)


class Ending(unittest.TestCase):
    def test_signals_end_with_zero_even_with_stalled_connections(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig=sig), Program() as program:
                idle = program.connect()
                half_header = program.connect()
                half_header.sendall(b"GET /__ping HTTP/1.1\r\nHo")
                half_body = program.connect()
                half_body.sendall(b"POST /__ping HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\nabc")
                # Connections are taken in the order they arrive: the last read, all are held.
                self.assertTrue(wait_for(lambda: all(map(program.has_read_all_of, (half_header, half_body))),
                                         timeout=30))
                started = time.monotonic()
                self.assertEqual(program.stop(sig), 0)
                self.assertLess(time.monotonic() - started, 2.0)
                for sock in (idle, half_header, half_body):
                    sock.close()

    def test_stop_in_the_middle_of_everything_is_quick_and_loses_nothing(self):
        home = Path(tempfile.mkdtemp(prefix="dropvane-test-"))
        self.addCleanup(shutil.rmtree, home, True)
        shared = home / "shared"
        shared.mkdir()
        for index in range(4):  # sparse: the archive is long, the disk untouched
            with open(shared / f"big{index}.bin", "wb") as f:
                f.truncate(256 << 20)
        chunk_size = 1 << 20
        uploads = {f"stop{index}": os.urandom(3 * chunk_size) for index in range(3)}
        sockets = []
        self.addCleanup(lambda: [sock.close() for sock in sockets])

        with Program(shared, home=home) as program:
            for _ in range(50):  # keep-alive connections between requests
                sock = program.connect()
                sock.sendall(b"GET /__ping HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertIn(b"dropvane", sock.recv(4096))
                sockets.append(sock)
            for _ in range(4):  # folder downloads that have begun and go on
                sock = program.connect()
                sock.sendall(f"GET /{program.token}/f/1/shared.zip HTTP/1.1\r\nHost: x\r\n\r\n".encode())
                received = 0
                while received < 1 << 20:
                    received += len(sock.recv(65536))
                sockets.append(sock)
            for upload_id, data in uploads.items():  # a chunk's body half sent
                sock = program.connect()
                half = data[chunk_size:chunk_size + chunk_size // 2]
                sock.sendall(program.raw_chunk(upload_id, chunk_size, len(data), half, f"{upload_id}.bin",
                                               length=chunk_size))
                sockets.append(sock)
            self.assertTrue(wait_for(lambda: all(map(program.has_read_all_of, sockets[-len(uploads):])), timeout=30),
                            "the halves of the chunks reached the program")
            started = time.monotonic()
            self.assertEqual(program.stop(signal.SIGTERM), 0)
            self.assertLess(time.monotonic() - started, 5.0 if SANITIZER else 1.0)

        # The next run takes the uploads up again, whole and with the right bytes.
        with Program(home=home) as program:
            for upload_id, data in uploads.items():
                for offset in range(0, len(data), chunk_size):
                    status, _, _ = program.chunk(upload_id, offset, len(data), data[offset:offset + chunk_size],
                                                 f"{upload_id}.bin")
                    self.assertEqual(status, 200)
                self.assertEqual((program.recv_dir / f"{upload_id}.bin").read_bytes(), data)


if __name__ == "__main__":
    unittest.main()

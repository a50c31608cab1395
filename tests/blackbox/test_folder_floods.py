"""Many requests of one shared folder at once: they share one plan of its archive, read each
file once for its CRC, and stop reading when their phones have gone. Each case prints the
figure it bounds against an anchor measured in the same run; the figures of time and memory
are printed, never asserted (that plans are shared is shown by the plan cache's own tests)."""

import os
import socket
import tempfile
import threading
import unittest
from pathlib import Path

from harness import SANITIZER, WINE, Program, split_response, wait_for

MiB = 1024 * 1024
REQUESTS = 16


def cpu_seconds(pid):
    fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_rss(pid):
    status = Path(f"/proc/{pid}/status").read_text()
    return int(status.split("VmHWM:")[1].split()[0]) * 1024


def bytes_read(pid):
    """What the process has read through system calls: files, and its sockets and pipes."""
    for line in Path(f"/proc/{pid}/io").read_text().splitlines():
        if line.startswith("rchar:"):
            return int(line.split()[1])
    raise AssertionError("no rchar")


def head_of_answer(sock):
    """Reads up to the end of the answer's header; (status, headers)."""
    data = b""
    while b"\r\n\r\n" not in data:
        piece = sock.recv(65536)
        if not piece:
            raise ConnectionError("closed before the header ended")
        data += piece
    status, headers, _ = split_response(data.split(b"\r\n\r\n", 1)[0] + b"\r\n\r\n")
    return status, headers


def at_once(program, requests):
    """Sends every request on a connection of its own at the same moment and returns each
    answer's (status, headers) with its connection still open."""
    socks = [program.connect(timeout=120) for _ in requests]
    answers = [None] * len(requests)
    start = threading.Barrier(len(requests))

    def ask(i):
        start.wait()
        socks[i].sendall(requests[i])
        answers[i] = head_of_answer(socks[i])

    threads = [threading.Thread(target=ask, args=(i,)) for i in range(len(requests))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return answers, socks


def downloads_ended(program):
    return not any(phone["getting"] for phone in program.state()["inbox"])


@unittest.skipIf(WINE, "figures of the Linux program: Wine adds its own reading and memory")
@unittest.skipIf(SANITIZER, "figures of the plain build: a checked build plans 200,000 entries many times slower")
class FolderFloodTest(unittest.TestCase):
    def test_sixteen_heads_of_a_huge_folder_cost_about_one_planned_download(self):
        """A folder of 200,000 entries: 16 HEADs at once against one GET of its archive, each in
        a program of its own. Every HEAD planning alone would take 16 times the CPU and the
        plan's memory 16 times over."""
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder) / "many"
            root.mkdir()
            entries = 1
            for d in range(200):
                sub = root / f"d{d:03}"
                sub.mkdir()
                entries += 1
                for f in range(998):
                    descriptor = os.open(sub / f"f{f:03}", os.O_CREAT | os.O_WRONLY, 0o644)
                    os.write(descriptor, b"x")
                    os.close(descriptor)
                    entries += 1
            for f in range(200_000 - entries):
                (root / f"top{f:03}").write_bytes(b"x")
            total_files = 200 * 998 + 200_000 - entries

            def settled(p):
                self.assertTrue(wait_for(lambda: p.state()["items"][0]["size"] == total_files, timeout=120))
                return cpu_seconds(p.pid)

            with Program(root) as p:
                before = settled(p)
                answers, socks = at_once(p, [f"GET /{p.token}/f/1/x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
                                             .encode()])
                self.assertEqual(answers[0][0], 200)
                planned = "content-length" in answers[0][1]
                while socks[0].recv(1 << 20):
                    pass
                socks[0].close()
                self.assertTrue(wait_for(lambda: downloads_ended(p)))
                anchor_cpu = cpu_seconds(p.pid) - before
                anchor_rss = peak_rss(p.pid)

            with Program(root) as p:
                before = settled(p)
                answers, socks = at_once(p, [f"HEAD /{p.token}/f/1/x HTTP/1.1\r\nHost: x\r\n\r\n".encode()] * REQUESTS)
                self.assertEqual({status for status, _ in answers}, {200})
                self.assertEqual(len({headers.get("etag") for _, headers in answers}), 1, "one plan for all")
                flood_cpu = cpu_seconds(p.pid) - before
                flood_rss = peak_rss(p.pid)
                for sock in socks:
                    sock.close()

                # One entry more than the budget: the archive goes out unsized as it is walked,
                # two walks at a time for one phone; a third is refused until one ends.
                (root / "one more").write_bytes(b"x")
                get = f"GET /{p.token}/f/1/x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode()
                answers, walking = at_once(p, [get] * 2)
                self.assertEqual([(status, headers.get("transfer-encoding")) for status, headers in answers],
                                 [(200, "chunked")] * 2)
                answers, refused = at_once(p, [get])
                self.assertEqual(answers[0][0], 503)
                refused[0].close()
                walking[0].close()
                self.assertTrue(wait_for(lambda: sum(len(phone["getting"]) for phone in p.state()["inbox"]) == 1))
                answers, socks = at_once(p, [get])
                self.assertEqual(answers[0][0], 200)
                for sock in socks + walking:
                    sock.close()

            print(f"\n  {REQUESTS} HEADs of 200,000 entries: CPU {flood_cpu:.2f} s, peak RSS {flood_rss / MiB:.0f} MiB;"
                  f" one {'planned' if planned else 'unsized'} GET of the archive read whole: CPU"
                  f" {anchor_cpu:.2f} s, peak RSS {anchor_rss / MiB:.0f} MiB", flush=True)

    def test_requests_of_an_archives_last_bytes_read_its_files_at_most_once(self):
        """Four sparse files of 256 MiB. 16 ranges of the last 1,000 bytes, on a fresh
        start, need every file's CRC: each request reading every file would read 16 GiB."""
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder) / "big"
            root.mkdir()
            for i in range(4):
                with open(root / f"part{i}.bin", "wb") as f:
                    f.truncate(256 * MiB)
            files_once = 4 * 256 * MiB

            def flood(p, range_value, keep):
                """Sends the ranges at once; with `keep` reads every answer whole, else closes each
                connection once its header is in. Returns the bytes the program read meanwhile."""
                before = bytes_read(p.pid)
                request = f"GET /{p.token}/f/1/x HTTP/1.1\r\nHost: x\r\nRange: {range_value}\r\n\r\n".encode()
                answers, socks = at_once(p, [request] * REQUESTS)
                for sock in socks:
                    if keep:
                        sock.settimeout(300)
                        while sock.recv(1 << 20):
                            pass
                    sock.close()
                self.assertTrue(wait_for(lambda: downloads_ended(p), timeout=300))
                return answers, bytes_read(p.pid) - before

            with Program(root) as p:
                self.assertTrue(wait_for(lambda: p.state()["items"][0]["size"] == files_once, timeout=30))
                answers, socks = at_once(p, [f"HEAD /{p.token}/f/1/x HTTP/1.1\r\nHost: x\r\n\r\n".encode()])
                length = int(answers[0][1]["content-length"])
                socks[0].close()

                # The last 1,000 bytes asked as a suffix, no resume: the whole archive comes instead
                # (learning the CRCs as it goes), and the phones leave at once.
                answers, suffix = flood(p, "bytes=-1000", keep=False)
                self.assertEqual({(status, headers["content-length"]) for status, headers in answers},
                                 {(200, str(length))})
                # A resume of the last 1,000 bytes, closed at once: the reading stops with the phones.
                answers, gone = flood(p, f"bytes={length - 1000}-", keep=False)
                self.assertEqual({status for status, _ in answers}, {206})
                # The same read to the end: every file read once for all 16.
                answers, kept = flood(p, f"bytes={length - 1000}-", keep=True)
                self.assertEqual({status for status, _ in answers}, {206})

            print(f"\n  {REQUESTS} requests of the last 1,000 bytes of 4 x 256 MiB, bytes read as a share of"
                  f" the files read once: suffix ranges (answered whole) {suffix / files_once:.3f},"
                  f" resumes left at once {gone / files_once:.3f}, resumes read to the end"
                  f" {kept / files_once:.2f}", flush=True)
            self.assertLess(suffix, files_once / 4)
            self.assertLess(gone, files_once / 4)
            self.assertLessEqual(kept, 1.5 * files_once)


if __name__ == "__main__":
    unittest.main()

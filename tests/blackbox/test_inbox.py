"""The desktop page's inbox: each phone by name, what it sends and what has arrived from it."""

import socket
import tempfile
import threading
import unittest
from pathlib import Path

from harness import Program, arrival_lines, split_response
from support.waiting import wait_for

IPHONE = ("Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
          "Version/17.5 Mobile/15E148 Safari/604.1")
PIXEL = ("Mozilla/5.0 (Linux; Android 14; Pixel 8 Build/AP1A.240505.004) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/126.0.0.0 Mobile Safari/537.36")
CHUNK = 1024 * 1024


class InboxTest(unittest.TestCase):
    def setUp(self):
        self.program = Program().start()
        self.addCleanup(self.program.__exit__, None, None, None)
        self.output = arrival_lines(self.program)

    def phone_chunk(self, address, user_agent, upload_id, offset, total, body, name):
        # The local connector speaks for phones on the anywhere link, each by its own address.
        headers = {"X-Name": name, "User-Agent": user_agent, "Cf-Connecting-Ip": address}
        status, _, answer = self.program.request("POST", f"/{self.program.token}/up?u={upload_id}&o={offset}&t={total}",
                                                 body=body, headers=headers)
        self.assertEqual(status, 200, answer)

    def inbox(self):
        return {phone["key"]: phone for phone in self.program.state()["inbox"]}

    def test_two_phones_upload_at_once(self):
        phones = {"192.0.2.10": (IPHONE, "IMG_0001.HEIC", b"i" * (2 * CHUNK)),
                  "192.0.2.20": (PIXEL, "PXL_2024.mp4", b"p" * (2 * CHUNK + 5))}
        first_chunks = [threading.Thread(target=self.phone_chunk,
                                         args=(address, agent, f"up{n}", 0, len(data), data[:CHUNK], name))
                        for n, (address, (agent, name, data)) in enumerate(phones.items())]
        for thread in first_chunks:
            thread.start()
        for thread in first_chunks:
            thread.join()

        inbox = self.inbox()
        self.assertEqual(set(inbox), set(phones))
        iphone, pixel = inbox["192.0.2.10"], inbox["192.0.2.20"]
        self.assertEqual((iphone["device"], iphone["detail"]), ("iphone", ""))
        self.assertEqual((pixel["device"], pixel["detail"]), ("android", "Pixel 8"))
        for phone, (_, name, data) in ((iphone, phones["192.0.2.10"]), (pixel, phones["192.0.2.20"])):
            self.assertTrue(phone["connected"])
            self.assertEqual(phone["received"], [])
            [sending] = phone["sending"]
            self.assertEqual((sending["name"], sending["got"], sending["total"]), (name, CHUNK, len(data)))
            self.assertGreaterEqual(sending["rate"], 0)
        # The existing list is unchanged in form.
        self.assertEqual(sorted(self.program.uploads()), ["up0", "up1"])

        for n, (address, (agent, name, data)) in enumerate(phones.items()):
            self.phone_chunk(address, agent, f"up{n}", CHUNK, len(data), data[CHUNK:], name)
        inbox = self.inbox()
        received = {}
        for address, (_, name, data) in phones.items():
            self.assertEqual(inbox[address]["sending"], [])
            [entry] = inbox[address]["received"]
            self.assertEqual((entry["kind"], entry["name"], entry["size"]), ("file", name, len(data)))
            received[address] = entry["id"]
            self.assertEqual((self.program.recv_dir / name).read_bytes(), data)
        self.assertNotEqual(received["192.0.2.10"], received["192.0.2.20"])

        # One line of output for each file.
        lines = sorted(self.output.get(timeout=10) for _ in phones)
        self.assertEqual(lines, ["Received: IMG_0001.HEIC (2.0 MB) from iPhone",
                                 "Received: PXL_2024.mp4 (2.0 MB) from Android phone (Pixel 8)"])

        # "Show in folder" names a received file by its id: anything else is refused.
        unknown = max(received.values()) + 1
        for query in (f"id={unknown}", "id=up0", "id=", "", "id=..%2F..%2Fetc%2Fpasswd"):
            status, _, body = self.program.control(f"show?{query}")
            self.assertEqual((status, body), (404, b"not found"), query)

        # "Clear list" clears both lists; the phones that are still connected stay.
        self.program.control("clearups")
        self.assertEqual(self.program.uploads(), {})
        self.assertEqual([phone["received"] for phone in self.inbox().values()], [[], []])
        status, _, _ = self.program.control(f"show?id={received['192.0.2.10']}")
        self.assertEqual(status, 404)

    def test_an_ipad_that_asks_for_desktop_sites_stays_an_ipad(self):
        mac = ("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
               "Version/17.5 Safari/605.1.15")
        for n, (address, touch_points, device) in enumerate((("192.0.2.30", "5", "ipad"), ("192.0.2.40", "0", "mac"),
                                                             ("192.0.2.50", "many", "mac"))):
            status, _, _ = self.program.get(f"/{self.program.token}/api/list", headers={
                "User-Agent": mac, "Cf-Connecting-Ip": address, "X-Touch-Points": touch_points})
            self.assertEqual(status, 200)
            # The chunks do not tell of the screen.
            self.phone_chunk(address, mac, f"up{n}", 0, 10, b"x" * 10, f"{address}.txt")
            self.assertEqual(self.inbox()[address]["device"], device, touch_points)
        self.assertIn("Received: 192.0.2.30.txt (10 B) from iPad", [self.output.get(timeout=10) for _ in range(3)])

    def test_progress_moves_within_a_chunk_and_is_bounded_by_the_total(self):
        total = 4 * CHUNK
        head = (f"POST /{self.program.token}/up?u=slow&o=0&t={total} HTTP/1.1\r\nHost: x\r\n"
                f"X-Name: big.bin\r\nUser-Agent: {IPHONE}\r\nContent-Length: {total}\r\n\r\n").encode()
        with self.program.connect() as sock:
            sock.sendall(head + b"x" * CHUNK)
            # The phone shows once the program has read the chunk's head.
            sending = wait_for(lambda: [up for phone in self.program.state()["inbox"] for up in phone["sending"]
                                        if up["got"] >= CHUNK])
            self.assertTrue(sending, "the bytes of a chunk under way do not show")
            [got] = sending
            self.assertEqual((got["got"], got["total"]), (CHUNK, total))
            self.assertEqual(self.program.uploads()["slow"]["got"], 0)  # the plain list counts whole chunks
            sock.sendall(b"x" * (total - CHUNK))
            self.assertIn(b'"done":true', sock.recv(4096))
        [phone] = self.program.state()["inbox"]
        self.assertEqual(phone["sending"], [])
        self.assertEqual(phone["received"][0]["size"], total)


class DownloadsInTheInboxTest(unittest.TestCase):
    """While a phone downloads a shared file or folder, its block in the inbox shows it."""

    SIZE = 32 * CHUNK

    def setUp(self):
        share = tempfile.TemporaryDirectory()
        self.addCleanup(share.cleanup)
        root = Path(share.name)
        with open(root / "film.mkv", "wb") as f:
            f.truncate(self.SIZE)
        (root / "Photos").mkdir()
        with open(root / "Photos" / "big.raw", "wb") as f:
            f.truncate(self.SIZE)
        self.program = Program(root / "film.mkv", root / "Photos").start()
        self.addCleanup(self.program.__exit__, None, None, None)
        self.ids = {item["name"]: item["id"] for item in self.program.state()["items"]}

    def begin(self, address, name, extra=""):
        """A phone that asks for `name` and then reads slowly: returns its socket, the answer's head
        and how many bytes of the body came with it."""
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(sock.close)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
        sock.settimeout(10)
        sock.connect(("127.0.0.1", self.program.port))
        sock.sendall((f"GET /{self.program.token}/f/{self.ids[name]}/{name} HTTP/1.1\r\nHost: x\r\n"
                      f"User-Agent: {PIXEL}\r\nCf-Connecting-Ip: {address}\r\n{extra}\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += sock.recv(4096)
        head, _, body = head.partition(b"\r\n\r\n")
        return sock, head.decode(), len(body)

    def read(self, sock, size):
        """Reads `size` bytes of the answer; returns how many came."""
        got = 0
        while got < size:
            data = sock.recv(min(1 << 20, size - got))
            self.assertTrue(data, "the download ended short")
            got += len(data)
        return got

    def assert_counts_at_least(self, address, start, got):
        """The phone's download shows at least what it has read, counted from `start`."""
        counted = wait_for(lambda: [entry["got"] for entry in self.getting(address) if entry["got"] >= start + got])
        self.assertTrue(counted, f"{self.getting(address)} does not count the {got} bytes read")

    def getting(self, address):
        """The downloads the inbox shows for the phone at `address`."""
        return [entry for phone in self.program.state()["inbox"] if phone["key"] == address
                for entry in phone["getting"]]

    def test_a_slow_download_shows_with_progress_and_leaves_when_it_ends(self):
        sock, head, got = self.begin("192.0.2.30", "film.mkv")
        self.assertIn("200 OK", head)
        [phone] = wait_for(lambda: [p for p in self.program.state()["inbox"] if p["getting"]])
        self.assertEqual((phone["key"], phone["device"], phone["detail"]), ("192.0.2.30", "android", "Pixel 8"))
        [entry] = phone["getting"]
        self.assertEqual((entry["name"], entry["folder"], entry["total"]), ("film.mkv", False, self.SIZE))
        self.assertLess(entry["got"], self.SIZE, "the reader has taken almost nothing")
        # The count follows the reader; read to the end, the download leaves the inbox.
        got += self.read(sock, 8 * CHUNK)
        self.assert_counts_at_least("192.0.2.30", 0, got)
        self.read(sock, self.SIZE - got)
        self.assertEqual(wait_for(lambda: self.getting("192.0.2.30") == []), True)

        # A range from the middle (a resumed download) counts from where it starts; a cut one leaves too.
        sock, head, got = self.begin("192.0.2.31", "film.mkv", f"Range: bytes={self.SIZE // 2}-\r\n")
        self.assertIn("206", head)
        [entry] = wait_for(lambda: self.getting("192.0.2.31"))
        self.assertLess(entry["got"], self.SIZE)
        self.assertEqual(entry["total"], self.SIZE)
        got += self.read(sock, 4 * CHUNK)
        self.assert_counts_at_least("192.0.2.31", self.SIZE // 2, got)
        sock.close()
        self.assertEqual(wait_for(lambda: self.getting("192.0.2.31") == [], timeout=20), True)

    def test_a_folder_shows_as_a_folder_with_its_archive_length(self):
        sock, head, got = self.begin("192.0.2.40", "Photos")
        length = int(split_response((head + "\r\n\r\n").encode())[1]["content-length"])
        [entry] = wait_for(lambda: self.getting("192.0.2.40"))
        self.assertEqual((entry["name"], entry["folder"], entry["total"]), ("Photos", True, length))
        self.assertLess(entry["got"], length)
        got += self.read(sock, 4 * CHUNK)
        self.assert_counts_at_least("192.0.2.40", 0, got)
        sock.close()
        self.assertEqual(wait_for(lambda: self.getting("192.0.2.40") == [], timeout=20), True)


if __name__ == "__main__":
    unittest.main()

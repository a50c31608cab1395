"""The desktop page's inbox: each phone by name, what it sends and what has arrived from it."""

import threading
import time
import unittest

from harness import Program, arrival_lines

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

    def test_progress_moves_within_a_chunk_and_is_bounded_by_the_total(self):
        total = 4 * CHUNK
        head = (f"POST /{self.program.token}/up?u=slow&o=0&t={total} HTTP/1.1\r\nHost: x\r\n"
                f"X-Name: big.bin\r\nUser-Agent: {IPHONE}\r\nContent-Length: {total}\r\n\r\n").encode()
        with self.program.connect() as sock:
            sock.sendall(head + b"x" * CHUNK)
            got = None
            for _ in range(100):
                [phone] = self.program.state()["inbox"]
                if phone["sending"] and phone["sending"][0]["got"] >= CHUNK:
                    got = phone["sending"][0]
                    break
                time.sleep(0.05)
            self.assertIsNotNone(got, "the bytes of a chunk under way do not show")
            self.assertEqual((got["got"], got["total"]), (CHUNK, total))
            self.assertEqual(self.program.uploads()["slow"]["got"], 0)  # the plain list counts whole chunks
            sock.sendall(b"x" * (total - CHUNK))
            self.assertIn(b'"done":true', sock.recv(4096))
        [phone] = self.program.state()["inbox"]
        self.assertEqual(phone["sending"], [])
        self.assertEqual(phone["received"][0]["size"], total)


if __name__ == "__main__":
    unittest.main()

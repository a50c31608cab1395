"""Texts both ways: a phone's texts in the desktop page's inbox, the computer's on the phone's list."""

import json
import unittest

from harness import Program, arrival_lines

IPHONE = ("Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
          "Version/17.5 Mobile/15E148 Safari/604.1")
MAX_TEXT = 64 * 1024
PER_MINUTE = 30


class TextsTest(unittest.TestCase):
    def setUp(self):
        self.program = Program().start()
        self.addCleanup(self.program.__exit__, None, None, None)
        self.output = arrival_lines(self.program)

    def send(self, body, address="192.0.2.10", token=None):
        # Phones on the anywhere link are told apart by the address the local connector reports.
        headers = {"User-Agent": IPHONE, "Cf-Connecting-Ip": address, "Content-Type": "text/plain;charset=UTF-8"}
        return self.program.request("POST", f"/{token or self.program.token}/text", body=body, headers=headers)

    def texts_from(self, address="192.0.2.10"):
        """The texts a phone sent, oldest first."""
        for phone in self.program.state()["inbox"]:
            if phone["key"] == address:
                return [entry for entry in reversed(phone["received"]) if entry["kind"] == "text"]
        return []

    def whole(self, entry):
        """A received text's words: the state carries the start of a long one, which the
        desktop page asks for whole."""
        if not entry["cut"]:
            return entry["text"]
        status, headers, body = self.program.control(f"text?id={entry['id']}", method="GET")
        self.assertEqual((status, headers["content-type"]), (200, "text/plain; charset=utf-8"))
        self.assertTrue(body.decode().startswith(entry["text"]))
        return body.decode()

    def phone_list(self):
        status, _, body = self.program.get(f"/{self.program.token}/api/list")
        self.assertEqual(status, 200)
        return json.loads(body)

    def test_phone_texts_round_trip_and_refusals(self):
        long_text = ("0123456789abcdef" * (MAX_TEXT // 16))[:-6] + "Việt"  # 64 KiB exactly, ending in a letter of three bytes
        self.assertEqual(len(long_text.encode()), MAX_TEXT)
        sent = ["Mật khẩu Wi-Fi: Hà Nội 123", "🎉👍🏽 chúc mừng", long_text, "  https://example.com/a?b=c \n"]
        for text in sent:
            status, _, body = self.send(text.encode())
            self.assertEqual((status, json.loads(body)), (200, {"ok": True}), text[:40])

        texts = self.texts_from()
        self.assertEqual([self.whole(entry) for entry in texts], sent)
        # The state carries the first KiB of the long one, cut between characters.
        self.assertEqual([entry["cut"] for entry in texts], [False, False, True, False])
        self.assertEqual(texts[2]["text"], long_text[:1024])
        for query in (f"id={texts[0]['id'] + 1000}", "id=", ""):
            self.assertEqual(self.program.control(f"text?{query}", method="GET")[0], 404, query)
        self.assertEqual([entry["url"] for entry in texts], [None, None, None, "https://example.com/a?b=c"])
        self.assertEqual(len({entry["id"] for entry in texts}), len(sent))
        [phone] = [p for p in self.program.state()["inbox"] if p["key"] == "192.0.2.10"]
        self.assertEqual(phone["device"], "iphone")
        self.assertTrue(all(entry["at"] > 1_600_000_000_000 for entry in texts))
        # Headless, a line for each text: its size and sender, never its words, since the output may go to a log.
        lines = [self.output.get(timeout=10) for _ in sent]
        self.assertEqual(lines[0], f"Received: a text ({len(sent[0].encode())} B) from iPhone")
        self.assertEqual(lines[2], "Received: a text (64 KB) from iPhone")
        self.assertFalse(any("Wi-Fi" in line or "example.com" in line for line in lines))

        refusals = [
            ("over 64 KiB", (long_text + "x").encode(), 413, "64 KB at most"),
            ("invalid UTF-8", b"abc\xff\xfe", 400, "UTF-8"),
            ("a lone surrogate", b"\xed\xa0\x80", 400, "UTF-8"),
            ("empty", b"", 400, "There is no text to send"),
            ("only white space", " \n\t".encode(), 400, "There is no text to send"),
            ("a NUL", b"abc\x00", 400, "control characters"),
            ("an escape", b"\x1b[31mred", 400, "control characters"),
            ("a backspace", b"\x08", 400, "control characters"),
        ]
        for name, body, want_status, words in refusals:
            status, headers, answer = self.send(body)
            self.assertEqual(status, want_status, name)
            self.assertIn(words, answer.decode(), name)
            self.assertIn(" / ", answer.decode(), name)  # both languages
        status, _, _ = self.program.get(f"/{self.program.token}/text")
        self.assertEqual(status, 405)
        self.assertEqual([self.whole(entry) for entry in self.texts_from()], sent)
        self.assertEqual(self.send(b"tab\tand\r\nline ends")[0], 200)
        sent.append("tab\tand\r\nline ends")

        # A flood: the phone's texts a minute pass, the rest are refused, the list keeps what it had.
        for n in range(PER_MINUTE - len(sent)):
            self.assertEqual(self.send(f"flood {n}".encode())[0], 200)
        for n in range(5):
            status, _, answer = self.send(f"too many {n}".encode())
            self.assertEqual(status, 429)
            self.assertIn("Too many texts", answer.decode())
        kept = [entry["text"] for entry in self.texts_from()]
        self.assertEqual(len(kept), PER_MINUTE)
        self.assertEqual(kept[:len(sent)], [text[:1024] for text in sent])
        # Another phone is not held back by the first one's flood.
        self.assertEqual(self.send(b"from another phone", address="192.0.2.20")[0], 200)
        self.assertEqual([entry["text"] for entry in self.texts_from("192.0.2.20")], ["from another phone"])

        # "Open" names a received text that is one web address, by its id; anything else is refused
        # (the address itself is not opened here: that would start a browser).
        unknown = max(entry["id"] for entry in texts) + 1000
        for query in ("id=" + str(texts[0]["id"]), "id=" + str(texts[2]["id"]), f"id={unknown}", "id=", "",
                      "id=https%3A%2F%2Fexample.com"):
            status, _, body = self.program.control(f"opentext?{query}")
            self.assertEqual((status, body), (404, b"not found"), query)

        # A new link: the texts go with the old one.
        self.program.control("newlink")
        old = self.program.token
        self.program.token = (self.program.data_dir / "token.txt").read_text()
        self.assertEqual(self.texts_from(), [])
        self.assertEqual(self.texts_from("192.0.2.20"), [])
        self.assertEqual(self.send(b"to the old link", token=old)[0], 404)

    def test_floods_of_texts_keep_the_state_small_and_shut_no_phone_out(self):
        self.assertEqual(self.send(b"mine", address="192.0.2.10")[0], 200)
        # A hundred texts of 64 KiB that JSON doubles, from four addresses: the state keeps
        # the start of each, and the inbox a MiB of them, taken from the phones that hold the most.
        flood = b'"' * MAX_TEXT
        for n in range(100):
            self.assertEqual(self.send(flood, address=f"198.51.100.{n % 4}")[0], 200)
        status, _, state = self.program.control("state")
        self.assertEqual(status, 200)
        self.assertLess(len(state), 100 * 2 * 1024 + 20_000)
        self.assertEqual([entry["text"] for entry in self.texts_from("192.0.2.10")], ["mine"])
        held = sum(len(self.texts_from(f"198.51.100.{n}")) for n in range(4))
        self.assertEqual(held, 1024 * 1024 // MAX_TEXT - 1)
        # Texts from more addresses than the program remembers in a minute: a new one is still taken.
        for n in range(1030):
            self.assertEqual(self.send(b"hi", address=f"10.{n // 250}.{n % 250}.1")[0], 200, n)
        self.assertEqual(self.send(b"new phone", address="192.0.2.99")[0], 200)
        self.assertEqual([entry["text"] for entry in self.texts_from("192.0.2.99")], ["new phone"])
        self.assertEqual(len(self.texts_from("192.0.2.10")), 0)  # a hundred newer ones, one a phone

    def test_open_shows_the_host_refuses_a_user_name_and_asks_twice_for_local_hosts(self):
        cases = [  # text, url, host, local
            ("https://accounts.example.com@evil.example/", None, None, False),
            ("http://\u0430pple.com/", "http://\u0430pple.com/", "xn--pple-43d.com", False),
            ("http://127.0.0.1:631/admin", "http://127.0.0.1:631/admin", "127.0.0.1", True),
            ("http://2130706433/", "http://2130706433/", "127.0.0.1", True),
            ("https://example.com/a", "https://example.com/a", "example.com", False),
        ]
        for text, *_ in cases:
            self.assertEqual(self.send(text.encode())[0], 200, text)
        texts = self.texts_from()
        self.assertEqual([(e["text"], e["url"], e["host"], e["local"]) for e in texts], cases)
        # No browser is started here: each of these is refused before the system sees it.
        for entry, want in ((texts[0], (404, b"not found")), (texts[2], (409, b"confirm")), (texts[3], (409, b"confirm"))):
            status, _, body = self.program.control(f"opentext?id={entry['id']}")
            self.assertEqual((status, body), want, entry["text"])

    def test_shared_texts_reach_the_phone_list(self):
        before = self.phone_list()
        self.assertEqual(before["texts"], [])
        self.assertEqual(list(before), ["items", "pc", "texts"])

        shared = ["Xin chào 👋", "https://example.com/x", "<img src=x onerror=alert(1)>", "file:///etc/passwd"]
        ids = []
        for text in shared:
            status, _, body = self.program.control("sharetext", body=text.encode())
            self.assertEqual(status, 200, text)
            ids.append(json.loads(body)["id"])
        listed = self.phone_list()["texts"]
        self.assertEqual(listed, [{"id": i, "text": t, "url": "https://example.com/x" if t.startswith("https") else None}
                                  for i, t in zip(ids, shared)])
        self.assertEqual(self.program.state()["texts"], listed)

        for body, want in ((b"", 400), (b"\xc3", 400), (b"a" * (MAX_TEXT + 1), 413)):
            self.assertEqual(self.program.control("sharetext", body=body)[0], want)

        self.program.control(f"unsharetext?id={ids[0]}")
        self.assertEqual([t["id"] for t in self.phone_list()["texts"]], ids[1:])
        self.program.control("clear")
        self.assertEqual(self.phone_list()["texts"], [])

        # The newest hundred stay.
        for n in range(105):
            self.program.control("sharetext", body=str(n).encode())
        listed = self.phone_list()["texts"]
        self.assertEqual([t["text"] for t in listed], [str(n) for n in range(5, 105)])


if __name__ == "__main__":
    unittest.main()

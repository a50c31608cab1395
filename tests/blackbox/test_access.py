"""Who gets in: a phone the computer has not allowed reaches nothing behind the link, an allowed
one is known again after a restart, a refused one is held off, a flood of phones asking stays
bounded, and a receive-only link shows nothing that is shared."""

import http.client
import json
import queue
import threading
import unittest
from concurrent.futures import ThreadPoolExecutor

from harness import Program, scaled_load

ANDROID = "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Mobile Safari/537.36"
# The caps of app/limits.h (AccessCaps).
WAITING = 16
WAITING_PER_CLIENT = 2


class Phone:
    """One phone's browser, speaking to the program of `test`: its address (a loopback address of its own), the device identity its
    cookie holds once the computer gave it one, and the anywhere link's connector when `via`
    names the phone's address as the connector reports it."""

    def __init__(self, test, address="127.0.0.2", identity=None, via=None):
        self.test, self.address, self.identity, self.via = test, address, identity, via

    @property
    def program(self):
        return self.test.program  # the one running now, across restarts

    def request(self, method, path, body=None, headers=None):
        source = "127.0.0.1" if self.via else self.address
        connection = http.client.HTTPConnection("127.0.0.1", self.program.port, timeout=30,
                                                source_address=(source, 0))
        headers = {"User-Agent": ANDROID, **(headers or {})}
        if self.identity:
            headers["Cookie"] = f"other=1; dv_phone={self.identity}"
        if self.via:
            headers["Cf-Connecting-Ip"] = self.via
        try:
            connection.request(method, f"/{self.program.token}/{path}", body=body, headers=headers)
            response = connection.getresponse()
            return response.status, response.getheader("Set-Cookie"), response.read()
        finally:
            connection.close()

    def ask(self):
        """The phone page's wait: where the phone stands, taking the identity the computer gives."""
        status, cookie, body = self.request("GET", "api/access")
        assert status == 200, (status, body)
        if cookie:
            self.identity = cookie.split(";")[0].split("=", 1)[1]
        return json.loads(body)

    def list(self):
        status, _, body = self.request("GET", "api/list")
        return status, json.loads(body) if status == 200 else body

    def chunk(self, upload_id, data, name="photo.jpg"):
        return self.request("POST", f"up?u={upload_id}&o=0&t={len(data)}", body=data, headers={"X-Name": name})[0]

    def text(self, words):
        return self.request("POST", "text", body=words.encode(), headers={"Content-Type": "text/plain"})[0]

    def download(self, item_id, name):
        return self.request("GET", f"f/{item_id}/{name}")


def output_lines(program, prefix):
    """A queue of the program's output lines that start with `prefix`, as they come."""
    lines = queue.Queue()

    def read():
        for line in program.process.stdout:
            if line.startswith(prefix):
                lines.put(line.rstrip("\r\n"))

    threading.Thread(target=read, daemon=True).start()
    return lines


class AccessTest(unittest.TestCase):
    def setUp(self):
        self.shared = Program().home / "shared.txt"
        self.shared.parent.mkdir(parents=True, exist_ok=True)
        self.shared.write_bytes(b"what the computer shares")
        self.program = Program(self.shared, args=["--ask"]).start()
        self.addCleanup(self.stop_program)
        self.asked = output_lines(self.program, "Phone asks")

    def stop_program(self):
        self.program.__exit__(None, None, None)

    def restart(self):
        """The program stopped and started again on the same data folder."""
        self.program.stop()
        self.program = Program(self.shared, home=self.program.home, args=["--ask"]).start()
        self.asked = output_lines(self.program, "Phone asks")

    def requests(self):
        return self.program.state()["access"]["requests"]

    def answer(self, command, **query):
        target = command + "?" + "&".join(f"{k}={v}" for k, v in query.items())
        status, _, body = self.program.control(target)
        self.assertEqual(status, 200, body)

    def allow(self, phone, once=False):
        code = phone.ask()["code"]
        [request] = [r for r in self.requests() if r["code"] == code]
        self.answer("allow", id=request["id"], **({"once": 1} if once else {}))
        self.assertEqual(phone.ask()["state"], "allowed")

    def assert_shut_out(self, phone):
        """Every route behind the door answers 403, and nothing the phone sent is kept."""
        self.assertEqual(phone.list()[0], 403)
        self.assertEqual(phone.download(1, "shared.txt")[0], 403)
        self.assertEqual(phone.chunk("up1", b"x" * 100_000), 403)
        self.assertEqual(phone.text("hello"), 403)
        self.assertEqual(phone.request("GET", "api/upload?u=up1")[0], 403)
        state = self.program.state()
        self.assertEqual(state["ups"], [])
        self.assertEqual([p for p in state["inbox"] if p["received"]], [])
        self.assertFalse(self.program.recv_dir.exists() and any(self.program.recv_dir.iterdir()))

    def test_a_new_phone_waits_until_allowed_and_is_known_after_a_restart(self):
        phone = Phone(self)
        self.assertEqual(phone.request("GET", "")[0], 200)  # the page itself is always served
        standing = phone.ask()
        self.assertEqual(standing["state"], "waiting")
        self.assertRegex(standing["code"], r"^\d{4}$")
        self.assertEqual(len(phone.identity), 32)
        self.assertEqual(phone.ask()["code"], standing["code"])  # asking again is the same request
        [request] = self.requests()
        self.assertEqual((request["code"], request["device"], request["detail"], request["anywhere"]),
                         (standing["code"], "android", "Pixel 8", False))
        self.assertEqual(self.asked.get(timeout=10),
                         f"Phone asks to be let in: Android phone (Pixel 8), code {standing['code']} "
                         "(allow it on the desktop page)")
        self.assert_shut_out(phone)

        self.allow(phone)
        self.assertEqual(self.requests(), [])
        status, listed = phone.list()
        self.assertEqual((status, [item["name"] for item in listed["items"]]), (200, ["shared.txt"]))
        self.assertEqual(phone.download(listed["items"][0]["id"], "shared.txt")[2], b"what the computer shares")
        self.assertEqual(phone.chunk("up2", b"photo"), 200)
        self.assertEqual(phone.text("hello"), 200)
        [allowed] = self.program.state()["access"]["phones"]
        self.assertEqual((allowed["device"], allowed["once"]), ("android", False))

        # Another phone allowed for this run only; both in until the restart, then only the first.
        once = Phone(self, "127.0.0.3")
        self.allow(once, once=True)
        self.assertEqual(once.list()[0], 200)
        self.restart()
        self.assertEqual(phone.list()[0], 200)
        self.assertEqual(phone.ask()["state"], "allowed")
        self.assertEqual(once.list()[0], 403)
        self.assertEqual(once.ask()["state"], "waiting")

        # "New link" keeps the phones; a forgotten one asks again.
        self.answer("newlink")
        self.program.token = (self.program.data_dir / "token.txt").read_text().strip()
        self.assertEqual(phone.list()[0], 200)
        [allowed] = self.program.state()["access"]["phones"]
        self.answer("forget", id=allowed["id"])
        self.assertEqual(phone.list()[0], 403)
        self.assertEqual(phone.ask()["state"], "waiting")

    def test_a_stolen_identity_from_another_address_is_not_enough(self):
        phone = Phone(self)
        self.allow(phone)
        for thief in (Phone(self, "127.0.0.9", identity=phone.identity),
                      Phone(self, identity=phone.identity, via="198.51.100.7")):
            self.assert_shut_out(thief)
            # It can only ask, as a phone of its own, and the user sees a new request.
            self.assertEqual(thief.ask()["state"], "waiting")
        self.assertEqual([r["anywhere"] for r in self.requests()], [False, True])
        self.assertEqual(phone.list()[0], 200)

    def test_a_refused_phone_cannot_ask_again_within_the_bound(self):
        phone = Phone(self)
        code = phone.ask()["code"]
        [request] = self.requests()
        self.answer("refuse", id=request["id"])
        self.assertEqual(phone.ask(), {"code": "", "mode": "share", "state": "refused"})
        # Nor with a fresh identity from the same address.
        self.assertEqual(Phone(self).ask()["state"], "refused")
        self.assertEqual(self.requests(), [])
        self.assert_shut_out(phone)
        self.assertNotEqual(code, "")
        # An answer to a request that is gone changes nothing.
        status, _, _ = self.program.control(f"allow?id={request['id']}")
        self.assertEqual(status, 404)

    def test_a_thousand_phones_asking_at_once_stay_bounded(self):
        allowed = Phone(self, "127.0.0.2")
        self.allow(allowed)
        # One address asks a few times, with a fresh identity each time.
        standings = [Phone(self, "127.0.0.7").ask()["state"] for _ in range(WAITING_PER_CLIENT + 2)]
        self.assertEqual(standings, ["waiting"] * WAITING_PER_CLIENT + ["busy"] * 2)

        # Then many at once, each from an address of its own or through the anywhere link (where
        # the connector names each phone's address), while the allowed phone sends files.
        count = scaled_load(1000)
        phones = [Phone(self, f"127.1.{n // 250}.{n % 250 + 1}") for n in range(count * 3 // 4)]
        phones += [Phone(self, via=f"203.0.{n // 250}.{n % 250 + 1}") for n in range(count // 4)]
        payload = bytes(range(256)) * 4096  # 1 MiB
        with ThreadPoolExecutor(32) as pool:
            asking = pool.map(lambda phone: phone.ask()["state"], phones)
            sends = [pool.submit(allowed.chunk, f"big{n}", payload, f"big{n}.bin") for n in range(4)]
            standings = list(asking)
            self.assertEqual([send.result() for send in sends], [200] * 4)
        self.assertEqual(standings.count("waiting"), WAITING - WAITING_PER_CLIENT)
        self.assertEqual(standings.count("busy"), len(phones) - standings.count("waiting"))
        self.assertEqual(len(self.requests()), WAITING)
        self.assertLess(len(json.dumps(self.program.state()["access"])), 4096)
        stored = sorted(p.name for p in self.program.recv_dir.iterdir())
        self.assertEqual(stored, [f"big{n}.bin" for n in range(4)])
        self.assertTrue(all((self.program.recv_dir / name).read_bytes() == payload for name in stored))
        self.assertEqual(allowed.list()[0], 200)

    def test_a_receive_only_link_takes_files_and_texts_and_shows_nothing(self):
        self.answer("access", same="0", mode="receive")
        phone = Phone(self)
        self.assertEqual(phone.ask(), {"code": "", "mode": "receive", "state": "allowed"})
        status, listed = phone.list()
        self.assertEqual((status, listed["items"], listed["texts"]), (200, [], []))
        for item_id in range(0, 4):
            self.assertEqual(phone.download(item_id, "shared.txt")[0], 403)
        self.assertEqual(phone.chunk("r1", b"sent anyway"), 200)
        self.assertEqual(phone.text("hello"), 200)
        self.assertEqual((self.program.recv_dir / "photo.jpg").read_bytes(), b"sent anyway")
        # The choice is kept: after a restart the link is still receive-only, while the switch
        # asks phones whatever was chosen.
        self.restart()
        self.assertEqual(phone.ask()["mode"], "receive")
        self.assertEqual(self.program.state()["access"]["askSameNetwork"], True)

if __name__ == "__main__":
    unittest.main()

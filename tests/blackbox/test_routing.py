"""Routing of every request: liveness, the token, the desktop page's address, the expired page."""

import unittest

from harness import Program, split_response

EXPIRED_PAGE = (
    "<!DOCTYPE html><html lang=vi><meta charset=utf-8><meta name=viewport content='width=device-width,"
    "initial-scale=1'><body style='font-family:system-ui;text-align:center;padding:60px 20px;color:#1d1d1f'>"
    "<h2>Link không còn dùng được</h2><p style='color:#86868b'>Quét lại mã QR mới trên máy tính.</p>"
    "<h2 style='margin-top:40px'>This link has expired</h2><p style='color:#86868b'>Scan the new QR code on "
    "the computer.</p></body></html>"
).encode()


class Routing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.program = Program().start()

    @classmethod
    def tearDownClass(cls):
        cls.program.__exit__(None, None, None)

    def raw_get(self, target, headers=b""):
        raw = self.program.raw(b"GET " + target.encode() + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + headers + b"\r\n")
        return split_response(raw)

    def assert_expired(self, target, headers=b""):
        status, head, body = self.raw_get(target, headers)
        self.assertEqual((status, head["content-type"], body), (404, "text/html; charset=utf-8", EXPIRED_PAGE), target)
        self.assertEqual(head["cache-control"], "no-store")
        self.assertEqual(head["content-length"], "445")

    def test_expired_page_is_byte_exact(self):
        self.assertEqual(len(EXPIRED_PAGE), 445)
        for target in ["/", "", "/favicon.ico", "/__PING", "/__ping/x", "/a", "/a/wrongkey/state",
                       "/" + self.program.token.lower() + "/", "/" + self.program.token.upper() + "/api/list"]:
            with self.subTest(target=target):
                self.assert_expired(target or "/")

    def test_ping_answers_any_method_and_form(self):
        for method, target in [("GET", "/__ping"), ("GET", "/__ping/"), ("GET", "/__ping?x=1&y"),
                               ("POST", "/__ping"), ("DELETE", "//__ping"), ("HEAD", "/__ping")]:
            with self.subTest(method=method, target=target):
                status, head, body = self.program.request(method, target)
                self.assertEqual(status, 200)
                self.assertEqual(head["content-type"], "text/plain")
                self.assertEqual(head["cache-control"], "no-store")
                self.assertEqual(head["content-length"], "8")
                self.assertEqual(body, b"" if method == "HEAD" else b"dropvane")

    def test_bare_token_redirects_without_the_query(self):
        token = self.program.token
        for target in ["/" + token, "/" + token + "?x=1"]:
            with self.subTest(target=target):
                status, head, body = self.raw_get(target)
                self.assertEqual(status, 302)
                self.assertEqual(head["location"], "/" + token + "/")
                self.assertEqual(body, b"")
                self.assertNotIn("content-type", head)

    def test_token_with_slash_reaches_the_phone_side(self):
        token = self.program.token
        for target in ["/" + token + "/", "//" + token + "//", "/" + token + "/api/list"]:
            with self.subTest(target=target):
                status, _, body = self.raw_get(target)
                self.assertNotEqual(body, EXPIRED_PAGE)
                self.assertNotEqual(status, 302)

    def test_control_address_needs_the_windows_own_request(self):
        port, key = self.program.port, self.program.desktop_key
        good_host = f"Host: 127.0.0.1:{port}\r\n".encode()

        def get_with(target, headers):
            raw = self.program.raw(f"GET {target} HTTP/1.1\r\n".encode() + headers + b"Connection: close\r\n\r\n")
            return split_response(raw)

        for target in [f"/a/{key}/state", f"/a/{key}", f"/a/{key}/"]:
            with self.subTest(target=target):
                _, _, body = get_with(target, good_host)
                self.assertNotEqual(body, EXPIRED_PAGE)

        refused = [
            f"Host: localhost:{port}\r\n".encode(),
            f"Host: 127.0.0.1:{port + 1}\r\n".encode(),
            f"Host: 127.0.0.1\r\n".encode(),
            b"",  # no Host at all
            good_host + b"x-forwarded-for: 10.0.0.1\r\n",
            good_host + b"X-Forwarded-For: 10.0.0.1\r\n",
            good_host + b"CF-RAY: 1\r\n",
            good_host + b"cf-connecting-ip: 10.0.0.1\r\n",
            good_host + f"Origin: http://127.0.0.1:{port}\r\nOrigin: http://evil.example\r\n".encode(),
            good_host + b"Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: cross-site\r\n",
        ]
        for headers in refused:
            with self.subTest(headers=headers):
                status, _, body = get_with(f"/a/{key}/state", headers)
                self.assertEqual((status, body), (404, EXPIRED_PAGE))

    def test_a_repeated_host_is_refused_on_every_route(self):
        port, key, token = self.program.port, self.program.desktop_key, self.program.token
        for target in ("/__ping", f"/{token}/api/list", f"/a/{key}/state"):
            for hosts in ((f"127.0.0.1:{port}", "evil.example"), (f"127.0.0.1:{port}",) * 2):
                with self.subTest(target=target, hosts=hosts):
                    head = "".join(f"Host: {host}\r\n" for host in hosts)
                    raw = self.program.raw(f"GET {target} HTTP/1.1\r\n{head}Connection: close\r\n\r\n".encode())
                    self.assertEqual(split_response(raw)[0], 400)


if __name__ == "__main__":
    unittest.main()

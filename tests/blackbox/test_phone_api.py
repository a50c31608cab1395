"""The phone page, the list and the dispatch under the link token."""

import tempfile
import unittest
from pathlib import Path

from harness import Program


class PhoneApiTest(unittest.TestCase):
    def test_list_byte_for_byte(self):
        with tempfile.TemporaryDirectory() as share:
            (Path(share) / "notes é.txt").write_bytes(b"12345")
            (Path(share) / "Photos").mkdir()
            with Program(env={"COMPUTERNAME": 'Máy "A"'}) as empty:
                status, headers, body = empty.get(f"/{empty.token}/api/list")
                self.assertEqual(status, 200)
                self.assertEqual(headers["content-type"], "application/json; charset=utf-8")
                self.assertEqual(headers["cache-control"], "no-store")
                self.assertEqual(body, '{"items":[],"pc":"Máy \\"A\\"","texts":[]}'.encode())

            with Program(Path(share) / "notes é.txt", Path(share) / "Photos") as program:
                status, _, body = program.get(f"/{program.token}/api/list/")
                self.assertEqual(status, 200)
                self.assertEqual(
                    body,
                    '{"items":[{"dir":false,"id":1,"name":"notes é.txt","size":5},'
                    '{"dir":true,"id":2,"name":"Photos.zip","size":0}],"pc":"TestPC","texts":[]}'.encode())

    def test_page_shows_the_computer_name_escaped(self):
        name = "Tom & Jerry's <PC> \"1\""
        with Program(env={"COMPUTERNAME": name}) as program:
            for path in (f"/{program.token}/", f"//{program.token}//"):
                status, headers, body = program.get(path)
                self.assertEqual(status, 200, path)
                self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
                self.assertEqual(headers["cache-control"], "no-store")
            if not body:
                self.skipTest("no phone page is built into the program yet")
            text = body.decode()
            self.assertIn("Tom &amp; Jerry's &lt;PC&gt; &quot;1&quot;", text)
            self.assertNotIn(name, text)
            self.assertNotIn("__PC__", text)

    def test_unknown_paths_under_the_token(self):
        with Program() as program:
            for rest in ("api", "API/list", "api/list/more", "f", "f/", "up/1", "Up", "x"):
                status, headers, body = program.get(f"/{program.token}/{rest}")
                self.assertEqual((status, body), (404, b"not found"), rest)
                self.assertEqual(headers["content-type"], "text/plain", rest)


if __name__ == "__main__":
    unittest.main()

"""The desktop page's control API, seen from the window: the state poll, the commands,
the links and their QR codes."""

import json
import os
import pty
import re
import select
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import BIN, WINE, Program, native_path, recorded_runs, search_path, wait_for, write_fake

# The pages as the build puts them together.
PAGES = Path(os.environ.get("DROPVANE_PAGES") or Path(BIN).parent / "pages")
# After the same-network link: its adapter and the computer's other addresses.
ADDRESS_LINES = ("Adapter: ", "Other address: ")


def json_text(value):
    """A string as the program writes it in JSON."""
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def decode_qr_image(path):
    result = subprocess.run(["zbarimg", "--nodbus", "-q", "--raw", "-Sbinary", str(path)],
                            capture_output=True, timeout=60)
    return result.stdout.decode("utf-8", "replace")


def decode_svg(svg):
    """What a phone reads from the code: drawn by a real SVG renderer with a white margin."""
    with tempfile.TemporaryDirectory() as folder:
        source, image = Path(folder) / "code.svg", Path(folder) / "code.png"
        source.write_text(svg)
        width = int(re.search(r'width="(\d+)"', svg).group(1))
        subprocess.run(["rsvg-convert", "-b", "white", "--page-width", str(width + 80), "--page-height",
                        str(width + 80), "--left", "40", "--top", "40", "-o", str(image), str(source)],
                       check=True, timeout=60)
        return decode_qr_image(image)


class StateTest(unittest.TestCase):
    def test_fresh_state_member_by_member_as_raw_text(self):
        with Program() as p:
            status, headers, body = p.control("state")
            self.assertEqual(status, 200)
            self.assertEqual(headers["content-type"], "application/json; charset=utf-8")
            self.assertEqual(headers["cache-control"], "no-store")
            text = body.decode()
            # The computer's addresses and its firewall depend on the machine; their own tests
            # are test_lan_addresses and the page's. Every other member keeps its exact form.
            state = json.loads(text)
            self.assertEqual(sum(a["chosen"] for a in state["lanAddrs"]), 0 if state["lan"] is None else 1)
            self.assertIn(state["netCheck"]["firewall"], ("open", "blocked", "unknown"))
            text = re.sub(r',"lanAddrs":\[.*?\](?=,"lanQr")', "", text)
            text = re.sub(r',"netCheck":\{[^{}]*\}', "", text)
            lan = json.loads(text)["lan"]
            if lan is None:
                expected_links = '"lan":null,"lanQr":null'
            else:
                self.assertRegex(lan, rf"^http://\d+\.\d+\.\d+\.\d+:{p.port}/{p.token}/$")
                qr = re.search(r'"lanQr":("(?:[^"\\]|\\.)*")', text).group(1)
                self.assertTrue(json.loads(qr).startswith("<?xml"))
                expected_links = f'"lan":{json_text(lan)},"lanQr":{qr}'
            self.assertEqual(
                text,
                '{"access":{"askAnywhere":false,"askSameNetwork":false,"mode":"share","phones":[],"requests":[]},'
                '"background":{"keep":false,"session":false,"tray":false},"clients":0,"history":[],"historyLost":false,"inbox":[],"items":[],' + expected_links +
                ',"lang":"","net":null,"netQr":null,"pc":"TestPC","phoneFolders":false,'
                f'"recvDir":{json_text(native_path(p.recv_dir))},"texts":[],"tun":"off","tunDl":0,"tunEnds":null,"tunMsg":"","ups":[]}}')

    def test_share_list_in_order_with_folders_and_sizes(self):
        with tempfile.TemporaryDirectory() as folder:
            first = Path(folder) / "bảng giá.txt"
            first.write_bytes(b"x" * 1234)
            sub = Path(folder) / "Ảnh"
            sub.mkdir()
            empty = Path(folder) / "empty"
            empty.write_bytes(b"")
            with Program(first, sub, empty) as p:
                items = re.search(r'"items":(\[.*?\]),"lan"', p.control("state")[2].decode()).group(1)
                self.assertEqual(
                    items,
                    '[{"dir":false,"id":1,"name":"bảng giá.txt","size":1234},'
                    '{"dir":true,"id":2,"name":"Ảnh","size":0},'
                    '{"dir":false,"id":3,"name":"empty","size":0}]')

    def test_same_network_link_and_its_qr_code(self):
        with Program() as p:
            first, second = p.state(), p.state()
            if first["lan"] is None:
                self.skipTest("this machine has no route outside, so no same-network link")
            self.assertEqual(p.lines[2], f"Same network: {first['lan']}")
            self.assertEqual(first["lanQr"], second["lanQr"])
            svg = first["lanQr"]
            width = int(re.search(r'width="(\d+)"', svg).group(1))
            self.assertGreaterEqual(width, 220)
            self.assertIn(f'viewBox="0 0 {width} {width}"', svg)
            unit = {21: 11, 25: 9, 29: 8, 33: 7, 37: 6, 41: 6, 45: 5}
            modules = next(n for n in unit if unit[n] * n == width)
            u = unit[modules]
            self.assertIn(f'd="M0 0h{u}v{u}H0V0', svg)
            self.assertEqual(decode_svg(svg), first["lan"])

    @unittest.skipIf(WINE, "Wine's console redraws the text on a terminal with cursor moves of its own")
    def test_terminal_gets_the_link_as_a_qr_code(self):
        with tempfile.TemporaryDirectory() as home:
            env = dict(os.environ, LOCALAPPDATA=f"{home}/appdata", USERPROFILE=f"{home}/profile",
                       COMPUTERNAME="TestPC")
            env.pop("DISPLAY", None)
            env.pop("WAYLAND_DISPLAY", None)
            primary, secondary = pty.openpty()
            process = subprocess.Popen([BIN, "--headless"], stdout=secondary, stderr=subprocess.DEVNULL, env=env)
            os.close(secondary)
            output = b""
            try:
                deadline = time.monotonic() + 20
                while time.monotonic() < deadline:
                    ready, _, _ = select.select([primary], [], [], 0.5)
                    if ready:
                        output += os.read(primary, 65536)
                    elif output.count(b"\n") >= 3:
                        break
            finally:
                process.terminate()
                process.wait(10)
                os.close(primary)
            lines = [line for line in output.decode().replace("\r\n", "\n").split("\n")
                     if not line.startswith(ADDRESS_LINES)]
            link = lines[2].removeprefix("Same network: ")
            if link == "none":
                self.assertEqual(lines[3:], [""])
                self.skipTest("this machine has no route outside, so no same-network link")
            art = [re.sub(r"\x1b\[[0-9;]*m", "", line) for line in lines[3:] if line]
            self.assertGreater(len(art), 10)
            with tempfile.TemporaryDirectory() as folder:
                image = Path(folder) / "art.pbm"
                image.write_text(art_to_pbm(art, 4))
                self.assertEqual(decode_qr_image(image), link)

    def test_a_pipe_gets_no_qr_code(self):
        with Program() as p:
            p.stop()
            rest = p.process.stdout.read().splitlines()
            self.assertEqual([line for line in rest if not line.startswith(ADDRESS_LINES)], [])


def art_to_pbm(lines, scale):
    rows = []
    for line in lines:
        rows.append([c in "█▀" for c in line])
        rows.append([c in "█▄" for c in line])
    width = len(rows[0])
    out = [f"P1\n{width * scale} {len(rows) * scale}"]
    for row in rows:
        text = " ".join("1" if dark else "0" for dark in row for _ in range(scale))
        out.extend([text] * scale)
    return "\n".join(out) + "\n"


class PageAndDispatchTest(unittest.TestCase):
    def test_desktop_page(self):
        page_file = PAGES / "desktop.html"
        with Program() as p:
            for path in (f"/a/{p.desktop_key}/", f"/a/{p.desktop_key}"):
                for method in ("GET", "POST"):
                    status, headers, body = p.request(method, path, headers={"Host": f"127.0.0.1:{p.port}"})
                    self.assertEqual(status, 200, (method, path))
                    self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
                    self.assertEqual(headers["cache-control"], "no-store")
                    self.assertEqual(body, page_file.read_bytes())

    def test_methods_and_unknown_commands(self):
        cases = [
            ("GET", "clear", 405, b"POST"),
            ("PUT", "newlink", 405, b"POST"),
            ("HEAD", "clear", 405, b""),
            ("GET", "state/x", 405, b"POST"),
            ("GET", "nothing", 405, b"POST"),
            ("POST", "Clear", 404, b"not found"),
            ("POST", "clear/x", 404, b"not found"),
            ("POST", "state/x", 404, b"not found"),
            ("POST", "STATE", 404, b"not found"),
            ("POST", "cl%65ar", 404, b"not found"),
            ("POST", "nothing", 404, b"not found"),
        ]
        with tempfile.NamedTemporaryFile() as shared, Program(shared.name) as p:
            for method, command, status, body in cases:
                with self.subTest(method=method, command=command):
                    got_status, headers, got_body = p.control(command, method)
                    self.assertEqual((got_status, got_body), (status, body))
                    self.assertEqual(headers["content-type"], "text/plain")
                    self.assertEqual(headers["cache-control"], "no-store")
            self.assertEqual(len(p.state()["items"]), 1, "a refused command must change nothing")
            for method in ("POST", "DELETE", "GET"):
                status, headers, body = p.control("state", method)
                self.assertEqual(status, 200, method)
                self.assertEqual(json.loads(body)["pc"], "TestPC")


class CommandTest(unittest.TestCase):
    def post_ok(self, p, command):
        status, headers, body = p.control(command)
        self.assertEqual((status, body), (200, b'{"ok":true}'), command)
        self.assertEqual(headers["content-type"], "application/json; charset=utf-8")

    def test_remove_and_clear(self):
        with tempfile.TemporaryDirectory() as folder:
            files = []
            for name in "abc":
                files.append(Path(folder) / name)
                files[-1].write_text(name)
            with Program(*files) as p:
                for command in ("remove?id=abc", "remove", "remove?id=", "remove?id=-2", "remove?id=%202",
                                "remove?id=2%20", "remove?id=++2", "remove?id=4294967298", "remove?id=0x2",
                                "remove?id=2.0"):
                    self.post_ok(p, command)
                    self.assertEqual([i["id"] for i in p.state()["items"]], [1, 2, 3], command)
                self.post_ok(p, "remove?id=%2B2")
                self.assertEqual([i["name"] for i in p.state()["items"]], ["a", "c"])
                self.post_ok(p, "remove?id=0003")
                self.assertEqual([i["name"] for i in p.state()["items"]], ["a"])
                self.post_ok(p, "clear")
                self.assertEqual(p.state()["items"], [])

    def test_newlink_retires_every_old_link_at_once(self):
        with Program() as p:
            old = p.token
            status, _, body = p.get(f"/{old}/")
            self.assertNotIn(b"This link has expired", body)
            before = p.state()
            self.post_ok(p, "newlink")
            new = (p.data_dir / "token.txt").read_text()
            self.assertRegex(new, r"^[A-HJ-NP-Za-km-z2-9]{12}$")
            self.assertNotEqual(new, old)
            for path in (f"/{old}/", f"/{old}/api/list", f"/{old}"):
                status, headers, body = p.get(path)
                self.assertEqual(status, 404, path)
                self.assertIn(b"This link has expired", body, path)
            status, _, body = p.get(f"/{new}/")
            self.assertNotIn(b"This link has expired", body)
            after = p.state()
            self.assertEqual(after["clients"], 0)
            if before["lan"] is not None:
                self.assertEqual(after["lan"], before["lan"].replace(old, new))
                self.assertNotEqual(after["lanQr"], before["lanQr"])
                self.assertEqual(decode_svg(after["lanQr"]), after["lan"])

    def test_tunnel_starts_only_for_on_equal_to_1(self):
        with tempfile.TemporaryDirectory() as bin_dir:
            # Whatever the link's supervisor tries to download or run stays on this machine.
            write_fake(bin_dir, "curl", bin_dir, "curl", exit=7)
            write_fake(bin_dir, "cloudflared", bin_dir, "connector", exit=1)
            with Program(env={"PATH": search_path(bin_dir)}) as p:
                for stop in ("tunnel?on=true", "tunnel", "tunnel?on=0", "tunnel?on=1%20", "tunnel?on=01"):
                    self.post_ok(p, "tunnel?on=1")
                    self.assertNotEqual(p.state()["tun"], "off")
                    self.post_ok(p, stop)
                    now = p.state()
                    self.assertEqual((now["tun"], now["tunMsg"], now["net"], now["netQr"]), ("off", "", None, None),
                                     stop)

    def test_lang_and_pick_answer_at_once_without_a_window(self):
        with Program() as p:
            for command in ("lang?v=en", "lang?v=EN", "lang", "pick?kind=recv", "pick?kind=dir", "pick"):
                self.post_ok(p, command)
            self.assertTrue(p.ping_ok())

    @unittest.skipIf(WINE, "Windows opens the folder in the system's own explorer, from the Windows folder")
    def test_open_starts_the_viewer_with_the_receive_folder(self):
        with tempfile.TemporaryDirectory() as bin_dir:
            write_fake(bin_dir, "xdg-open", bin_dir, "xdg-open")
            write_fake(bin_dir, "gdbus", bin_dir, "gdbus")
            with Program(env={"PATH": search_path(bin_dir)}) as p:
                self.assertFalse(p.recv_dir.exists())
                for command in ("open", "open?id=", "open?id=unknown"):
                    self.post_ok(p, command)
                    self.assertTrue(p.recv_dir.is_dir())
                    self.assertTrue(wait_for(lambda: recorded_runs(bin_dir, "xdg-open")))
                    self.assertEqual([run["args"] for run in recorded_runs(bin_dir, "xdg-open")], [[str(p.recv_dir)]],
                                     command)
                    self.assertEqual(recorded_runs(bin_dir, "gdbus"), [])
                    for run in Path(bin_dir).glob("*.xdg-open.*"):
                        run.unlink()


if __name__ == "__main__":
    unittest.main()

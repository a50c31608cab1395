"""What arrived in earlier runs: kept in the data folder, bounded, shown under this run's arrivals."""

import json
import shutil
import tempfile
import unittest
from pathlib import Path
from urllib.parse import unquote

from harness import WINE, Program, recorded_runs, search_path, wait_for, write_fake

IPHONE = ("Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
          "Version/17.5 Mobile/15E148 Safari/604.1")
PIXEL = ("Mozilla/5.0 (Linux; Android 14; Pixel 8 Build/AP1A.240505.004) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/126.0.0.0 Mobile Safari/537.36")
PHONES = [("192.0.2.10", IPHONE, ("iphone", "")), ("192.0.2.20", PIXEL, ("android", "Pixel 8"))]
KEPT = 1000
LINE_MAX = 8 * 1024


class HistoryTest(unittest.TestCase):
    def setUp(self):
        self.home = Path(tempfile.mkdtemp(prefix="dropvane-test-"))
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.bin_dir = self.home / "bin"
        self.bin_dir.mkdir()
        write_fake(self.bin_dir, "gdbus", self.bin_dir, "gdbus")
        write_fake(self.bin_dir, "xdg-open", self.bin_dir, "xdg-open")

    def start(self):
        program = Program(home=self.home, env={"PATH": search_path(self.bin_dir)}).start()
        self.addCleanup(program.__exit__, None, None, None)
        return program

    @property
    def record(self):
        return self.home / "appdata" / "Dropvane" / "received.jsonl"

    def send_file(self, program, number):
        address, agent, _ = PHONES[number % 2]
        body = f"file {number}".encode()
        status, _, answer = program.request(
            "POST", f"/{program.token}/up?u=h{number}&o=0&t={len(body)}", body=body,
            headers={"X-Name": f"f{number:04}.txt", "User-Agent": agent, "Cf-Connecting-Ip": address})
        self.assertEqual((status, json.loads(answer)["done"]), (200, True), answer)

    def test_the_newest_thousand_survive_a_restart_and_a_deleted_file_is_gone(self):
        first = self.start()
        for number in range(1199):
            self.send_file(first, number)
        address, agent, _ = PHONES[1]
        status, _, _ = first.request("POST", f"/{first.token}/text", body="the secret words".encode(),
                                     headers={"User-Agent": agent, "Cf-Connecting-Ip": address})
        self.assertEqual(status, 200)
        self.assertEqual(first.state()["history"], [], "this run's arrivals are in the inbox, not the history")
        self.assertEqual(first.stop(), 0)
        (first.recv_dir / "f0500.txt").unlink()

        second = self.start()
        state = second.state()
        self.assertFalse(state["historyLost"])
        history = state["history"]
        self.assertEqual(len(history), KEPT)
        text, files = history[0], history[1:]
        self.assertEqual((text["kind"], text["size"], text["device"], text["detail"]),
                         ("text", len("the secret words"), "android", "Pixel 8"))
        self.assertNotIn("name", text)
        self.assertEqual([entry["name"] for entry in files], [f"f{n:04}.txt" for n in range(1198, 199, -1)])
        for entry, number in zip(files, range(1198, 199, -1)):
            self.assertEqual((entry["device"], entry["detail"]), PHONES[number % 2][2], entry)
            self.assertEqual(entry["size"], len(f"file {number}"))
            self.assertEqual(entry["gone"], number == 500, entry)
        times = [entry["at"] for entry in history]
        self.assertEqual(times, sorted(times, reverse=True))

        # Written anew at the start with only those kept, a line each, bounded; never a text's words.
        content = self.record.read_bytes()
        self.assertEqual(content.count(b"\n"), KEPT)
        self.assertLessEqual(len(content), KEPT * LINE_MAX)
        self.assertNotIn(b"secret", content)

        gone = next(entry for entry in files if entry["gone"])
        present = files[0]
        for entry, status in ((gone, 404), (text, 404), (present, 200)):
            self.assertEqual(second.control(f"showpast?id={entry['id']}")[0], status, entry)
        for query in ("id=0", "id=", "id=x", f"id={max(e['id'] for e in history) + 1}"):
            self.assertEqual(second.control(f"showpast?{query}")[0], 404, query)
        if not WINE:  # Windows shows the file in its own explorer
            [shown] = wait_for(lambda: recorded_runs(self.bin_dir, "gdbus"))
            self.assertIn("f1198.txt", unquote(" ".join(shown["args"])))

        # "Clear list" clears the history too, here and after a restart.
        self.assertEqual(second.control("clearups")[0], 200)
        self.assertEqual(second.state()["history"], [])
        self.assertEqual(second.stop(), 0)
        self.assertEqual(self.start().state()["history"], [])

    def test_a_damaged_record_is_set_aside_and_the_files_stay(self):
        first = self.start()
        for number in range(3):
            self.send_file(first, number)
        self.assertEqual(first.stop(), 0)
        damaged = self.record.read_bytes() + b"\x00\xffnot a line of the record\n"
        self.record.write_bytes(damaged)

        second = self.start()
        state = second.state()
        self.assertTrue(state["historyLost"])
        self.assertEqual(state["history"], [])
        [aside] = [path for path in self.record.parent.iterdir()
                   if path.name.startswith("received.damaged-") and path.suffix == ".jsonl"]
        self.assertEqual(aside.read_bytes(), damaged, "set aside as it was")
        self.assertEqual(sorted(path.name for path in second.recv_dir.iterdir()),
                         ["f0000.txt", "f0001.txt", "f0002.txt"])
        self.send_file(second, 3)
        self.assertEqual(second.stop(), 0)

        third = self.start()
        state = third.state()
        self.assertFalse(state["historyLost"])
        self.assertEqual([entry["name"] for entry in state["history"]], ["f0003.txt"])


if __name__ == "__main__":
    unittest.main()

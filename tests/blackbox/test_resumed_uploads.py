"""An upload that the program's end broke off: the next run knows what the part file holds,
checks it against the record beside it, and asks only for the rest."""

import json
import os
import shutil
import tempfile
import unittest
import zlib
from pathlib import Path

from harness import Program

DONE = b'{"done":true,"ok":true}'
NOT_DONE = b'{"done":false,"ok":true}'
CHUNK = 64 * 1024


class ResumedUploadTest(unittest.TestCase):
    def setUp(self):
        self.home = Path(tempfile.mkdtemp(prefix="dropvane-test-"))
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.content = os.urandom(10 * CHUNK + 123)

    def start(self):
        program = Program(home=self.home).start()
        self.addCleanup(program.__exit__, None, None, None)
        return program

    def send(self, program, upload_id, first, end, crc=True, name="video.mp4", place=""):
        piece = self.content[first:end]
        checksum = f"&c={zlib.crc32(piece)}" if crc else ""
        status, _, answer = program.upload_request(f"u={upload_id}&o={first}&t={len(self.content)}{checksum}{place}",
                                                   piece, name)
        self.assertEqual(status, 200, answer)
        return answer

    def status(self, program, upload_id):
        status, _, body = program.get(f"/{program.token}/api/upload?u={upload_id}")
        return status, json.loads(body) if status == 200 else None

    def sent_before_the_end(self, upload_id, chunks, crc=True):
        program = self.start()
        for index in chunks:
            self.assertEqual(self.send(program, upload_id, index * CHUNK, (index + 1) * CHUNK, crc), NOT_DONE)
        program.stop()
        return program

    def finish(self, program, upload_id):
        """Sends what the computer says it lacks, as the page does, and checks the stored file."""
        _, held = self.status(program, upload_id)
        answer, at = None, 0
        for first, end in [*held["ranges"], [len(self.content), len(self.content)]]:
            for offset in range(at, first, CHUNK):
                answer = self.send(program, upload_id, offset, min(offset + CHUNK, first))
            at = end
        self.assertEqual(answer, DONE)
        self.assertEqual((program.recv_dir / "video.mp4").read_bytes(), self.content)
        leftovers = [p.name for p in program.recv_dir.iterdir() if p.name.startswith(f".{upload_id}.")]
        self.assertEqual(leftovers, [], "the part file and its record go once the file is stored")

    def test_the_next_run_answers_for_what_the_last_one_held(self):
        self.sent_before_the_end("kept1", [0, 1, 2, 5])
        program = self.start()
        status, held = self.status(program, "kept1")
        self.assertEqual(status, 200)
        self.assertEqual(held, {"done": False, "got": 4 * CHUNK, "ranges": [[0, 3 * CHUNK], [5 * CHUNK, 6 * CHUNK]],
                                "t": len(self.content)})
        shown = [(u["name"], u["got"], u["done"]) for u in program.state()["ups"]]
        self.assertEqual(shown, [("video.mp4", 4 * CHUNK, False)], "the desktop page shows it again")
        self.finish(program, "kept1")

    def test_a_file_sent_inside_a_folder_still_lands_in_its_tree(self):
        place = "&b=trip1&p=" + "Trip%2FDay%201"
        program = self.start()
        self.assertEqual(self.send(program, "infolder1", 0, CHUNK, place=place), NOT_DONE)
        program.stop()
        program = self.start()
        for offset in range(CHUNK, len(self.content), CHUNK):
            answer = self.send(program, "infolder1", offset, min(offset + CHUNK, len(self.content)), place=place)
        self.assertEqual(answer, DONE)
        self.assertEqual((program.recv_dir / "Trip" / "Day 1" / "video.mp4").read_bytes(), self.content)
        self.assertFalse((program.recv_dir / "video.mp4").exists())

    def test_bytes_changed_on_disk_are_asked_for_again(self):
        self.sent_before_the_end("damaged1", [0, 1, 2, 3])
        part = self.home / "profile" / "Downloads" / "Dropvane" / ".damaged1.dropvanepart"
        with open(part, "r+b") as file:
            file.seek(CHUNK + 10)
            file.write(b"\xff" if self.content[CHUNK + 10] != 0xFF else b"\0")
        program = self.start()
        _, held = self.status(program, "damaged1")
        self.assertEqual(held["ranges"], [[0, CHUNK], [2 * CHUNK, 4 * CHUNK]])
        self.finish(program, "damaged1")

    def test_what_cannot_be_checked_is_not_trusted(self):
        # Chunks sent without a checksum, a record cut off in the middle of a line, one
        # whose part file is gone.
        self.sent_before_the_end("unchecked1", [0, 1], crc=False)
        self.sent_before_the_end("cut1", [0, 1])
        recv = self.home / "profile" / "Downloads" / "Dropvane"
        record = recv / ".cut1.dropvaneheld"
        record.write_bytes(record.read_bytes()[:-3])
        self.sent_before_the_end("gone1", [0])
        (recv / ".gone1.dropvanepart").unlink()

        program = self.start()
        self.assertEqual(self.status(program, "unchecked1")[0], 404)
        self.assertEqual(self.status(program, "cut1")[1]["ranges"], [[0, CHUNK]])
        self.assertEqual(self.status(program, "gone1")[0], 404)
        self.assertFalse((recv / ".gone1.dropvaneheld").exists())
        self.finish(program, "cut1")

    def test_a_file_complete_on_disk_but_never_stored(self):
        # The program ended between the last chunk and the move into place: the record holds
        # every chunk. One is asked for again, and that stores the file.
        self.sent_before_the_end("whole1", range(10))
        recv = self.home / "profile" / "Downloads" / "Dropvane"
        last = self.content[10 * CHUNK:]
        with open(recv / ".whole1.dropvanepart", "r+b") as part:
            part.seek(10 * CHUNK)
            part.write(last)
        with open(recv / ".whole1.dropvaneheld", "ab") as record:
            record.write(f"{10 * CHUNK} {len(self.content)} {zlib.crc32(last)}\n".encode())
        program = self.start()
        _, held = self.status(program, "whole1")
        self.assertLess(held["got"], len(self.content))
        self.finish(program, "whole1")


if __name__ == "__main__":
    unittest.main()

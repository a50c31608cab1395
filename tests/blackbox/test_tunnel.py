"""The anywhere link through the built program and its control API. A fake curl first on
PATH and a fake connector in the data folder stand in for the internet: nothing leaves
this computer."""

import os
import shutil
import signal
import tempfile
import time
import unittest
from pathlib import Path

from harness import WINE, Program, process_running, recorded_runs, search_path, wait_for, write_fake
from test_control_api import decode_svg

QUICK_ADDRESS = "https://lively-quiet-river.trycloudflare.com"

CONNECTOR_LOG = [
    "2025-07-21T09:14:02Z INF Requesting new quick Tunnel on trycloudflare.com...",
    "2025-07-21T09:14:04Z INF +----------------------------------------------------+",
    "2025-07-21T09:14:04Z INF |  Your quick Tunnel has been created! Visit it at:  |",
    f"2025-07-21T09:14:04Z INF |  {QUICK_ADDRESS}              |",
    "2025-07-21T09:14:04Z INF +----------------------------------------------------+",
    "2025-07-21T09:14:05Z INF Registered tunnel connection connIndex=0 protocol=http2",
]


class AnywhereLink(unittest.TestCase):
    def setUp(self):
        self.home = Path(tempfile.mkdtemp(prefix="dropvane-tunnel-"))
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.calls = self.home / "calls"
        self.calls.mkdir()
        (self.home / "bin").mkdir()
        data = self.home / "appdata" / "Dropvane"
        data.mkdir(parents=True, mode=0o700)
        # Large enough to be taken as an installed connector.
        write_fake(data, "cloudflared", self.calls, "connector", err=CONNECTOR_LOG, exit="wait", size=1_100_000)
        self.set_probe(dict(out="dropvane"))

    def set_probe(self, behaviour):
        """The fake curl: probes do `behaviour`; any other run fails without output."""
        write_fake(self.home / "bin", "curl", self.calls, "other", exit=7, probe=behaviour)

    def program(self):
        # Only the program's own job may end its children here.
        return Program(home=self.home, env={"PATH": search_path(self.home / "bin")}, launcher_job=False)

    def recorded(self, kind):
        return recorded_runs(self.calls, kind)

    def running_children(self, p, *kinds):
        """The Linux processes of the fakes of `kinds` that still run. Under Wine the recorded
        process ids are Windows' own, so the program's children are found by their name."""
        if WINE:
            names = {"connector": "cloudflared.exe", "probe": "curl.exe"}
            return [pid for kind in kinds for pid in p.processes(names[kind]) if process_running(pid)]
        return [run["pid"] for kind in kinds for run in self.recorded(kind) if process_running(run["pid"])]

    def end_children(self, p):
        """Ends the fakes that the program left running, if it did."""
        for pid in self.running_children(p, "connector", "probe"):
            os.kill(pid, signal.SIGKILL)

    def test_on_shows_the_quick_address_and_off_ends_the_connector_at_once(self):
        with self.program() as p:
            status, _, body = p.control("tunnel?on=1")
            self.assertEqual((status, body), (200, b'{"ok":true}'))
            self.assertTrue(wait_for(lambda: p.state()["tun"] == "on", timeout=30), p.state())
            state = p.state()
            self.assertEqual(state["net"], f"{QUICK_ADDRESS}/{p.token}/")
            self.assertEqual(decode_svg(state["netQr"]), state["net"])

            [connector] = self.recorded("connector")
            self.assertEqual(connector["args"], ["tunnel", "--no-autoupdate", "--protocol", "http2",
                                                 "--url", f"http://127.0.0.1:{p.port}"])
            self.assertNotIn("TUNNEL_TOKEN", connector["env"])
            [probe] = self.recorded("probe")
            self.assertEqual(probe["args"][:4], ["-s", "--max-time", "6", "--doh-url"])
            self.assertEqual(probe["args"][5:], [f"{QUICK_ADDRESS}/__ping"])
            self.assertEqual(len(self.running_children(p, "connector")), 1)

            self.assertEqual(p.control("tunnel")[0], 200)
            self.assertTrue(wait_for(lambda: not self.running_children(p, "connector"), timeout=2))
            state = p.state()
            self.assertEqual((state["tun"], state["net"], state["netQr"]), ("off", None, None))

    def test_a_timed_link_stops_itself_at_its_end_and_says_why(self):
        with self.program() as p:
            self.assertEqual(p.control("tunnel?on=1&for=0")[0], 200)  # 0: never
            self.assertTrue(wait_for(lambda: p.state()["tun"] == "on", timeout=30), p.state())
            self.assertIsNone(p.state()["tunEnds"])
            # A time given to the link that is on counts from now.
            asked_at = int(time.time() * 1000)
            self.assertEqual(p.control("tunnel?on=1&for=2")[0], 200)
            ends = p.state()["tunEnds"]
            self.assertTrue(asked_at + 2000 <= ends <= time.time() * 1000 + 2000, (asked_at, ends))
            self.assertTrue(wait_for(lambda: p.state()["tun"] == "off", timeout=30), p.state())
            ended_seen = time.time() * 1000
            state = p.state()
            self.assertEqual((state["tunMsg"], state["tunEnds"], state["net"]), ("ended", None, None))
            self.assertGreaterEqual(ended_seen, ends, "not before its end")
            self.assertTrue(wait_for(lambda: not self.running_children(p, "connector"), timeout=10))
            print(f"\nthe timed link was seen off {ended_seen - ends:.0f} ms after its end")

            # Turned on again, it stays on until stopped; stopped by hand, its time goes with it.
            self.assertEqual(p.control("tunnel?on=1")[0], 200)
            self.assertTrue(wait_for(lambda: p.state()["tun"] == "on", timeout=30), p.state())
            self.assertEqual((p.state()["tunMsg"], p.state()["tunEnds"]), ("", None))
            self.assertEqual(p.control("tunnel?on=1&for=3600")[0], 200)
            self.assertIsNotNone(p.state()["tunEnds"])
            self.assertEqual(p.control("tunnel")[0], 200)
            self.assertEqual((p.state()["tun"], p.state()["tunMsg"], p.state()["tunEnds"]), ("off", "", None))

    def test_killing_the_program_leaves_neither_connector_nor_curl_running(self):
        # A hard kill of the program's process; on Windows also TerminateProcess, as another
        # program (or the task manager) ends it.
        ways = {"SIGKILL": lambda p: p.stop(signal.SIGKILL)}
        if WINE:
            ways["TerminateProcess"] = lambda p: p.terminate_process()
        for way, kill in ways.items():
            with self.subTest(way):
                for run in self.calls.iterdir():
                    run.unlink()
                self.set_probe(dict(exit="wait"))  # a probe that never ends by itself
                with self.program() as p:
                    self.addCleanup(self.end_children, p)
                    p.control("tunnel?on=1")
                    self.assertTrue(wait_for(lambda: self.recorded("connector") and self.recorded("probe")
                                             and self.running_children(p, "connector")
                                             and self.running_children(p, "probe"), timeout=30))
                    code = kill(p)
                    if not WINE:
                        self.assertEqual(code, -signal.SIGKILL)
                    self.assertTrue(wait_for(lambda: not self.running_children(p, "connector", "probe"), timeout=2),
                                    self.running_children(p, "connector", "probe"))



@unittest.skipIf(WINE, "the stand-in curl here is a shell script")
class AnywhereLinkThatCannotComeUp(unittest.TestCase):
    """A connector download that stalls, and a link turned off while it downloads or probes:
    nothing spins for ever, and off ends every curl run at once."""

    # The same home, fakes and program as AnywhereLink's, without its tests.
    setUp, set_probe, program = AnywhereLink.setUp, AnywhereLink.set_probe, AnywhereLink.program
    recorded, running_children = AnywhereLink.recorded, AnywhereLink.running_children

    def stand_in_curl(self, download, probe):
        """A curl whose download runs (-o) do `download` with the file and whose probes
        (--doh-url) do `probe`; each run notes its process id and arguments."""
        script = self.home / "bin" / "curl"
        script.write_text(f"""#!/bin/sh
kind=other
for a in "$@"; do [ "$a" = --doh-url ] && kind=probe; [ "$a" = -o ] && kind=download; done
record={self.calls}/"$(date +%s%N).$$.$kind"
env -0 > "$record.env"
for a in "$@"; do printf '%s\\0' "$a"; done > "$record.part"
mv "$record.part" "$record.args"
if [ $kind = download ]; then
  while [ "$1" != -o ]; do shift; done
  target=$2
  {download}
fi
if [ $kind = probe ]; then {probe}; fi
exit 7
""")
        script.chmod(0o700)

    def without_connector(self):
        (self.home / "appdata" / "Dropvane" / "cloudflared").unlink()

    def test_a_download_that_stops_moving_ends_with_dl_fail_and_its_progress_shown(self):
        self.without_connector()
        self.stand_in_curl(download='printf MZ-first-bytes > "$target"; exec sleep 1000', probe="exit 7")
        with self.program() as p:
            self.assertEqual(p.control("tunnel?on=1")[0], 200)
            shown = wait_for(lambda: (lambda s: s["tun"] == "dl" and s["tunDl"] > 0 and s)(p.state()), timeout=60)
            self.assertEqual(shown and shown["tunDl"], len(b"MZ-first-bytes"))
            ended = wait_for(lambda: (lambda s: s["tun"] == "err" and s)(p.state()), timeout=60)
            self.assertEqual(ended and ended["tunMsg"], "dl_fail")
            [download] = self.recorded("download")
            self.assertEqual(download["args"][:6], ["-L", "--fail", "--silent", "--retry", "2", "-o"])
            self.assertFalse(process_running(download["pid"]), "the stalled curl is ended")
            self.assertFalse(Path(download["args"][6]).exists(), "and what it wrote removed")

    def test_turning_the_link_off_during_the_download_ends_it(self):
        self.without_connector()
        self.stand_in_curl(download='printf MZ > "$target"; exec sleep 1000', probe="exit 7")
        with self.program() as p:
            self.assertEqual(p.control("tunnel?on=1")[0], 200)
            self.assertTrue(wait_for(lambda: self.recorded("download"), timeout=60))
            self.assertEqual(p.control("tunnel?on=0")[0], 200)
            [download] = self.recorded("download")
            self.assertTrue(wait_for(lambda: not process_running(download["pid"]), timeout=60), "curl ended")
            self.assertEqual(p.state()["tun"], "off")

    def test_turning_the_link_off_during_the_probes_ends_them_and_the_connector(self):
        self.stand_in_curl(download="exit 7", probe="exec sleep 1000")
        with self.program() as p:
            self.assertEqual(p.control("tunnel?on=1")[0], 200)
            self.assertTrue(wait_for(lambda: self.recorded("probe"), timeout=60))
            self.assertEqual(p.state()["tun"], "starting")
            self.assertEqual(p.control("tunnel?on=0")[0], 200)
            [probe] = self.recorded("probe")
            self.assertTrue(wait_for(lambda: not process_running(probe["pid"]), timeout=60), "the probe ended")
            self.assertTrue(wait_for(lambda: not self.running_children(p, "connector"), timeout=60))
            self.assertEqual(p.state()["tun"], "off")

if __name__ == "__main__":
    unittest.main()

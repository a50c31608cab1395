"""The anywhere link through the built program and its control API. A fake curl first on
PATH and a fake connector in the data folder stand in for the internet: nothing leaves
this computer."""

import json
import os
import shutil
import signal
import tempfile
import unittest
from pathlib import Path

from harness import Program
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

# Saves the run's arguments and environment in calls/, named <time>.<pid>.<kind>.
RECORD = r"""record="$calls/$(date +%s%N).$$.$kind"
env -0 > "$record.env"
for a in "$@"; do printf '%s\0' "$a"; done > "$record.part"
mv "$record.part" "$record.args"
"""


class AnywhereLink(unittest.TestCase):
    def setUp(self):
        self.home = Path(tempfile.mkdtemp(prefix="dropvane-tunnel-"))
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)
        self.calls = self.home / "calls"
        self.calls.mkdir()
        (self.home / "bin").mkdir()
        data = self.home / "appdata" / "Dropvane"
        data.mkdir(parents=True, mode=0o700)
        log = "".join(f" '{line}'" for line in CONNECTOR_LOG)
        self.write_script(data / "cloudflared", "kind=connector\n" + RECORD +
                          f"printf '%s\\n'{log} >&2\nexec sleep 1000\nexit 0\n#" + "x" * 1_000_000 + "\n")
        self.set_probe("printf dropvane")

    def write_script(self, path, body):
        path.write_text(f"#!/bin/sh\ncalls='{self.calls}'\n" + body)
        path.chmod(0o700)

    def set_probe(self, behaviour):
        """The fake curl: probes do `behaviour`; any other run fails without output."""
        self.write_script(self.home / "bin" / "curl", "kind=other\n"
                          'for a in "$@"; do [ "$a" = --doh-url ] && kind=probe; done\n' + RECORD +
                          f'[ $kind = probe ] || exit 7\n{behaviour}\n')

    def program(self):
        return Program(home=self.home, env={"PATH": f"{self.home / 'bin'}:{os.environ['PATH']}"})

    def recorded(self, kind):
        runs = []
        for args in sorted(self.calls.glob(f"*.{kind}.args")):
            env = args.with_suffix(".env").read_bytes().split(b"\0")
            runs.append({
                "pid": int(args.name.split(".")[1]),
                "args": [a.decode() for a in args.read_bytes().split(b"\0")[:-1]],
                "env": dict(e.decode().split("=", 1) for e in env if e),
            })
        return runs

    @staticmethod
    def running(pid):
        try:
            stat = Path(f"/proc/{pid}/stat").read_text()
        except FileNotFoundError:
            return False
        return stat[stat.rindex(")") + 2] != "Z"

    @staticmethod
    def state(p):
        status, _, body = p.control("GET", "state")
        assert status == 200, status
        return json.loads(body)

    def test_on_shows_the_quick_address_and_off_ends_the_connector_at_once(self):
        with self.program() as p:
            status, _, body = p.control("POST", "tunnel?on=1")
            self.assertEqual((status, body), (200, b'{"ok":true}'))
            self.assertTrue(p.wait_for(lambda: self.state(p)["tun"] == "on", timeout=30), self.state(p))
            state = self.state(p)
            self.assertEqual(state["net"], f"{QUICK_ADDRESS}/{p.token}/")
            self.assertEqual(decode_svg(state["netQr"]), state["net"])

            [connector] = self.recorded("connector")
            self.assertEqual(connector["args"], ["tunnel", "--no-autoupdate", "--protocol", "http2",
                                                 "--url", f"http://127.0.0.1:{p.port}"])
            self.assertNotIn("TUNNEL_TOKEN", connector["env"])
            [probe] = self.recorded("probe")
            self.assertEqual(probe["args"][:4], ["-s", "--max-time", "6", "--doh-url"])
            self.assertEqual(probe["args"][5:], [f"{QUICK_ADDRESS}/__ping"])
            self.assertTrue(self.running(connector["pid"]))

            self.assertEqual(p.control("POST", "tunnel")[0], 200)
            self.assertTrue(p.wait_for(lambda: not self.running(connector["pid"]), timeout=2))
            state = self.state(p)
            self.assertEqual((state["tun"], state["net"], state["netQr"]), ("off", None, None))

    def test_killing_the_program_leaves_neither_connector_nor_curl_running(self):
        self.set_probe("exec sleep 1000")  # a probe that never ends by itself
        with self.program() as p:
            p.control("POST", "tunnel?on=1")
            self.assertTrue(p.wait_for(lambda: self.recorded("connector") and self.recorded("probe"), timeout=30))
            children = [run["pid"] for run in self.recorded("connector") + self.recorded("probe")]
            self.assertTrue(all(self.running(pid) for pid in children))
            self.assertEqual(p.stop(signal.SIGKILL), -signal.SIGKILL)
            self.assertTrue(p.wait_for(lambda: not any(self.running(pid) for pid in children), timeout=2),
                            [pid for pid in children if self.running(pid)])


if __name__ == "__main__":
    unittest.main()

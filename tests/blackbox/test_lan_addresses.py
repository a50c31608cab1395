"""The same-network link on a network that is not loopback: the program in a network
namespace of its own, a phone in another, joined by a veth pair. Needs root."""

import http.client
import sys
import unittest
from pathlib import Path

from harness import WINE, Program, wait_for

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from support.netns import Networks, can_make_namespaces, in_namespace, ip  # noqa: E402

class NamespacedProgram(Program):
    """The program run inside `ns`; its control API is reached from inside it too."""

    def __init__(self, ns, **kwargs):
        super().__init__(wrap=["ip", "netns", "exec", ns], **kwargs)
        self.ns = ns

    def request(self, *args, **kwargs):
        return in_namespace(self.ns, super().request, *args, **kwargs)


def phone_get(ns, address, port, target):
    """A request from namespace `ns` to the computer's `address`, as a phone makes it."""
    def get():
        connection = http.client.HTTPConnection(address, port, timeout=10)
        try:
            connection.request("GET", target)
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()
    return in_namespace(ns, get)


def entry(state, address):
    return next((a for a in state["lanAddrs"] if a["ip"] == address), None)


@unittest.skipIf(WINE, "namespaces are Linux's")
@unittest.skipUnless(can_make_namespaces(), "needs root to make network namespaces")
class LanAddressTest(unittest.TestCase):
    def setUp(self):
        self.networks = Networks()
        self.addCleanup(self.networks.remove)

    def test_a_network_without_internet_still_gets_a_link(self):
        pc = self.networks.namespace("pc")
        phone = self.networks.namespace("phone")
        pc_dev, _ = self.networks.veth(pc, "10.77.5.2", phone, "10.77.5.1")
        with NamespacedProgram(pc) as program:
            self.assertEqual(program.lines[2], f"Same network: http://10.77.5.2:{program.port}/{program.token}/")
            self.assertEqual(program.process.stdout.readline().rstrip("\n"), f"Adapter: {pc_dev} (wired)")
            state = program.state()
            self.assertEqual(state["lan"], f"http://10.77.5.2:{program.port}/{program.token}/")
            self.assertEqual(state["lanAddrs"], [
                {"adapter": pc_dev, "chosen": True, "ip": "10.77.5.2", "kind": "wired", "reached": 0}])
            status, _ = phone_get(phone, "10.77.5.2", program.port, f"/{program.token}/api/list")
            self.assertEqual(status, 200)

    def test_the_link_leaves_a_vpn_for_the_network_and_marks_what_phones_reached(self):
        pc = self.networks.namespace("pc")
        phone = self.networks.namespace("phone")
        pc_dev, _ = self.networks.veth(pc, "192.168.77.2", phone, "192.168.77.1")
        ip("-n", pc, "route", "add", "default", "via", "192.168.77.1", "dev", pc_dev, "metric", "100")
        tun = self.networks.tun(pc, "10.8.0.6")
        # The VPN takes the default route, as VPN clients do.
        ip("-n", pc, "route", "add", "default", "dev", tun, "metric", "10")
        with NamespacedProgram(pc) as program:
            lines = [program.lines[2]] + [program.process.stdout.readline().rstrip("\n") for _ in range(2)]
            lan = f"http://192.168.77.2:{program.port}/{program.token}/"
            self.assertEqual(lines, [f"Same network: {lan}", f"Adapter: {pc_dev} (wired)",
                                     f"Other address: 10.8.0.6 on {tun} (tunnel)"])
            state = program.state()
            self.assertEqual(state["lan"], lan)
            self.assertEqual(entry(state, "10.8.0.6"),
                             {"adapter": tun, "chosen": False, "ip": "10.8.0.6", "kind": "tunnel", "reached": 0})
            self.assertEqual(entry(state, "192.168.77.2")["reached"], 0)

            # The computer itself, on its own address, is no phone; nor is a peer that knows no
            # token (a port scan, a ping, an old link).
            self.assertEqual(phone_get(pc, "192.168.77.2", program.port, "/__ping")[0], 200)
            phone_get(phone, "192.168.77.2", program.port, "/__ping")
            self.assertEqual(phone_get(phone, "192.168.77.2", program.port, "/OldToken1234/api/list")[0], 404)
            self.assertEqual(entry(program.state(), "192.168.77.2")["reached"], 0)
            status, _ = phone_get(phone, "192.168.77.2", program.port, f"/{program.token}/api/list")
            self.assertEqual(status, 200)
            state = program.state()
            self.assertEqual(entry(state, "192.168.77.2")["reached"], 1)
            self.assertEqual(entry(state, "10.8.0.6")["reached"], 0)

            # Switching to the VPN's address changes the link and its code; an address the
            # computer does not have changes nothing; none at all goes back to the program's choice.
            lan_qr = state["lanQr"]
            self.assertEqual(program.control("lanip?ip=10.8.0.6")[0], 200)
            state = program.state()
            self.assertEqual(state["lan"], f"http://10.8.0.6:{program.port}/{program.token}/")
            self.assertNotEqual(state["lanQr"], lan_qr)
            self.assertTrue(entry(state, "10.8.0.6")["chosen"])
            self.assertFalse(entry(state, "192.168.77.2")["chosen"])
            self.assertEqual(program.control("lanip?ip=192.168.77.99")[0], 200)
            self.assertEqual(program.state()["lan"], f"http://10.8.0.6:{program.port}/{program.token}/")
            self.assertEqual(program.control("lanip?ip=")[0], 200)
            state = program.state()
            self.assertEqual(state["lan"], lan)
            self.assertEqual(state["lanQr"], lan_qr)

            # A choice holds only while the computer has the address.
            program.control("lanip?ip=10.8.0.6")
            ip("-n", pc, "link", "delete", tun)
            self.assertEqual(wait_for(lambda: program.state()["lan"] == lan, timeout=10), True)
            self.assertIsNone(entry(program.state(), "10.8.0.6"))


if __name__ == "__main__":
    unittest.main()

"""Networks made for one test in network namespaces of this machine: namespaces, veth pairs
between them and tun devices, all removed again. Needs root and iproute2."""

import ctypes
import os
import secrets
import subprocess
import threading

CLONE_NEWNET = 0x40000000


def ip(*args):
    subprocess.run(["ip", *args], check=True, capture_output=True, timeout=30)


class Networks:
    """Namespaces and links made for one test; `remove` deletes every namespace made (their
    interfaces go with them). Names carry a random tag, so runs on one machine never meet."""

    def __init__(self):
        self.tag = f"dv{secrets.token_hex(3)}"
        self.namespaces = []

    def namespace(self, name):
        ns = f"{self.tag}-{name}"
        ip("netns", "add", ns)
        self.namespaces.append(ns)
        ip("-n", ns, "link", "set", "lo", "up")
        return ns

    def veth(self, ns_a, address_a, ns_b, address_b, prefix=24):
        """A cable between two namespaces, each end with its address; returns the two names."""
        index = len(self.namespaces)
        dev_a, dev_b = f"{self.tag}a{index}", f"{self.tag}b{index}"
        ip("link", "add", dev_a, "netns", ns_a, "type", "veth", "peer", "name", dev_b, "netns", ns_b)
        for ns, dev, address in ((ns_a, dev_a, address_a), (ns_b, dev_b, address_b)):
            ip("-n", ns, "addr", "add", f"{address}/{prefix}", "dev", dev)
            ip("-n", ns, "link", "set", dev, "up")
        return dev_a, dev_b

    def tun(self, ns, address, prefix=24):
        """A tun device as a VPN client makes one (no program behind it: its link is down)."""
        dev = f"{self.tag}t{len(self.namespaces)}"
        ip("-n", ns, "tuntap", "add", "dev", dev, "mode", "tun")
        ip("-n", ns, "addr", "add", f"{address}/{prefix}", "dev", dev)
        ip("-n", ns, "link", "set", dev, "up")
        return dev

    def remove(self):
        for ns in reversed(self.namespaces):
            subprocess.run(["ip", "netns", "delete", ns], capture_output=True, timeout=30)
        self.namespaces.clear()


def can_make_namespaces():
    if os.geteuid() != 0:
        return False
    networks = Networks()
    try:
        networks.namespace("probe")
        return True
    except (OSError, subprocess.SubprocessError):
        return False
    finally:
        networks.remove()


def in_namespace(ns, function, *args, **kwargs):
    """Calls `function` on a thread that has entered the network namespace `ns`, so the
    sockets it opens live there, and returns what it returned (or raises what it raised)."""
    outcome = {}

    def run():
        try:
            libc = ctypes.CDLL(None, use_errno=True)
            fd = os.open(f"/var/run/netns/{ns}", os.O_RDONLY | os.O_CLOEXEC)
            try:
                if libc.setns(fd, CLONE_NEWNET) != 0:
                    raise OSError(ctypes.get_errno(), f"cannot enter {ns}")
            finally:
                os.close(fd)
            outcome["value"] = function(*args, **kwargs)
        except BaseException as error:  # handed to the caller's thread
            outcome["error"] = error

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]

"""A session bus of the test's own where a desktop would show programs' icons: a
StatusNotifierWatcher that records the items that register, and a notification service that
records what it is asked to show (the watcher can be left out).

Run as a script, it serves one of them (--part) on the bus at --address and prints a JSON line
for each item that registers and each notification; TrayHost runs it under a Python that has GObject's
bindings (the test's own, else the system's) and speaks to the items through gdbus."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""

NOTIFICATIONS_XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>"""



def serve(address, part):
    from gi.repository import Gio, GLib

    def say(**event):
        print(json.dumps(event), flush=True)

    def own(connection, name):
        connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                             GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 5000)

    items = []

    def watcher_call(connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            given = parameters.unpack()[0]
            # An item names its object path, and is then the sender, or its bus name.
            item = [sender, given] if given.startswith("/") else [given, "/StatusNotifierItem"]
            items.append(item[0] + item[1])
            connection.emit_signal(None, path, interface, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (item[0] + item[1],)))
            say(item=item)
        invocation.return_value(None)

    def watcher_property(connection, sender, path, interface, name):
        return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
                "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
                "ProtocolVersion": GLib.Variant("i", 0)}[name]

    notices = []

    def notifications_call(connection, sender, path, interface, method, parameters, invocation):
        if method == "Notify":
            values = parameters.unpack()
            notices.append(values)
            say(notice=[values[3], values[4]])
            invocation.return_value(GLib.Variant("(u)", (len(notices),)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        else:
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "test", "1", "1.2")))

    service = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    if part == "watcher":
        service.register_object("/StatusNotifierWatcher", Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0],
                                watcher_call, watcher_property)
        own(service, "org.kde.StatusNotifierWatcher")
    else:
        service.register_object("/org/freedesktop/Notifications",
                                Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML).interfaces[0], notifications_call)
        own(service, "org.freedesktop.Notifications")
    say(ready=True)
    loop = GLib.MainLoop()
    # The test ends the service by closing its input.
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, lambda *args: loop.quit())
    loop.run()


def python_with_gobject():
    for python in (sys.executable, "/usr/bin/python3"):
        if os.path.exists(python) and subprocess.run([python, "-c", "import gi"], capture_output=True).returncode == 0:
            return python
    raise RuntimeError("no Python here has GObject's bindings (python3-gi)")


class TrayHost:
    """The bus, its notification service, and the watcher, which can come and go as a panel
    does (`watcher` False: none at first)."""

    def __init__(self, watcher=True):
        self.with_watcher = watcher
        self.items = []  # [bus name, object path] of each item that registered
        self.notices = []  # [summary, body] of each notification asked for
        self.lock = threading.Lock()
        self.watcher = None

    def start(self):
        self.dir = tempfile.mkdtemp(prefix="dropvane-bus-")
        self.daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", f"--address=unix:dir={self.dir}", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.daemon.stdout.readline().strip()
        self.notifications = self._serve("notifications")
        if self.with_watcher:
            self.start_watcher()
        return self

    def _serve(self, part):
        """One part of the host in a process of its own, and the thread that reads what it tells."""
        command = [python_with_gobject(), os.path.abspath(__file__), "--address", self.address, "--part", part]
        service = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if json.loads(service.stdout.readline() or "{}").get("ready") is not True:
            raise RuntimeError(f"the fake {part} did not start")
        reader = threading.Thread(target=self._read, args=(service,), daemon=True)
        reader.start()
        return service, reader

    def _read(self, service):
        for line in service.stdout:
            event = json.loads(line)
            with self.lock:
                if "item" in event:
                    self.items.append(tuple(event["item"]))
                if "notice" in event:
                    self.notices.append(tuple(event["notice"]))

    @staticmethod
    def _end(part):
        service, reader = part
        service.stdin.close()  # the service's loop ends with its input
        service.wait(10)
        reader.join(10)
        service.stdout.close()

    def start_watcher(self):
        self.watcher = self._serve("watcher")

    def stop_watcher(self):
        """The panel goes: its watcher leaves the bus."""
        self._end(self.watcher)
        self.watcher = None

    def stop(self):
        if self.watcher:
            self.stop_watcher()
        self._end(self.notifications)
        self.daemon.terminate()
        self.daemon.wait()
        self.daemon.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def env(self, base):
        env = dict(base)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        return env

    def registered(self):
        with self.lock:
            return list(self.items)

    def shown_notices(self):
        with self.lock:
            return list(self.notices)

    def _call(self, item, path, method, *args):
        command = ["gdbus", "call", "--address", self.address, "--dest", item[0], "--object-path", path,
                   "--method", method, "--", *args]
        done = subprocess.run(command, capture_output=True, text=True, timeout=30, env={**os.environ, "LC_ALL": "C.UTF-8"})
        if done.returncode != 0:
            raise AssertionError(f"{method} failed: {done.stderr}")
        return done.stdout

    def item_property(self, item, name):
        """The item's property `name`, as gdbus prints it."""
        return self._call(item, item[1], "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name)

    def menu_path(self, item):
        return re.search(r"objectpath '([^']+)'", self.item_property(item, "Menu")).group(1)

    def menu(self, item):
        """The item's menu as (id, label, enabled) of each entry but the separators."""
        layout = self._call(item, self.menu_path(item), "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]")
        entries = []
        for entry_id, properties in re.findall(r"\((\d+), \{([^}]*)\}, (?:@av )?\[\]\)", layout):
            if "'type': <'separator'>" in properties:
                continue
            label = re.search(r"'label': <'((?:[^'\\]|\\.)*)'>", properties)
            enabled = "'enabled': <false>" not in properties
            entries.append((int(entry_id), label.group(1) if label else "", enabled))
        return entries

    def click(self, item, label):
        """Clicks the menu entry labelled `label`, as a panel does."""
        entry = next(entry_id for entry_id, text, _ in self.menu(item) if text == label)
        self._call(item, self.menu_path(item), "com.canonical.dbusmenu.Event", str(entry), "clicked", "<0>", "0")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--part", choices=("watcher", "notifications"), required=True)
    arguments = parser.parse_args()
    serve(arguments.address, arguments.part)

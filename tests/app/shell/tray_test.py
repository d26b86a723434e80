"""The tray through a fake tray host: a small StatusNotifierWatcher on the
private session bus, started after quenzo (so the item registers when a
watcher appears), reads the item's tooltip and icon, calls Activate and each
menu item, and quits through the menu. Usage: tray_test.py QUENZO_BINARY"""
import json
import os
import subprocess
import sys
import tempfile
import time
import unittest

from gi.repository import Gio, GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import SCALE, window_shown  # noqa: E402

QUENZO = None
WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
</interface></node>"""


def spin(condition, limit=60.0):
    """Runs the main context until condition() is true (returned) or limit passes."""
    end = time.monotonic() + limit * SCALE
    context = GLib.MainContext.default()
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            return None
        while context.pending():
            context.iteration(False)
        time.sleep(0.02)


visible = window_shown


class FakeWatcher:
    def __init__(self, bus):
        self.items = []
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        bus.register_object("/StatusNotifierWatcher", node.interfaces[0], self.call, self.get, None)
        Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                                       None, None)

    def call(self, connection, sender, path, interface, method, params, invocation):
        self.items.append((sender, params.unpack()[0]))
        invocation.return_value(None)

    def get(self, connection, sender, path, interface, name):
        return GLib.Variant("b", True) if name == "IsStatusNotifierHostRegistered" else GLib.Variant("i", 0)


class Tray(unittest.TestCase):
    def setUp(self):
        """Starts `quenzo --hidden` after setup on a data home of its own and
        waits until it holds its bus name."""
        self.home = tempfile.TemporaryDirectory()
        self.addCleanup(self.home.cleanup)
        os.makedirs(self.home.name + "/home")
        with open(self.home.name + "/home/config.json", "w") as f:
            json.dump({"setup_done": True}, f)
        env = dict(os.environ, QUENZO_HOME=self.home.name + "/home", QUENZO_MODELS=self.home.name + "/models",
                   NO_AT_BRIDGE="1")
        self.app = app = subprocess.Popen([QUENZO, "--hidden"], env=env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: app.poll() is None and (app.kill(), app.wait()))
        self.bus = bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

        def owned():
            r = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameHasOwner", GLib.Variant("(s)", ("app.quenzo.search",)), None,
                              Gio.DBusCallFlags.NONE, -1, None)
            return r.unpack()[0]
        self.assertTrue(spin(owned), "quenzo never took its name")

    def test_item_menu_and_quit(self):
        app, bus = self.app, self.bus
        self.assertFalse(visible("Quenzo") or visible("Quenzo Search"))  # hidden start

        watcher = FakeWatcher(bus)
        self.assertTrue(spin(lambda: watcher.items), "the item never registered")
        sender, service = watcher.items[0]
        self.assertTrue(service.startswith("org.kde.StatusNotifierItem-"), service)

        def prop(name):
            r = bus.call_sync(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                              GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), None,
                              Gio.DBusCallFlags.NONE, 10000, None)
            return r.unpack()[0]
        icon_name, pixmaps, title, text = prop("ToolTip")
        self.assertEqual(title, "Quenzo")
        self.assertEqual((pixmaps[0][0], pixmaps[0][1], len(pixmaps[0][2])), (32, 32, 32 * 32 * 4))
        self.assertEqual(prop("Id"), "app.quenzo.search")
        self.assertEqual(prop("ItemIsMenu"), False)
        menu_path = prop("Menu")

        def item_call(method, args, signature):
            bus.call_sync(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                          GLib.Variant(signature, args), None, Gio.DBusCallFlags.NONE, 10000, None)
        item_call("Activate", (0, 0), "(ii)")
        self.assertTrue(spin(lambda: visible("Quenzo Search")), "Activate did not show the panel")

        layout = bus.call_sync(service, menu_path, "com.canonical.dbusmenu", "GetLayout",
                               GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE,
                               10000, None).unpack()[1]
        children = [(c[0], c[1]) for c in layout[2]]
        shown = [p.get("label", p.get("type")) for _, p in children]
        self.assertEqual(shown, ["Search\u2026", "Open Quenzo", "separator", "Pause indexing", "Settings",
                                 "separator", "Quit Quenzo"])
        ids = {p.get("label"): i for i, p in children}

        def choose(label):
            bus.call_sync(service, menu_path, "com.canonical.dbusmenu", "Event",
                          GLib.Variant("(isvu)", (ids[label], "clicked", GLib.Variant("s", ""), 0)), None,
                          Gio.DBusCallFlags.NONE, 10000, None)
        self.assertFalse(visible("Quenzo"))
        choose("Open Quenzo")
        self.assertTrue(spin(lambda: visible("Quenzo")), "the main window did not open")
        choose("Settings")
        choose("Pause indexing")
        choose("Search\u2026")
        self.assertTrue(spin(lambda: visible("Quenzo Search")))
        choose("Quit Quenzo")
        self.assertEqual(app.wait(60 * SCALE), 0)

    def test_sigterm_ends_it_as_quit_does(self):
        self.app.terminate()
        self.assertEqual(self.app.wait(60 * SCALE), 0)
        with open(self.home.name + "/home/config.json") as f:
            self.assertTrue(json.load(f)["setup_done"])


if __name__ == "__main__":
    QUENZO = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[2:])

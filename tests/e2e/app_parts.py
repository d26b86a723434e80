"""The running application as the end-to-end suites see it from outside:
its processes through /proc, its tray item through the fake tray host on
the private bus, and a wait that keeps the test's own bus connection
serving (the fake host answers from it)."""
import ctypes
import json
import os
import sys
import tempfile
import time
import unittest

from gi.repository import Gio, GLib

from webdriver import SCALE, without_animations


def suite_folders(prefix):
    """A new temporary folder, and in it the paths of the data home, the
    searched folder and the models folder (made by the caller)."""
    top = tempfile.mkdtemp(prefix=prefix)
    return (top, *(os.path.join(top, n) for n in ("home", "folder", "models")))


def app_env(home, models, animations=False, **more):
    """The environment a suite starts the application in: its data home and
    models folder, the automation the driver reaches it through, one engine
    thread, no accessibility bus, no outside address, and WebKit's renderer as
    WebKit picks it (the runner's own choice left out). more adds variables.
    Unless the suite tests the animations, the desktop's setting turns them
    off (in more's XDG_CONFIG_HOME, or a folder beside the data home)."""
    env = dict(os.environ, QUENZO_HOME=home, QUENZO_MODELS=models, QUENZO_AUTOMATION="1", QUENZO_THREADS="1",
               NO_AT_BRIDGE="1", GGML_NO_BACKTRACE="1")
    # Nothing reaches past this machine: the hub and the update site point
    # at an unserved loopback port unless the suite starts its own.
    env.setdefault("QUENZO_HUB", "http://127.0.0.1:9")
    env.setdefault("QUENZO_SITE", "http://127.0.0.1:9")
    env.update(more)
    if not animations:
        env["XDG_CONFIG_HOME"] = without_animations(
            more.get("XDG_CONFIG_HOME") or os.path.join(os.path.dirname(home), "xdg-config"))
    env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)
    return env


def write_config(home, roots, **more):
    """The data home's config.json: setup done, over roots with nothing
    excluded, and more."""
    with open(os.path.join(home, "config.json"), "w") as f:
        json.dump({"roots": [{"path": r, "exclude": []} for r in roots], "setup_done": True, **more}, f)


def run_suite(module):
    """Takes the suite's arguments (QUENZO MAKE_SAMPLE_FILES MAKE_TINY_MODELS
    OUTPUT) into module's globals and runs the tests of the started script."""
    module.QUENZO, module.MAKE_SAMPLES, module.MAKE_MODELS, module.OUT = sys.argv[1:5]
    del sys.argv[1:5]
    os.makedirs(module.OUT, exist_ok=True)
    unittest.main(module="__main__", verbosity=2)


def processes_with(home, but=()):
    """The pids of every process whose environment names this data home
    (the driver, which started the application, aside)."""
    found = []
    needle = ("QUENZO_HOME=" + home).encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if needle in f.read().split(b"\0") and int(pid) not in but:
                    found.append(int(pid))
        except OSError:
            pass
    return found


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")
    except OSError:
        return []


def program(pid):
    """The file name of the process's program ("" once it is gone)."""
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return ""


libc = ctypes.CDLL(None, use_errno=True)
libc.tee.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_size_t, ctypes.c_uint]
libc.tee.restype = ctypes.c_ssize_t
SPLICE_F_NONBLOCK = 2


def waiting_input(pid):
    """What waits unread in the process's standard input pipe (b"" for
    nothing, or no such pipe). tee(2) copies it and leaves it there, so a
    stopped worker still finds every request when it goes on."""
    try:
        source = os.open(f"/proc/{pid}/fd/0", os.O_RDONLY | os.O_NONBLOCK)
    except OSError:
        return b""
    out, into = os.pipe()
    try:
        n = libc.tee(source, into, 1 << 16, SPLICE_F_NONBLOCK)
        got = b""
        while len(got) < n:
            got += os.read(out, n - len(got))
        return got
    finally:
        for fd in (source, out, into):
            os.close(fd)


class Tray:
    """The item as the fake host sees it: its menu items by label. The
    newest item the host has seen is the one asked."""

    def __init__(self, bus, watcher):
        self.bus, self.watcher = bus, watcher

    def _service(self):
        return self.watcher.items[-1][1]

    def _get(self, name):
        r = self.bus.call_sync(self._service(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                               GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), None,
                               Gio.DBusCallFlags.NONE, 10000, None)
        return r.unpack()[0]

    def _items(self):
        menu = self._get("Menu")
        layout = self.bus.call_sync(self._service(), menu, "com.canonical.dbusmenu", "GetLayout",
                                    GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE,
                                    10000, None).unpack()[1]
        return menu, {p.get("label"): i for i, p in ((c[0], c[1]) for c in layout[2])}

    def choose(self, label):
        self._click(*self._items(), label)

    def toggle_pause(self):
        """Clicks the pause item under whichever label it shows now (read
        in the same look as the click); returns that label."""
        menu, ids = self._items()
        label = "Pause indexing" if "Pause indexing" in ids else "Resume indexing"
        self._click(menu, ids, label)
        return label

    def _click(self, menu, ids, label):
        self.bus.call_sync(self._service(), menu, "com.canonical.dbusmenu", "Event",
                           GLib.Variant("(isvu)", (ids[label], "clicked", GLib.Variant("s", ""), 0)), None,
                           Gio.DBusCallFlags.NONE, 10000, None)

    def tooltip(self):
        return self._get("ToolTip")[3]


def spin_until(condition, limit=60.0):
    """Polls condition while the test's own bus connection keeps serving."""
    context = GLib.MainContext.default()
    end = time.monotonic() + limit * SCALE
    while True:
        while context.pending():
            context.iteration(False)
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            return None
        time.sleep(0.05)


def name_has_owner(bus, name):
    return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         GLib.Variant("(s)", (name,)), None, Gio.DBusCallFlags.NONE, -1, None).unpack()[0]

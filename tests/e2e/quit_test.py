"""Quitting and the races around it, on the real quenzo and quenzo-helper
under Xvfb with a private session bus, driven through WebKitWebDriver:
a quit from the tray, SIGTERM or the page while a folder chooser is open,
an estimate is running or an index run is going ends every process, and
the next start works; a tray pause during a page save loses neither; the
refused-shortcut text; a serve worker killed again and again leaves no
threads behind; where WebKit keeps its data; the windows' icons.
Usage: quit_test.py QUENZO MAKE_SAMPLE_FILES MAKE_TINY_MODELS OUTPUT"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "app", "shell"))
sys.path.insert(0, here)
from webdriver import SCALE, Driver, WebDriverError, eventually, show_panel, until, visible_windows, window_shown  # noqa: E402
from shell_test import invoke  # noqa: E402
from tray_test import FakeWatcher  # noqa: E402
from app_parts import Tray, app_env, command_line, name_has_owner, processes_with, program, spin_until, write_config  # noqa: E402
from gi.repository import Gio, GLib  # noqa: E402

QUENZO = MAKE_SAMPLES = MAKE_MODELS = OUT = MODELS = None
BUS_NAME = "app.quenzo.search"
CHOOSER = "Choose folders to search"
# One fake tray host for the whole run: every start registers its item
# with it, and the newest item is the one clicked.
DESKTOP = {}


def desktop():
    if not DESKTOP:
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        watcher = FakeWatcher(bus)
        DESKTOP.update(bus=bus, watcher=watcher, tray=Tray(bus, watcher))
    return DESKTOP


def bus_owner_pid(bus, name):
    try:
        return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)), None,
                             Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
    except GLib.Error:  # nobody holds it
        return None


def write_notes(folder, count, start=0):
    os.makedirs(folder, exist_ok=True)
    for i in range(start, start + count):
        with open(os.path.join(folder, f"note{i:04}.txt"), "w") as f:
            f.write(f"Note {i}: the tide rose over stone number {i * 7} by the old pier.\n")


def status(pid):
    """(state letter, parent pid) from /proc; ("gone", None) once it is."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return fields[0], int(fields[1])
    except OSError:
        return "gone", None


def threads(pid):
    """(running threads, thread stacks mapped). A thread that has ended but
    was never joined is gone from /proc/PID/task, yet its stack stays
    mapped: an anonymous writable mapping right above a one-page guard."""
    rows = []
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            fields = line.split()
            start, end = (int(x, 16) for x in fields[0].split("-"))
            rows.append((start, end, fields[1], len(fields) > 5))
    stacks = sum(1 for (s0, e0, p0, _), (s1, e1, p1, named) in zip(rows, rows[1:])
                 if p0 == "---p" and e0 - s0 == 4096 and e0 == s1 and p1 == "rw-p" and not named
                 and e1 - s1 >= 1 << 20)
    return len(os.listdir(f"/proc/{pid}/task")), stacks


class Start:
    """One start of the application through the driver, on a data home,
    XDG data and cache folders of its own, over the given roots."""

    def __init__(self, top, roots, models):
        self.home, self.xdg_data, self.xdg_cache = (os.path.join(top, n) for n in ("home", "xdg-data", "xdg-cache"))
        for d in (self.home, self.xdg_data, self.xdg_cache):
            os.makedirs(d)
        write_config(self.home, roots)
        self.env = app_env(self.home, models, XDG_DATA_HOME=self.xdg_data, XDG_CACHE_HOME=self.xdg_cache)
        d = desktop()
        self.bus, self.watcher, self.tray = d["bus"], d["watcher"], d["tray"]
        items = len(self.watcher.items)
        self.driver = Driver(QUENZO, [], self.env)
        self.spare = (self.driver.process.pid,)
        try:
            self.main, self.panel = self.driver.windows()
            if not spin_until(lambda: len(self.watcher.items) > items, 60):
                raise AssertionError(f"the tray item never registered\n{self.describe()}")
        except BaseException:
            self.end()
            raise

    def processes(self):
        return processes_with(self.home, self.spare)

    def quenzo(self):
        # The driver's own child: a worker just forked is a "quenzo" too
        # until it runs its program.
        pids = [p for p in self.processes() if program(p) == "quenzo" and status(p)[1] == self.driver.process.pid]
        assert len(pids) == 1, self.describe()
        return pids[0]

    def workers(self, op):
        return [p for p in self.processes() if op in command_line(p)]

    def index_state(self):
        return invoke(self.driver, "index_state")["ok"]

    def idle(self, limit=120):
        until(lambda: (lambda s: not s["running"] and s.get("finished_at"))(self.index_state()),
              "the index run never finished", self.describe, limit, 0.1)

    def running(self):
        return [(p, status(p)[0], [a.decode(errors="replace") for a in command_line(p)[:3]])
                for p in self.processes()]

    def describe(self):
        return f"processes: {self.running()}\nvisible windows: {visible_windows()}"

    def end(self):
        """Whatever is left of this start, ended: a hung application still
        holds the bus name and would take the next start's arguments."""
        for p in self.processes():
            try:
                os.kill(p, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.driver.close()
        eventually(lambda: not self.processes() and not name_has_owner(self.bus, BUS_NAME), 30)


def catch_worker(start, op, begin, over=lambda: False):
    """Calls begin() until a worker for op is seen, then stops that worker
    with SIGSTOP so it is certainly still running at the quit. A short job
    may come and go between two looks; it is begun again once over() says
    it has ended (asked now and then between looks) or after a while."""
    end = time.monotonic() + 60 * SCALE
    while time.monotonic() < end:
        begin()
        look_until = time.monotonic() + 5 * SCALE
        ask_at = time.monotonic() + 0.2
        while time.monotonic() < look_until:
            for p in start.workers(op):
                os.kill(p, signal.SIGSTOP)
                return p
            if time.monotonic() > ask_at:
                if over():
                    break
                ask_at = time.monotonic() + 0.2
    raise AssertionError(f"no {op.decode()} worker was seen\n{start.describe()}")


# What is in flight at the quit: each makes it so and returns when it is.
def open_chooser(test, start):
    start.driver.run("import('/shell.js').then((s) => { window.__picked = s.invoke('pick_folders'); });"
                     " return true")
    until(lambda: window_shown(CHOOSER), "the folder chooser never showed", start.describe, 30)
    if not DESKTOP.get("chooser shot"):
        # The chooser is the toolkit's own window, outside the page: the X
        # server takes its picture.
        chooser = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{CHOOSER}$"],
                                 capture_output=True, text=True, timeout=30).stdout.split()[0]
        subprocess.run(["import", "-window", chooser, os.path.join(OUT, "folder-chooser.png")], check=True,
                       timeout=60)
        DESKTOP["chooser shot"] = True


def run_estimate(test, start):
    settings = invoke(start.driver, "get_config")["ok"]
    catch_worker(start, b"estimate", lambda: start.driver.run(
        "const c = arguments[0]; window.__estimated = false;"
        " import('/shell.js').then((s) => { window.__estimate = s.invoke('estimate', {settings: c});"
        " const over = () => { window.__estimated = true; }; window.__estimate.then(over, over); });"
        " return true", settings), lambda: start.driver.run("return window.__estimated"))


def run_index(test, start):
    written = [0]

    def begin():
        # New notes give the run work to do, however far the last run got.
        write_notes(test.roots[0], 200, written[0])
        written[0] += 200
        assert invoke(start.driver, "index_now") == {"ok": None}
    catch_worker(start, b"index", begin)


IN_FLIGHT = {"a_folder_chooser_open": open_chooser, "an_estimate_running": run_estimate,
             "an_index_run_going": run_index}


def quit_from_tray(start):
    try:
        start.tray.choose("Quit Quenzo")
    except GLib.Error:
        pass  # the click's answer may be lost as the application ends


def quit_from_the_page(start):
    # Not awaited in the page; the driver's own answer may be lost too when
    # the application ends before the script's result comes back.
    try:
        start.driver.run("import('/shell.js').then((s) => s.invoke('quit')); return true")
    except WebDriverError:
        pass


QUITS = {
    "the_tray": quit_from_tray,
    "sigterm": lambda start: os.kill(start.quenzo(), signal.SIGTERM),
    "the_page": quit_from_the_page,
}


# WebKit's own processes end on their own once the application is gone:
# the web process, after painting for the driver, was measured joining its
# worker threads for 2-7 s (0.2-0.8 s with no driver), whatever the
# application did. Their bound is looser; the application's is the quit's.
WEBKIT = {"WebKitWebProcess", "WebKitNetworkProcess"}


class Quit(unittest.TestCase):
    """Each case its own start: a quit with something in flight ends every
    process within the bound, and the next start takes the name and shows
    its window."""

    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="quenzo-quit-")
        self.addCleanup(shutil.rmtree, self.top, ignore_errors=True)
        self.roots = [os.path.join(self.top, "folder")]
        write_notes(self.roots[0], 3)
        self.start = Start(self.top, self.roots, MODELS)
        self.addCleanup(self.start.end)
        self.start.idle()

    def check_quit(self, in_flight, quit):
        start = self.start
        IN_FLIGHT[in_flight](self, start)
        QUITS[quit](start)
        self.assert_ended(start, "the quit")

        env = dict(start.env)
        env.pop("QUENZO_AUTOMATION")  # the user's own next start, with no driver
        again = subprocess.Popen([QUENZO, "--settings"], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: again.poll() is None and (again.kill(), again.wait()))
        until(lambda: spin_until(lambda: bus_owner_pid(start.bus, BUS_NAME) == again.pid, 0),
              f"the next start never took {BUS_NAME}", start.describe, 60, 0.1)
        until(lambda: window_shown("Quenzo"), "the next start never showed its window", start.describe, 60)
        again.terminate()
        try:
            self.assertEqual(again.wait(5 * SCALE), 0)
        except subprocess.TimeoutExpired:
            self.fail(f"the next start outlived its SIGTERM by {5 * SCALE:g} s\n{start.describe()}")
        self.assert_ended(start, "the next start's SIGTERM")

    def assert_ended(self, start, after):
        ours = lambda: [p for p in start.processes() if program(p) not in WEBKIT]
        self.assertTrue(eventually(lambda: not ours(), 5, 0.05),
                        f"still running {5 * SCALE:g} s after {after}\n{start.describe()}")
        self.assertTrue(eventually(lambda: not start.processes(), 15, 0.05),
                        f"WebKit's processes still there {15 * SCALE:g} s after {after}\n{start.describe()}")


for _flight in IN_FLIGHT:
    for _quit in QUITS:
        setattr(Quit, f"test_quit_from_{_quit}_with_{_flight}",
                lambda self, f=_flight, q=_quit: self.check_quit(f, q))

# The application's own folders in its cache folder; WebKit's is beside them.
APP_CACHE = {"thumbs", "examples", "answers", "pages", "frames", "speech", "faces"}
# What the system's libraries keep in the XDG cache whoever runs them: the
# settings backend's file and the GL driver's compiled shaders.
LIBRARY_CACHE = {"dconf", "fontconfig", "mesa_shader_cache", "mesa_shader_cache_db"}
REFUSED = ("The desktop wouldn't give Quenzo that shortcut (\"Ctrl+Shift+\" is not a shortcut)."
           " Another app may hold it.")
SAVE_FIELDS = ("roots", "hotkey", "paused")
# When the tray's click comes after the page's save was sent. A save here
# takes 20-200 ms, most of it after the file is written: the first two
# land in its first milliseconds, while the settings are being applied.
SAVE_DELAYS = (0.0, 0.02, 0.1, 0.2, 0.5, 1.0)

# Starts a save from the page and returns once the request is on its way,
# not answered; the answer lands in window.__save.
START_SAVE = """
const [settings, done] = arguments;
window.__save = null;
import('/shell.js').then((s) => {
  s.invoke('set_config', {settings})
    .then((ok) => { window.__save = {ok}; }, (e) => { window.__save = {error: String(e)}; });
  done(true);
});"""

# A command's answer, or {late: true} once the page has waited `ms` for it.
ANSWER_WITHIN = """
const [command, ms, done] = arguments;
const late = setTimeout(() => done({late: true}), ms);
import('/shell.js').then((s) => s.invoke(command)).then(
  (ok) => { clearTimeout(late); done({ok}); }, (e) => { clearTimeout(late); done({error: String(e)}); });"""


class Running(unittest.TestCase):
    """One start for the cases that leave it as they found it; the save
    race, which may wedge a faulty build, comes last."""

    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="quenzo-quit-")
        cls.folder = os.path.join(cls.top, "folder")
        subprocess.run([MAKE_SAMPLES, cls.folder], check=True, timeout=120)
        try:
            cls.start = Start(cls.top, [cls.folder], MODELS)
        except BaseException:
            shutil.rmtree(cls.top, ignore_errors=True)
            raise
        cls.driver = cls.start.driver
        try:
            cls.start.idle()
        except BaseException:
            cls.tearDownClass()
            raise
        cls.driver.run_async("const done = arguments[arguments.length - 1]; window.__configs = [];"
                             " import('/shell.js').then((s) => {"
                             " s.listen('config', (m) => window.__configs.push(m.payload)); done(true); });")

    @classmethod
    def tearDownClass(cls):
        cls.start.end()
        shutil.rmtree(cls.top, ignore_errors=True)

    def setUp(self):
        self.driver.switch(self.start.main)

    def config(self):
        return invoke(self.driver, "get_config")["ok"]

    def stored(self):
        with open(os.path.join(self.start.home, "config.json")) as f:
            return json.load(f)

    def search(self):
        return invoke(self.driver, "ask", {"request": {"op": "search", "q": "moorings"}})

    def test_refused_shortcut_says_why_once(self):
        before = self.config()
        broken = dict(before, hotkey="Ctrl+Shift+")
        self.assertEqual(invoke(self.driver, "set_config", {"settings": broken}), {"error": REFUSED})
        self.assertEqual(self.stored()["hotkey"], before["hotkey"])
        self.assertEqual(self.config()["hotkey"], before["hotkey"])

    def test_serve_worker_killed_twenty_times_leaves_no_threads(self):
        quenzo = self.start.quenzo()
        for _ in range(2):
            self.assertIn("ok", self.search())
        before = threads(quenzo)
        for i in range(20):
            serve = self.start.workers(b"serve")
            self.assertTrue(serve, f"no serve worker on round {i}\n{self.start.describe()}")
            for p in serve:
                os.kill(p, signal.SIGKILL)
            until(lambda: "ok" in self.search(), f"no search answered after kill {i + 1}", self.start.describe,
                  60, 0.1)
        settled = eventually(lambda: all(n <= b + 3 for n, b in zip(threads(quenzo), before)), 10, 0.2)
        self.assertTrue(settled, f"(threads, stacks) {before} before 20 restarts, {threads(quenzo)} after")

    def test_webkit_keeps_its_data_in_the_cache_folder(self):
        start = self.start
        for folder, allowed in ((start.xdg_data, set()), (start.xdg_cache, LIBRARY_CACHE)):
            self.assertEqual(sorted(set(os.listdir(folder)) - allowed), [], folder)
        cache = os.path.join(start.home, "Cache")
        others = [n for n in os.listdir(cache) if os.path.isdir(os.path.join(cache, n)) and n not in APP_CACHE]
        self.assertEqual(others, ["WebKit"], f"the cache folder holds {sorted(os.listdir(cache))}")
        # What it made in the XDG folders before: its disk cache and its
        # web storage, wherever it puts them inside its own folder.
        made = {d for _, dirs, _ in os.walk(os.path.join(cache, "WebKit")) for d in dirs}
        self.assertLessEqual({"WebKitCache", "storage"}, made)

    def test_windows_carry_an_icon(self):
        show_panel(self.driver, self.start.panel, lambda c, what: until(c, what, self.start.describe, 30))
        self.addCleanup(lambda: invoke(self.driver, "hide_panel"))
        for title in ("Quenzo", "Quenzo Search"):
            ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                                 capture_output=True, text=True, timeout=30).stdout.split()
            self.assertTrue(ids, f"no window {title!r}: {visible_windows()}")
            for window in ids:
                out = subprocess.run(["xprop", "-id", window, "-notype", "-f", "_NET_WM_ICON", "32c", " $0+\n",
                                      "_NET_WM_ICON"], capture_output=True, text=True, timeout=30).stdout
                values = [int(v) for v in out.split(" ", 1)[1].split(", ")] if "not found" not in out else []
                # Width, height, then that many pixels.
                self.assertTrue(len(values) > 2 and values[0] * values[1] > 0
                                and len(values) >= 2 + values[0] * values[1], f"{title}: {out.strip()[:200]}")

    def test_z_tray_pause_during_a_page_save(self):
        original = self.config()
        self.addCleanup(lambda: invoke(self.driver, "set_config", {"settings": original}))
        for i, delay in enumerate(SAVE_DELAYS):
            with self.subTest(delay=delay):
                added = os.path.join(self.top, f"added-{i}")
                write_notes(added, 1)
                before = self.config()
                settings = dict(before, roots=before["roots"] + [{"path": added, "exclude": []}],
                                hotkey=("Ctrl+Alt+K", "Ctrl+Alt+J")[i % 2])
                self.driver.run_async(START_SAVE, settings)
                time.sleep(delay)  # the named moment: the save under way, or just done
                try:
                    pause = self.start.tray.toggle_pause()
                except GLib.Error as e:
                    self.fail(f"the tray's pause item got no answer: {e.message}\n{self.start.describe()}")
                answer = self.driver.run_async(ANSWER_WITHIN, "get_config", int(10 * SCALE * 1000))
                self.assertIn("ok", answer, "the application stopped answering")
                saved = until(lambda: self.driver.run("return window.__save"), "the page's save never answered",
                              self.start.describe, 30)
                self.assertIn("ok", saved, saved)
                # The tray's change takes its turn after the click is answered.
                want = {"root": added, "hotkey": settings["hotkey"], "paused": pause == "Pause indexing"}
                seen = lambda: (lambda c: {"root": added if added in [r["path"] for r in c["roots"]] else None,
                                           "hotkey": c["hotkey"], "paused": c["paused"]})(self.stored())
                self.assertTrue(eventually(lambda: seen() == want, 10),
                                f"after {pause!r} config.json holds {seen()}, not {want}")
                stored = self.stored()
                want = {k: stored[k] for k in SAVE_FIELDS}
                last = lambda: (lambda c: c and {k: c[-1].get(k) for k in SAVE_FIELDS})(
                    self.driver.run("return window.__configs"))
                self.assertTrue(eventually(lambda: last() == want, 10),
                                f"the last config event {last()} is not the stored {want}")
        self.driver.shot(os.path.join(OUT, "after-save-race.png"), "Quenzo")


if __name__ == "__main__":
    QUENZO, MAKE_SAMPLES, MAKE_MODELS, OUT = (os.path.abspath(a) for a in sys.argv[1:5])
    del sys.argv[1:5]
    os.makedirs(OUT, exist_ok=True)
    MODELS = tempfile.mkdtemp(prefix="quenzo-models-")
    try:
        subprocess.run([MAKE_MODELS, MODELS], check=True, stdout=subprocess.DEVNULL, timeout=120)
        passed = unittest.main(verbosity=2, exit=False).result.wasSuccessful()
    finally:
        shutil.rmtree(MODELS, ignore_errors=True)
    sys.exit(0 if passed else 1)

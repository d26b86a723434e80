"""The pages when their web process ends, through the real quenzo under Xvfb
with a private session bus: a killed web process and both pages back, a
message nested too deep refused while the application answers on, and a page
that keeps crashing given up on until the user asks for its window again. The test starts quenzo itself and reaches it
through the driver's --target: a WebDriver session ends with a crashed page,
and the application must outlive it. Usage: crash_test.py QUENZO_BINARY
OUTPUT_FOLDER"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import SCALE, Driver, WebDriverError, eventually, free_port, until, window_shown, without_animations  # noqa: E402
from shell_test import in_page, invoke  # noqa: E402

QUENZO = OUT = None


# `args[0]` arrays inside each other, built in the page (the driver's own
# JSON would not carry them).
NESTED = "let v = []; for (let i = 1; i < args[0]; i++) v = [v];"


class Running:
    """A quenzo the test started, with its log (stderr) in a file."""

    def __init__(self, top, config=None):
        os.makedirs(top + "/home")
        if config is not None:
            with open(top + "/home/config.json", "w") as f:
                json.dump(config, f)
        self.target = f"127.0.0.1:{free_port()}"
        self.env = dict(os.environ, QUENZO_HOME=top + "/home", QUENZO_MODELS=top + "/models",
                        QUENZO_AUTOMATION="1", NO_AT_BRIDGE="1",
                        XDG_CONFIG_HOME=without_animations(top + "/xdg-config"))
        # Measured under Xvfb: with the DMA-BUF renderer turned off, the
        # driver's screenshot of the panel never answers.
        self.env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)
        self.log_path = top + "/quenzo.log"
        with open(self.log_path, "w") as log:
            self.process = subprocess.Popen([QUENZO], env=dict(self.env, WEBKIT_INSPECTOR_SERVER=self.target),
                                            stdout=subprocess.DEVNULL, stderr=log)

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def web_processes(self):
        """The pids of quenzo's WebKitWebProcess children."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    stat = f.read()
            except OSError:
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            state, parent = stat[stat.rindex(")") + 2:].split()[:2]
            # A killed one stays a zombie until WebKit reaps it.
            if int(parent) == self.process.pid and name.startswith("WebKitWebProces") and state != "Z":
                found.append(int(entry))
        return found

    def connect(self):
        """A new session with the running quenzo (its inspector server may
        still be coming up); (driver, main, panel) once both pages answer."""
        def attempt():
            try:
                driver = Driver(QUENZO, [], self.env, target=self.target)
            except WebDriverError:
                return None
            try:
                main, panel = driver.windows()
            except WebDriverError:
                # Made just after a kill, before WebKit saw the crash: the
                # session goes with the crashed page. A new one is made.
                driver.close()
                return None
            return driver, main, panel
        return until(attempt, "no WebDriver session with both pages of the running quenzo", self.log, 120, 0.5)

    def second_start(self, *args):
        return subprocess.run([QUENZO, *args], env=self.env, timeout=120 * SCALE,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(60 * SCALE)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def kill_web_process(app):
    """Kills quenzo's one web process with SIGKILL; its pid."""
    pids = until(app.web_processes, "quenzo has no web process", app.log, 60)
    assert len(pids) == 1, f"the views share one web process, found {pids}"
    os.kill(pids[0], signal.SIGKILL)
    return pids[0]


class Crash(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.TemporaryDirectory()
        cls.app = Running(cls.top.name)
        cls.driver, cls.main, cls.panel = cls.app.connect()

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        cls.app.stop()
        cls.top.cleanup()

    def both_answer(self, driver, main, panel):
        for handle in (main, panel):
            driver.switch(handle)
            self.assertEqual(invoke(driver, "app_version"), {"ok": "0.3.0"}, handle)

    def test_a_message_nested_too_deep_is_refused_and_the_app_answers_on(self):
        refused = {"error": "a message nested too deep"}
        cases = [
            # (how it is sent, levels of arrays, answer)
            ("invoke", 200, {"ok": "0.3.0"}),
            ("invoke", 300, refused),
            # Straight to the message handler, past shell.js: the bridge refuses it.
            ("post", 1000, refused),
            # Posted, this one crashed the web process inside the engine.
            ("invoke", 30000, refused),
        ]
        send = {
            "invoke": NESTED + "return await shell.invoke('app_version', {deep: v});",
            "post": NESTED + "try { return JSON.parse(await window.webkit.messageHandlers.quenzo.postMessage("
                             "{command: 'app_version', args: {deep: v}})); } catch (e) { throw e?.message ?? e; }",
        }
        for how, levels, answer in cases:
            self.driver.switch(self.main)
            self.assertEqual(in_page(self.driver, send[how], levels), answer, (how, levels))
            self.both_answer(self.driver, self.main, self.panel)

    def test_pages_come_back_after_their_web_process_is_killed(self):
        killed = kill_web_process(self.app)
        # The crash ends the session; a new one finds both pages loaded again.
        self.driver.close()
        driver, main, panel = self.app.connect()
        type(self).driver, type(self).main, type(self).panel = driver, main, panel
        self.both_answer(driver, main, panel)
        self.assertNotIn(killed, self.app.web_processes())
        self.assertEqual(len(self.app.web_processes()), 1, "the views no longer share one web process")
        for label in ("main", "panel"):
            self.assertEqual(self.app.log().count(f"the web process of the {label} window crashed; loading its "
                                                  "page again"), 1, self.app.log())

        # What the second start asks reaches the new pages.
        driver.switch(main)
        driver.run_async("const done = arguments[0]; window.__views = []; import('/shell.js').then((s) =>"
                         " { s.listen('navigate', (e) => window.__views.push(e.payload.view)); done(true); });")
        driver.switch(panel)
        driver.run_async("const done = arguments[0]; window.__shown = 0; import('/shell.js').then((s) =>"
                         " { s.listen('panel-shown', () => window.__shown++); done(true); });")
        self.assertEqual(self.app.second_start("--settings"), 0)
        driver.switch(main)
        until(lambda: driver.run("return document.querySelector('.nav-item[aria-current=\"true\"]')?.dataset.view")
              == "settings" and driver.run("return window.__views") == ["settings"],
              "the main page did not hear --settings", driver.describe)
        self.assertEqual(self.app.second_start("--toggle"), 0)
        driver.switch(panel)
        until(lambda: driver.run("return window.__shown") == 1, "the panel's page did not hear --toggle",
              driver.describe)
        driver.shot(os.path.join(OUT, "panel-after-crash.png"), "Quenzo Search")
        driver.switch(main)
        driver.shot(os.path.join(OUT, "main-after-crash.png"), "Quenzo")


class CrashLoop(unittest.TestCase):
    """A page that keeps crashing is given up on; the user asking for its
    window (a second start, the tray) loads it afresh."""

    GIVEN_UP = "it was loaded again 3 times within a minute, so it stays as it is"

    def crash_until_given_up(self, app):
        first = None
        for n in range(1, 5):
            # Each crash comes once both pages are loaded again (a web
            # process killed while it starts ends WebKit's UI process as
            # well, in WebKit's own check).
            driver, main, panel = app.connect()
            driver.close()
            first = first or time.monotonic()
            kill_web_process(app)
        # The rule counts reloads within a minute: every crash here must
        # fall inside one.
        self.assertLess(time.monotonic() - first, 60, "the crashes took over a minute")
        for label in ("main", "panel"):
            until(lambda: f"the web process of the {label} window crashed; {self.GIVEN_UP}" in app.log(),
                  f"the {label} window's page was not given up on", app.log, 60)
            self.assertEqual(app.log().count(f"the web process of the {label} window crashed; loading "
                                             "its page again"), 3, app.log())
        # Nothing loads them again by itself: a new session finds no page.
        driver = until(lambda: self.session(app), "no WebDriver session with the running quenzo",
                       app.log, 60, 0.5)
        self.assertEqual(driver.handles(), [])
        self.assertEqual(app.web_processes(), [])
        driver.close()
        time.sleep(1)
        self.assertEqual(app.web_processes(), [], "a page came back by itself")

    def assert_pages_back(self, app, shot):
        """Both pages load and answer again, in one new web process."""
        driver, main, panel = app.connect()
        try:
            for handle in (main, panel):
                driver.switch(handle)
                self.assertEqual(invoke(driver, "app_version"), {"ok": "0.3.0"}, handle)
            for label in ("main", "panel"):
                self.assertEqual(app.log().count(f"the {label} window was asked for: loading its page again"), 1,
                                 app.log())
            self.assertEqual(len(app.web_processes()), 1, "the views no longer share one web process")
            driver.switch(main)
            driver.shot(os.path.join(OUT, shot), "Quenzo")
            return driver, main, panel
        except BaseException:
            driver.close()
            raise

    def test_a_second_start_loads_a_page_given_up_on(self):
        with tempfile.TemporaryDirectory() as top:
            # Set up, so the main page follows the view it is opened on.
            app = Running(top, {"setup_done": True})
            try:
                self.crash_until_given_up(app)
                self.assertEqual(app.second_start("--settings"), 0)
                self.assertEqual(app.second_start("--toggle"), 0)
                driver, main, panel = self.assert_pages_back(app, "main-after-crash-loop.png")
                # The main page opened where the second start asked.
                driver.switch(main)
                until(lambda: driver.run("return document.querySelector('.nav-item[aria-current=\"true\"]')"
                                         "?.dataset.view") == "settings",
                      "the main page did not open the settings", driver.describe)
                driver.close()
            finally:
                app.stop()

    def test_the_tray_loads_a_page_given_up_on(self):
        from gi.repository import Gio, GLib
        from tray_test import FakeWatcher, spin
        with tempfile.TemporaryDirectory() as top:
            app = Running(top)
            try:
                self.crash_until_given_up(app)
                bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
                watcher = FakeWatcher(bus)
                self.assertTrue(spin(lambda: watcher.items), "the tray item never registered")
                service = watcher.items[0][1]

                def item(method, args, signature):
                    return bus.call_sync(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                                         GLib.Variant(signature, args), None, Gio.DBusCallFlags.NONE, 10000, None)
                menu = bus.call_sync(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                     GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), None,
                                     Gio.DBusCallFlags.NONE, 10000, None).unpack()[0]
                layout = bus.call_sync(service, menu, "com.canonical.dbusmenu", "GetLayout",
                                       GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE,
                                       10000, None).unpack()[1]
                ids = {c[1].get("label"): c[0] for c in layout[2]}
                # Activate shows the panel, "Open Quenzo" the main window.
                item("Activate", (0, 0), "(ii)")
                bus.call_sync(service, menu, "com.canonical.dbusmenu", "Event",
                              GLib.Variant("(isvu)", (ids["Open Quenzo"], "clicked", GLib.Variant("s", ""), 0)),
                              None, Gio.DBusCallFlags.NONE, 10000, None)
                driver, main, panel = self.assert_pages_back(app, "main-after-crash-loop-tray.png")
                driver.close()
            finally:
                app.stop()

    @staticmethod
    def session(app):
        try:
            return Driver(QUENZO, [], app.env, target=app.target)
        except WebDriverError:
            return None


if __name__ == "__main__":
    QUENZO, OUT = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(OUT, exist_ok=True)
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])

"""The whole program as a user meets it: the real quenzo under Xvfb with a
private session bus, driven through WebKitWebDriver, with the real
quenzo-helper on the tiny model, over a folder the test makes (pictures, a
PDF, a Word document, a recording, a video). The tray is reached through a
fake tray host on the bus, the door with an HTTP client, processes through
/proc. Usage: app_test.py QUENZO MAKE_SAMPLE_FILES MAKE_TINY_MODELS OUTPUT"""
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "app", "shell"))
sys.path.insert(0, here)
from webdriver import Driver, eventually, until  # noqa: E402
from shell_test import invoke  # noqa: E402
from tray_test import FakeWatcher  # noqa: E402
from app_parts import Tray, app_env, command_line, processes_with, run_suite, spin_until, suite_folders, write_config  # noqa: E402
from gi.repository import Gio  # noqa: E402


def free_port():
    """A port nothing listens on, below the range the system takes for
    outgoing connections' own ends (32768 up): a door port picked there was
    once held by some connection of a test running beside this one, and a
    door that can't bind stays off without a word."""
    for port in range(20000 + os.getpid() % 10000, 32768):
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise AssertionError("no free port below 32768")

QUENZO = MAKE_SAMPLES = MAKE_MODELS = OUT = None


class App(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top, cls.home, cls.folder, cls.models = suite_folders("quenzo-e2e-")
        os.makedirs(cls.home)
        subprocess.run([MAKE_SAMPLES, cls.folder], check=True, timeout=120)
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                        "testsrc=size=320x240:rate=10:duration=4", "-pix_fmt", "yuv420p",
                        os.path.join(cls.folder, "boats.mp4")], check=True, timeout=120)
        subprocess.run([MAKE_MODELS, cls.models], check=True, stdout=subprocess.DEVNULL, timeout=120)
        write_config(cls.home, [cls.folder])
        # The page's rest is tested here: its animations stay on.
        cls.env = app_env(cls.home, cls.models, animations=True)
        cls.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        cls.watcher = FakeWatcher(cls.bus)
        cls.tray = Tray(cls.bus, cls.watcher)
        cls.driver = Driver(QUENZO, [], cls.env)
        cls.spare = (cls.driver.process.pid,)
        cls.main, cls.panel = cls.driver.windows()
        assert spin_until(lambda: cls.watcher.items, 60), "the tray item never registered"
        cls.index_and_wait()

    @classmethod
    def tearDownClass(cls):
        try:
            cls.driver.close()
        except Exception:  # the application may have quit already
            cls.driver.process.kill()
        finally:
            shutil.rmtree(cls.top, ignore_errors=True)

    @classmethod
    def index_state(cls):
        return invoke(cls.driver, "index_state")["ok"]

    @classmethod
    def state(cls):
        """What the application shows now, for a wait that ran out."""
        try:
            index = invoke(cls.driver, "index_state")
        except Exception as e:
            index = f"unknown ({type(e).__name__}: {e})"
        return f"{cls.driver.describe()}\nindex: {index}"

    @classmethod
    def until(cls, condition, what, limit=30, step=0.05):
        return until(condition, what, cls.state, limit, step)

    @classmethod
    def index_and_wait(cls, limit=300):
        before = cls.index_state().get("finished_at")
        assert invoke(cls.driver, "index_now") == {"ok": None}
        return cls.until(lambda: (lambda s: s if not s["running"] and s.get("finished_at") != before
                                  else None)(cls.index_state()), "the index run never finished", limit, 0.2)

    def search(self, words):
        reply = invoke(self.driver, "ask", {"request": {"op": "search", "q": words}})
        self.assertIn("ok", reply, reply)
        return reply["ok"]

    @staticmethod
    def paths(reply):
        return [h["path"] for h in reply.get("hits", [])]

    def test_a_word_of_the_pdf_finds_it(self):
        self.driver.switch(self.main)
        hits = self.search("moorings")
        self.assertIn(os.path.join(self.folder, "harbour-guide.pdf"), self.paths(hits))

    def test_a_file_added_while_running_is_found(self):
        self.driver.switch(self.main)
        added = os.path.join(self.folder, "logbook.txt")
        with open(added, "w") as f:
            f.write("The zeppelin drifted over the lighthouse at dawn.\n")
        self.until(lambda: added in self.paths(self.search("zeppelin")), "the watcher's change never reached the index",
                   60, 0.5)

    def test_door_answers_as_the_panel_does(self):
        self.driver.switch(self.main)
        config = invoke(self.driver, "get_config")["ok"]
        config["door"] = dict(config.get("door") or {}, enabled=True, port=free_port())
        self.assertIn("ok", invoke(self.driver, "set_config", {"settings": config}))
        saved = invoke(self.driver, "get_config")["ok"]["door"]
        self.assertTrue(saved["enabled"])
        self.assertTrue(saved["token"])

        def call_door():
            try:
                c = http.client.HTTPConnection("127.0.0.1", saved["port"], timeout=30)
                c.request("GET", "/search?q=moorings", headers={"Authorization": "Bearer " + saved["token"]})
                r = c.getresponse()
                return r.status == 200 and json.loads(r.read())
            except OSError:
                return None
        door = self.until(call_door, "the door never answered", 30, 0.2)
        self.assertEqual([h["path"] for h in door["hits"]], self.paths(self.search("moorings")))

    def test_pause_from_the_tray_survives_a_settings_change(self):
        self.driver.switch(self.main)
        self.tray.choose("Pause indexing")
        self.until(lambda: invoke(self.driver, "get_config")["ok"]["paused"], "the tray's pause was not saved")
        # What the settings view does for one change: read the current
        # settings, change one field, save.
        config = invoke(self.driver, "get_config")["ok"]
        config["ocr"] = not config["ocr"]
        saved = invoke(self.driver, "set_config", {"settings": config})
        self.assertTrue(saved["ok"]["paused"], saved)
        self.assertTrue(invoke(self.driver, "get_config")["ok"]["paused"])
        self.tray.choose("Resume indexing")
        self.until(lambda: not invoke(self.driver, "get_config")["ok"]["paused"], "the tray's resume was not saved")

    def test_killed_serve_worker_is_replaced(self):
        self.driver.switch(self.main)
        self.search("moorings")  # the worker is up
        workers = [p for p in processes_with(self.home, self.spare) if b"serve" in command_line(p)]
        self.assertTrue(workers, "no serve worker")
        for p in workers:
            os.kill(p, signal.SIGKILL)
        # One answer may be the error of the dead worker; the next search works.
        first = invoke(self.driver, "ask", {"request": {"op": "search", "q": "moorings"}})
        if "error" in first:
            self.assertTrue(first["error"])
        again = self.search("moorings")
        self.assertIn(os.path.join(self.folder, "harbour-guide.pdf"), self.paths(again))

    def test_damaged_settings_file_loses_no_root(self):
        self.driver.switch(self.main)
        path = os.path.join(self.home, "config.json")
        with open(path, "w") as f:
            f.write('{"roots": [')
        config = invoke(self.driver, "get_config")["ok"]
        self.assertEqual([r["path"] for r in config["roots"]], [self.folder])
        config["accent"] = "navy" if config.get("accent") != "navy" else "teal"
        self.assertIn("ok", invoke(self.driver, "set_config", {"settings": config}))
        with open(path) as f:
            saved = json.load(f)
        self.assertEqual([r["path"] for r in saved["roots"]], [self.folder])
        self.assertEqual(saved["accent"], config["accent"])

    def test_index_run_killed_mid_file_resumes_and_loses_no_row(self):
        d = self.driver
        d.switch(self.main)
        # Counted with no run going and before the notes exist: the watcher
        # may start indexing them as soon as they are written.
        self.until(lambda: not self.index_state()["running"], "an earlier index run never ended", 120, 0.2)
        rows_before = self.rows()
        # Every index state the application announces, kept in the page: the
        # stopped run may be followed at once by the one its pending changes
        # start, too soon for a poll to see the gap.
        d.run_async("const done = arguments[arguments.length - 1]; window.__index = [];"
                    "import('/shell.js').then((s) => { s.listen('index', (m) => window.__index.push(m.payload));"
                    " done(); });")
        bulk = os.path.join(self.folder, "bulk")
        os.makedirs(bulk, exist_ok=True)
        for i in range(400):
            with open(os.path.join(bulk, f"note{i:03}.txt"), "w") as f:
                f.write(f"Note {i}: the tide rose over stone number {i * 7} by the old pier.\n")
        self.assertTrue(invoke(d, "index_now") == {"ok": None})
        self.until(lambda: (lambda s: s["running"] and (s.get("done") or 0) >= 5)(self.index_state()),
                   "the run never got going", 120, 0.05)
        runs = [p for p in processes_with(self.home, self.spare) if b"index" in command_line(p)]
        self.assertTrue(runs, "no index worker")
        seen = d.run("return window.__index.length")
        for p in runs:
            os.kill(p, signal.SIGKILL)
        stopped = self.until(lambda: next((s for s in d.run("return window.__index.slice(arguments[0])", seen)
                                           if not s["running"]), None), "the killed run never stopped", 60, 0.1)
        self.assertTrue(stopped["error"], stopped)  # the stopped run is reported
        self.assertGreaterEqual(self.rows(), rows_before)
        done = self.index_and_wait()
        self.assertIsNone(done["error"], done)
        self.assertEqual(self.rows(), rows_before + 400)

    def rows(self):
        import sqlite3
        with sqlite3.connect(f"file:{os.path.join(self.home, 'index.db')}?mode=ro", uri=True) as db:
            return db.execute("SELECT count(*) FROM files WHERE state = 'done'").fetchone()[0]

    def test_the_page_rests_without_input_and_wakes_for_a_key(self):
        d = self.driver
        d.switch(self.main)
        # The endless decorations; a meter of work under way ("slide") tells
        # something and goes on.
        endless = ("return document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations"
                   " === Infinity && a.animationName !== 'slide').map((a) => a.animationName + ':' + a.playState)")
        resting = "return document.documentElement.hasAttribute('data-rest')"
        # Nobody at the window: within the rest time the page rests, and each
        # endless decoration stands where it was.
        self.until(lambda: d.run(resting), "the main window's page never rested", 30)
        states = d.run(endless)
        self.assertTrue(states and all(s.endswith(":paused") for s in states), states)
        d.shot(os.path.join(OUT, "main-at-rest.png"), "Quenzo")
        # A key in the focused page brings them back.
        box = d.find(".titlebar input.query")
        d.click(box)
        d.type(box, "a")
        self.until(lambda: not d.run(resting) and d.run("return document.hasFocus()"),
                   "a key did not wake the page", 10)
        self.assertTrue(all(s.endswith(":running") for s in d.run(endless)), d.run(endless))
        d.run("document.querySelector('.titlebar input.query').value = ''")

    def test_z_quit_from_the_tray_leaves_nothing_behind(self):
        with open(os.path.join(self.home, "config.json")) as f:
            before = json.load(f)
        quenzo = [p for p in processes_with(self.home, self.spare) if os.path.basename(os.readlink(f"/proc/{p}/exe")) == "quenzo"]
        self.assertTrue(quenzo)
        self.tray.choose("Quit Quenzo")
        gone = eventually(lambda: not processes_with(self.home, self.spare), 60, 0.2)
        self.assertTrue(gone, f"still running: {[(p, command_line(p)) for p in processes_with(self.home, self.spare)]}")
        with open(os.path.join(self.home, "config.json")) as f:
            self.assertEqual(json.load(f), before)


if __name__ == "__main__":
    run_suite(sys.modules[__name__])

"""The first pass as a user meets it, in the real windows: setup is done but
the model is not there (its download fails: the hub cannot be reached), so
the index run waits for it. The user puts the model files in place by hand
and presses "Try again": the waiting run starts. A search typed before any
file was read fills in while the run reads (the run's worker is held with
SIGSTOP so the page is seen mid-run), keeping the selected card, the scroll
and the preview; later the panel's search fills in the same way while a run
of the folder watcher reads new files.
Usage: first_pass_test.py QUENZO MAKE_SAMPLE_FILES MAKE_TINY_MODELS OUTPUT"""
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "app", "shell"))
sys.path.insert(0, here)
from webdriver import SCALE, Driver, show_panel, until  # noqa: E402
from app_parts import app_env, command_line, processes_with, program, run_suite, suite_folders, write_config  # noqa: E402
from shell_test import invoke  # noqa: E402

QUENZO = MAKE_SAMPLES = MAKE_MODELS = OUT = None
NOTES = 90  # within the main window's 120 hits, so every note is among them


def note(word, n):
    """A text of some 300 bytes that holds word: short, so the whole run ends
    soon on a busy machine (a note of 3 KB took the tiny model ten times as
    long, and the page redrew its results all the while); the run is caught
    mid-way by holding its worker."""
    line = f"Log {n}: the {word} keeper noted the tide, the wind and the boats at the quay. "
    return (line * 4).encode()


# What the grid and the preview show.
GRID = """
const grid = document.querySelector('.grid');
return !grid ? {cards: [], selected: null, scroll: 0, preview: null, notice: false} : {
  cards: [...grid.querySelectorAll('.card')].map((c) => c.id),
  selected: grid.querySelector('.card[aria-selected="true"]')?.id ?? null,
  scroll: grid.scrollTop,
  preview: document.querySelector('aside.preview h3')?.textContent ?? null,
  notice: !!document.querySelector('.grid .model-notice'),
};"""


class FirstPass(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top, cls.home, cls.folder, cls.models = suite_folders("quenzo-first-pass-")
        for d in (cls.home, cls.folder, cls.models):
            os.makedirs(d)
        for n in range(1, NOTES + 1):
            with open(os.path.join(cls.folder, f"log {n:03}.txt"), "wb") as f:
                f.write(note("lighthouse", n))
        cls.tiny = os.path.join(cls.top, "tiny")
        subprocess.run([MAKE_MODELS, cls.tiny], check=True, stdout=subprocess.DEVNULL, timeout=120)
        write_config(cls.home, [cls.folder])
        # Nothing listens there: the download fails at once.
        cls.env = app_env(cls.home, cls.models, QUENZO_HUB="http://127.0.0.1:9")
        cls.driver = Driver(QUENZO, [], cls.env)
        cls.spare = (cls.driver.process.pid,)
        cls.main, cls.panel = cls.driver.windows("return document.documentElement.dataset.ready === 'true'")
        cls.held = []

    @classmethod
    def tearDownClass(cls):
        for pid in cls.held:
            try:
                os.kill(pid, signal.SIGCONT)
            except OSError:
                pass
        cls.driver.close()
        shutil.rmtree(cls.top, ignore_errors=True)

    def shot(self, name, title="Quenzo"):
        self.driver.shot(os.path.join(OUT, name + ".png"), title)

    def index_state(self):
        return invoke(self.driver, "index_state")["ok"]

    def state(self):
        d = self.driver
        try:
            index = self.index_state()
        except Exception as e:
            index = f"unknown ({type(e).__name__}: {e})"
        return f"{d.describe()}\nindex: {index}"

    def until(self, condition, what, limit=30, step=0.05):
        return until(condition, what, self.state, limit, step)

    def same(self, got, expected, what):
        if got != expected:
            self.assertEqual(got, expected, f"{what}\n{self.state()}")

    def workers(self):
        """The running index or touch workers."""
        return [p for p in processes_with(self.home, self.spare)
                if program(p) == "quenzo-helper" and {b"index", b"touch"} & set(command_line(p))]

    def hold_run_after(self, files):
        """Stops the run's worker (SIGSTOP) once it has read this many
        files, so the run is still going while the page is looked at; lets
        it go on in short slices meanwhile, so it is caught early."""
        end = time.monotonic() + 120 * SCALE
        while time.monotonic() < end:
            for pid in self.workers():
                os.kill(pid, signal.SIGSTOP)
                self.held.append(pid)
                while time.monotonic() < end:
                    s = self.index_state()
                    # The counts of the run before stand until this one reads.
                    if s["running"] and s["phase"] in ("reading", "deepening") and s["done"] >= files:
                        return pid, s
                    if not s["running"]:
                        raise AssertionError(f"the run ended before it was held\n{self.state()}")
                    os.kill(pid, signal.SIGCONT)
                    time.sleep(0.03)
                    os.kill(pid, signal.SIGSTOP)
            time.sleep(0.01)
        raise AssertionError(f"no run read {files} files\n{self.state()}")

    def let_go(self, pid):
        os.kill(pid, signal.SIGCONT)
        self.held.remove(pid)

    def test_1_try_again_starts_the_waiting_run_and_results_appear_as_files_are_read(self):
        d = self.driver
        d.switch(self.main)
        self.until(lambda: self.index_state()["waiting_for"] == "model", "the run does not wait for the model")
        box = d.find(".titlebar input.query")
        d.type(box, "lighthouse")
        self.until(lambda: d.run(GRID)["notice"], "the search shows no model notice")
        d.click(d.find(".grid .model-notice .model-action"))
        self.until(lambda: "Try again" in (d.run("return document.querySelector('.model-notice .model-action')"
                                                 "?.textContent") or ""), "the failed download offers no retry", 60)
        self.shot("first-pass-download-failed")

        # The files put in place by hand, each whole before it has its name.
        for name in sorted(os.listdir(self.tiny)):
            shutil.copy(os.path.join(self.tiny, name), os.path.join(self.models, name + ".tmp"))
            os.rename(os.path.join(self.models, name + ".tmp"), os.path.join(self.models, name))
        d.click(d.find(".grid .model-notice .model-action"))
        self.until(lambda: d.run("return document.querySelector('.model-notice h2')?.textContent")
                   == "The model is ready", "Try again did not find the model")
        # The run that waited goes; results come while it reads.
        self.until(lambda: (lambda s: s["waiting_for"] is None and (s["running"] or s["finished_at"]))(
            self.index_state()), "the waiting run never started", 20)
        self.assertTrue(invoke(d, "status")["ok"]["model_ready"])
        pid, held = self.hold_run_after(3)
        cards = self.until(lambda: (lambda g: g["cards"] if g["cards"] and not g["notice"] else None)(d.run(GRID)),
                           "no results appeared while the run read", 30)
        now = self.index_state()
        self.assertTrue(now["running"], "the results came only after the run")
        self.assertLess(len(cards), NOTES)
        self.shot("first-pass-results-while-reading")

        # A card chosen by the pointer, the grid scrolled a little: both stay
        # as the next files arrive, and so does the preview of that file.
        d.run("document.querySelector('.grid').scrollTop = 40")
        chosen = cards[min(2, len(cards) - 1)]
        d.click(d.find(f".grid #{chosen}"))
        self.until(lambda: (lambda g: g["selected"] == chosen and g["preview"])(d.run(GRID)), "the card was not selected")
        before = d.run(GRID)
        self.let_go(pid)
        after = self.until(lambda: (lambda g: g if len(g["cards"]) > len(before["cards"]) else None)(d.run(GRID)),
                           "no more results came as the run went on", 60)
        self.same(after["selected"], chosen, "the selected card")
        self.same(after["preview"], before["preview"], "the preview")
        self.same(after["scroll"], before["scroll"], "the grid's scroll")
        self.until(lambda: not self.index_state()["running"], "the run never finished", 300, 0.2)
        # In the end the grid shows what the same search gives now.
        hits = invoke(d, "ask", {"request": {"op": "search", "q": "lighthouse", "typing": True, "limit": 120}})["ok"]["hits"]
        want = [f"hit-{h['file']}" for h in hits]
        final = self.until(lambda: (lambda g: g if sorted(g["cards"]) == sorted(want) else None)(d.run(GRID)),
                           "the grid does not show every note after the run", 30)
        self.same(final["selected"], chosen, "the selected card after the run")
        self.shot("first-pass-main-after")

    def test_2_the_panel_fills_in_while_new_files_are_read(self):
        d = self.driver
        box = show_panel(d, self.panel, self.until)
        d.type(box, "seagull")
        self.until(lambda: d.run("return !!document.querySelector('.results .empty.nothing')"),
                   "the panel's search found something before the files were there")
        for n in range(1, 31):
            with open(os.path.join(self.folder, f"gull {n:03}.txt"), "wb") as f:
                f.write(note("seagull", n))
        # The watcher's run reads them; the panel's search fills in meanwhile.
        pid, held = self.hold_run_after(2)
        rows = self.until(lambda: d.run("return [...document.querySelectorAll('.results .row')].map((r) => r.id)"),
                          "no rows appeared in the panel while the run read", 30)
        self.assertTrue(self.index_state()["running"], "the rows came only after the run")
        self.shot("first-pass-panel-while-reading", "Quenzo Search")
        # The row selected as the run goes on stays selected while it is
        # among the rows (read after the screenshot, which may show the
        # panel afresh).
        chosen = d.run("return document.querySelector('.results .row[aria-selected=\"true\"]')?.id")
        self.let_go(pid)
        self.until(lambda: not self.index_state()["running"], "the run never finished", 300, 0.2)
        self.until(lambda: d.run("return document.querySelectorAll('.results .row').length") == 24,
                   "the panel did not show its 24 rows after the run", 30)
        shown = d.run("return [...document.querySelectorAll('.results .row')].map((r) => r.id)")
        selected = d.run("return document.querySelector('.results .row[aria-selected=\"true\"]')?.id")
        if chosen in shown:
            self.same(selected, chosen, "the panel's selection")


if __name__ == "__main__":
    run_suite(sys.modules[__name__])

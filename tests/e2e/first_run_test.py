"""A new user's first run, driven through the real pages: the setup screens
(the model downloaded from a stub hub on 127.0.0.1 that publishes its
digests as the real one does, the tiny model padded to the real sizes; the
speed check; the XDG Pictures folder suggested and ticked, the estimate
shown), finishing starts the first index
run and the sidebar's index card follows it; then the panel on the hotkey,
typing a word of a PDF's second page, Enter opening it in a fake viewer at
that page, Escape hiding the panel; then screenshots of every view in both
themes in the real WebKitGTK windows.
Usage: first_run_test.py QUENZO MAKE_SAMPLE_FILES MAKE_TINY_MODELS OUTPUT"""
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
from webdriver import SCALE, Driver, eventually, show_panel, until, window_shown  # noqa: E402
from app_parts import app_env, command_line, processes_with, run_suite, waiting_input  # noqa: E402
from shell_test import invoke  # noqa: E402
from stub_hub import embedding_hub  # noqa: E402

QUENZO = MAKE_SAMPLES = MAKE_MODELS = OUT = None
# The thread starts from a file, so it is reached from a result, not by name.
VIEWS = ["search", "map", "ask", "albums", "people", "tidy", "duplicates", "settings"]


def make_pdf(pages):
    """A plain PDF with one line of Helvetica text on each page."""
    objs = ["<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(f"{4 + 2 * i} 0 R" for i in range(len(pages))),
                                                      len(pages)),
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    for i, text in enumerate(pages):
        content = f"BT /F1 18 Tf 72 720 Td ({text}) Tj ET"
        objs.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >>"
                    f" /Contents {5 + 2 * i} 0 R >>")
        objs.append(f"<< /Length {len(content)} >>\nstream\n{content}\nendstream")
    out, offsets = "%PDF-1.4\n", []
    for n, body in enumerate(objs, 1):
        offsets.append(len(out))
        out += f"{n} 0 obj\n{body}\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objs) + 1}\n0000000000 65535 f \n" + "".join(f"{o:010} 00000 n \n" for o in offsets)
    out += f"trailer\n<< /Size {len(objs) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n"
    return out.encode()


visible = window_shown


# Counts the page's commands still waiting for their answer, and keeps the
# time of the last one sent or answered, so a view's first answers can be
# waited for.
COUNT_COMMANDS = """
const bridge = webkit.messageHandlers.quenzo;
if (window.__inFlight !== undefined) return;
window.__inFlight = 0;
window.__lastCommand = performance.now();
const post = bridge.postMessage.bind(bridge);
bridge.postMessage = (message) => {
  window.__inFlight++;
  window.__lastCommand = performance.now();
  const end = () => { window.__inFlight--; window.__lastCommand = performance.now(); };
  const answer = post(message);
  answer.then(end, end);
  return answer;
};"""

# The view is in the content, no command of the page has been sent or
# answered for a quiet moment (arguments[0] ms) since it opened, and its
# pictures are decoded. The quiet moment lets an answer that asks again,
# or a view that asks a little later, be seen.
# Keeps every "model" and "speed" event the page receives.
RECORD_JOBS = """
const done = arguments[arguments.length - 1];
if (window.__jobs !== undefined) return done(true);
window.__jobs = [];
import('/shell.js').then((s) => {
  for (const name of ['model', 'speed']) s.listen(name, (e) => window.__jobs.push({name, ...e.payload}));
  done(true);
});"""

VIEW_SETTLED = """
const content = document.querySelector('main.content');
const since = Math.max(window.__viewOpened, window.__lastCommand);
return !!content && content.childElementCount > 0 && window.__inFlight === 0
  && performance.now() - since > arguments[0]
  && [...content.querySelectorAll('img')].every((i) => i.complete);"""


class FirstRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top = tempfile.mkdtemp(prefix="quenzo-first-run-")
        user = cls.user = os.path.join(cls.top, "user")
        cls.home, cls.models = os.path.join(cls.top, "home"), os.path.join(cls.top, "models")
        cls.pictures = os.path.join(user, "Pictures")
        subprocess.run([MAKE_SAMPLES, cls.pictures], check=True, timeout=120)
        cls.pdf = os.path.join(cls.pictures, "tide tables.pdf")
        with open(cls.pdf, "wb") as f:
            f.write(make_pdf(["Tide tables for the bay", "Visitors pick up their keys at the chandlery"]))
        subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                        "testsrc=size=320x240:rate=10:duration=4", "-pix_fmt", "yuv420p",
                        os.path.join(cls.pictures, "boats.mp4")], check=True, timeout=120)
        tiny = os.path.join(cls.top, "tiny")
        subprocess.run([MAKE_MODELS, tiny], check=True, stdout=subprocess.DEVNULL, timeout=120)
        cls.hub = embedding_hub(tiny)
        config, data = os.path.join(user, ".config"), os.path.join(user, ".local", "share")
        os.makedirs(config)
        with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
            f.write('XDG_PICTURES_DIR="$HOME/Pictures"\n')
        # A fake document viewer named as the viewer table knows it, the
        # default for PDFs: it records the argv it was started with.
        cls.records = os.path.join(cls.top, "viewer.jsonl")
        program = os.path.join(cls.top, "bin", "evince")
        os.makedirs(os.path.dirname(program))
        with open(program, "w") as f:
            f.write(f"#!/usr/bin/python3\nimport json, sys\nwith open({cls.records!r}, 'a') as f:\n"
                    "    f.write(json.dumps(sys.argv[1:]) + '\\n')\n")
        os.chmod(program, 0o755)
        os.makedirs(os.path.join(data, "applications"))
        with open(os.path.join(data, "applications", "fake-evince.desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Fake viewer\nExec={program} %f\n"
                    "MimeType=application/pdf;\n")
        with open(os.path.join(config, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\napplication/pdf=fake-evince.desktop\n")
        cls.env = app_env(cls.home, cls.models, HOME=user, XDG_CONFIG_HOME=config, XDG_DATA_HOME=data,
                          XDG_CACHE_HOME=os.path.join(user, ".cache"), QUENZO_HUB=cls.hub.url)
        cls.driver = Driver(QUENZO, [], cls.env)
        cls.main, cls.panel = cls.driver.windows("return document.documentElement.dataset.ready === 'true'")

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        cls.hub.close()
        shutil.rmtree(cls.top, ignore_errors=True)

    def shot(self, name, title="Quenzo"):
        self.driver.shot(os.path.join(OUT, name + ".png"), title)

    def state(self):
        """What the application shows now, for a wait that ran out."""
        d = self.driver
        try:
            index = invoke(d, "index_state")
        except Exception as e:
            index = f"unknown ({type(e).__name__}: {e})"
        return f"{d.describe()}\nindex: {index}"

    def until(self, condition, what, limit=30, step=0.05, more=None):
        """A wait that fails with the application's state (and more()'s)."""
        state = self.state if more is None else lambda: f"{self.state()}\n{more()}"
        return until(condition, what, state, limit, step)

    def same(self, got, expected, what):
        """assertEqual, with the application's state should it fail."""
        if got != expected:
            self.assertEqual(got, expected, f"{what}\n{self.state()}")

    def show_panel(self):
        return show_panel(self.driver, self.panel, self.until)

    def escape_hides_panel(self, box):
        """The Escape chain: a query is cleared first (the panel stays), then
        the panel hides."""
        d = self.driver
        if d.run("return arguments[0].value", {Driver.ELEMENT: box}):
            d.type(box, Driver.ESCAPE)
            self.until(lambda: d.run("return arguments[0].value === ''", {Driver.ELEMENT: box}),
                       "Escape did not clear the query")
            self.assertTrue(visible("Quenzo Search"), "Escape with a query hid the panel")
        d.type(box, Driver.ESCAPE)
        self.until(lambda: not visible("Quenzo Search"), "Escape did not hide the panel")

    def step(self):
        return self.driver.run("const s = document.querySelector('.setup .step'); return s && s.dataset.step")

    def next_button(self):
        return self.driver.find(".setup .step .buttons button.primary")

    def test_1_setup_then_the_first_index_run(self):
        d = self.driver
        d.switch(self.main)
        self.until(lambda: self.step() == "0", "the setup did not open")
        self.shot("setup-0-welcome")
        d.run_async(RECORD_JOBS)
        d.click(self.next_button())
        self.until(lambda: self.step() == "1", "the model step did not open")
        # No model yet: the step downloads it from the hub, its meter moving.
        jobs = lambda: d.run("return window.__jobs")  # noqa: E731
        self.until(lambda: d.run("const i = document.querySelector('.setup .step .meter i');"
                                 "const w = i && parseFloat(i.style.width); return w > 0 && w < 100"),
                   "the model step's meter never moved", 120, 0.02, more=lambda: f"events: {jobs()}")
        self.shot("setup-1-model-downloading")
        self.until(lambda: any(e["name"] == "model" and e.get("event") == "finished" for e in jobs()),
                   "the model download never finished", 300, 0.2, more=lambda: f"events: {jobs()}")
        self.until(lambda: invoke(d, "status")["ok"]["model_ready"], "the model is not ready after its download")
        model = [e for e in jobs() if e["name"] == "model"]
        self.same([e for e in model if e.get("event") == "error"], [], "the download's errors")
        checked = [e["file"] for e in model if e.get("event") == "checking"]
        self.same(checked[:2], ["embeddinggemma-2-Q8_0.gguf", "mmproj-embeddinggemma-2-Q8_0.gguf"],
                  "the files checked after their transfer")
        sizes = {name: f.size for name, f in self.hub.files.items()}
        for name, size in sizes.items():
            self.same(os.path.getsize(os.path.join(self.models, name)), size, f"the size of {name}")
        # Beside the two files only the engine's remembered CPU back-end
        # choice ("cpu-backend"), written once the engine has loaded.
        self.same(sorted(set(os.listdir(self.models)) - {"cpu-backend"}), sorted(sizes),
                  "the models folder (no partial file left)")
        heads = [r for r in self.hub.requests if r[0] == "HEAD"]
        self.same(len(heads), 2, "digest requests, one per file")
        self.until(lambda: d.run("return document.querySelector('.setup .step .meter i')?.style.width") == "100%",
                   "the model step does not show the model ready")
        # The speed check follows the download.
        self.until(lambda: any(e["name"] == "speed" and e.get("event") == "finished" for e in jobs()),
                   "the speed check never finished", 300, 0.2, more=lambda: f"events: {jobs()}")
        self.shot("setup-1-model")
        d.click(self.next_button())
        self.until(lambda: self.step() == "2", "the folders step did not open")
        ticked = eventually(lambda: d.run(
            "return [...document.querySelectorAll('.setup .choice[aria-checked=\"true\"] small')]"
            ".map((e) => e.textContent)"), 30)
        self.same(ticked, [self.pictures], "the ticked folders")
        self.until(lambda: (lambda t: t if t and any(c.isdigit() for c in t) else None)(
            d.run("return document.querySelector('.setup .estimate')?.textContent")), "no estimate was shown", 60, 0.2)
        self.shot("setup-2-folders")
        d.click(self.next_button())
        self.until(lambda: self.step() == "3", "the last step did not open")
        self.shot("setup-3-done")
        saved = invoke(d, "get_config")["ok"]
        self.assertTrue(saved["setup_done"])
        self.assertEqual([r["path"] for r in saved["roots"]], [self.pictures])
        d.click(self.next_button())
        # The first run goes; the sidebar's index card follows it to the end.
        done = self.until(lambda: (lambda s: s if not s["running"] and s.get("finished_at") else None)(
            invoke(d, "index_state")["ok"]), "the first index run never finished", 300, 0.5)
        self.assertGreaterEqual(done["last_indexed"], 6)
        self.until(lambda: d.run("const c = document.querySelector('.index-card');"
                                 "return c && c.querySelector('.meter.idle') && c.textContent"),
                   "no idle index card in the sidebar")
        self.shot("main-after-setup")

    def test_2_panel_finds_opens_at_the_page_and_hides(self):
        d = self.driver
        box = self.show_panel()
        d.type(box, "chandlery")
        row = self.until(lambda: d.run(
            "const r = [...document.querySelectorAll('.results .row')].find((e) => e.textContent.includes("
            "'tide tables.pdf')); return r && r.textContent"), "the PDF was not found", 60, 0.1)
        self.assertIn("chandlery", row.lower())  # its excerpt
        self.shot("panel-search", "Quenzo Search")
        d.type(box, Driver.ENTER)

        def viewer_runs():
            if not os.path.exists(self.records):
                return None
            with open(self.records) as f:
                return f.read().splitlines()
        opened = self.until(viewer_runs, "the viewer was not started")
        self.assertEqual(json.loads(opened[-1]), ["--page-index=2", "--", self.pdf])
        self.until(lambda: not visible("Quenzo Search"), "the panel stayed after opening")

        self.escape_hides_panel(self.show_panel())

    def test_2b_a_worker_killed_mid_search_shows_one_error_then_searches_again(self):
        d = self.driver
        box = self.show_panel()
        d.run("window.__toasts = []; new MutationObserver((m) => m.forEach((r) => r.addedNodes.forEach((n) =>"
              " n.classList?.contains('toast') && window.__toasts.push(n.textContent))))"
              ".observe(document.body, {childList: true});")
        workers = [p for p in processes_with(self.home, (d.process.pid,)) if b"serve" in command_line(p)]
        self.assertTrue(workers, "no serve worker")
        for p in workers:
            os.kill(p, signal.SIGSTOP)  # the search below stays in flight
        d.run("arguments[0].value = ''", {Driver.ELEMENT: box})
        d.type(box, "tide")
        # The kill must find the search in the stopped worker's input, and
        # before the application's own 60 s for a search run out.
        sent = b'"q":"tide"'
        self.until(lambda: any(sent in waiting_input(p) for p in workers),
                   "the search never reached the stopped worker", 50 / SCALE,
                   more=lambda: f"the workers' input: {[waiting_input(p)[-300:] for p in workers]}")
        for p in workers:
            os.kill(p, signal.SIGKILL)
        toasts = self.until(lambda: d.run("return window.__toasts"), "the killed worker's search showed no error",
                            30, 0.1)
        self.same(toasts, ["the search helper stopped"], "the notices of the killed worker's search")
        d.type(box, "s")
        self.until(lambda: d.run(
            "return [...document.querySelectorAll('.results .row')].some((e) => e.textContent.includes("
            "'tide tables.pdf'))"), "the next search did not start a new worker", 60, 0.1)
        # No second notice comes late (a window, longer where things are slower).
        time.sleep(0.5 * SCALE)
        self.same(d.run("return window.__toasts"), ["the search helper stopped"], "the notices after the next search")
        self.escape_hides_panel(box)

    def test_3_every_view_in_both_themes(self):
        d = self.driver
        d.switch(self.main)
        d.run(COUNT_COMMANDS)
        for theme in ("light", "dark"):
            config = invoke(d, "get_config")["ok"]
            config["theme"] = theme
            self.assertIn("ok", invoke(d, "set_config", {"settings": config}))
            self.until(lambda: d.run("return document.documentElement.dataset.theme") == theme,
                       f"the {theme} theme was not applied")
            for view in VIEWS:
                self.assertIn("ok", invoke(d, "open_main", {"view": view}))
                self.until(lambda: d.run(
                    "return document.querySelector('.nav-item[aria-current=\"true\"]')?.dataset.view") == view,
                    f"the {view} view did not open")
                d.run("window.__viewOpened = performance.now()")
                self.until(lambda: d.run(VIEW_SETTLED, 200 * SCALE), f"the {view} view's first answers never came",
                           60, 0.1)
                self.shot(f"main-{view}-{theme}")
                self.assertFalse(d.run("return !!document.querySelector('.placeholder')"), f"{view} is a placeholder")


if __name__ == "__main__":
    run_suite(sys.modules[__name__])

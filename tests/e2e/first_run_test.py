"""A new user's first run, driven through the real pages: the setup screens
(the tiny model already in the models folder, the XDG Pictures folder
suggested and ticked, the estimate shown), finishing starts the first index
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
from webdriver import Driver, eventually  # noqa: E402
from app_test import command_line, processes_with  # noqa: E402
from shell_test import invoke  # noqa: E402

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


def visible(title):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"],
                         capture_output=True, text=True, timeout=30).stdout
    return out.strip() != ""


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
        subprocess.run([MAKE_MODELS, cls.models], check=True, stdout=subprocess.DEVNULL, timeout=120)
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
        cls.env = dict(os.environ, HOME=user, XDG_CONFIG_HOME=config, XDG_DATA_HOME=data,
                       XDG_CACHE_HOME=os.path.join(user, ".cache"), QUENZO_HOME=cls.home, QUENZO_MODELS=cls.models,
                       QUENZO_AUTOMATION="1", QUENZO_THREADS="1", NO_AT_BRIDGE="1", GGML_NO_BACKTRACE="1")
        cls.env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)
        cls.driver = Driver(QUENZO, [], cls.env)
        cls.main, cls.panel = cls.driver.windows("return document.documentElement.dataset.ready === 'true'")

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        shutil.rmtree(cls.top, ignore_errors=True)

    def shot(self, name):
        self.driver.run_async("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")
        self.driver.screenshot(os.path.join(OUT, name + ".png"))

    def step(self):
        return self.driver.run("const s = document.querySelector('.setup .step'); return s && s.dataset.step")

    def next_button(self):
        return self.driver.find(".setup .step .buttons button.primary")

    def test_1_setup_then_the_first_index_run(self):
        d = self.driver
        d.switch(self.main)
        self.assertTrue(eventually(lambda: self.step() == "0", 30), "the setup did not open")
        self.shot("setup-0-welcome")
        d.click(self.next_button())
        self.assertTrue(eventually(lambda: self.step() == "1", 30))
        # The model is in place: the step says it is ready.
        self.assertTrue(eventually(lambda: d.run("return !!document.querySelector('.setup .step .estimate')"), 30))
        self.shot("setup-1-model")
        d.click(self.next_button())
        self.assertTrue(eventually(lambda: self.step() == "2", 30))
        ticked = eventually(lambda: d.run(
            "return [...document.querySelectorAll('.setup .choice[aria-checked=\"true\"] small')]"
            ".map((e) => e.textContent)"), 30)
        self.assertEqual(ticked, [self.pictures])
        estimate = eventually(lambda: (lambda t: t if t and any(c.isdigit() for c in t) else None)(
            d.run("return document.querySelector('.setup .estimate')?.textContent")), 60, 0.2)
        self.assertTrue(estimate, "no estimate was shown")
        self.shot("setup-2-folders")
        d.click(self.next_button())
        self.assertTrue(eventually(lambda: self.step() == "3", 30))
        self.shot("setup-3-done")
        saved = invoke(d, "get_config")["ok"]
        self.assertTrue(saved["setup_done"])
        self.assertEqual([r["path"] for r in saved["roots"]], [self.pictures])
        d.click(self.next_button())
        # The first run goes; the sidebar's index card follows it to the end.
        done = eventually(lambda: (lambda s: s if not s["running"] and s.get("finished_at") else None)(
            invoke(d, "index_state")["ok"]), 300, 0.5)
        self.assertTrue(done, "the first index run never finished")
        self.assertGreaterEqual(done["last_indexed"], 6)
        card = eventually(lambda: d.run("const c = document.querySelector('.index-card');"
                                        "return c && c.querySelector('.meter.idle') && c.textContent"), 30)
        self.assertTrue(card, "no index card in the sidebar")
        self.shot("main-after-setup")

    def test_2_panel_finds_opens_at_the_page_and_hides(self):
        d = self.driver
        subprocess.run(["xdotool", "key", "ctrl+shift+space"], check=True, timeout=30)
        self.assertTrue(eventually(lambda: visible("Quenzo Search"), 30), "the hotkey did not show the panel")
        d.switch(self.panel)
        box = d.find("input.query")
        d.type(box, "chandlery")
        row = eventually(lambda: d.run(
            "const r = [...document.querySelectorAll('.results .row')].find((e) => e.textContent.includes("
            "'tide tables.pdf')); return r && r.textContent"), 60, 0.1)
        self.assertTrue(row, "the PDF was not found")
        self.assertIn("chandlery", row.lower())  # its excerpt
        self.shot("panel-search")
        d.type(box, Driver.ENTER)
        opened = eventually(lambda: os.path.exists(self.records) and open(self.records).read().splitlines(), 30)
        self.assertTrue(opened, "the viewer was not started")
        self.assertEqual(json.loads(opened[-1]), ["--page-index=2", "--", self.pdf])
        self.assertTrue(eventually(lambda: not visible("Quenzo Search"), 30), "the panel stayed after opening")

        subprocess.run(["xdotool", "key", "ctrl+shift+space"], check=True, timeout=30)
        self.assertTrue(eventually(lambda: visible("Quenzo Search"), 30))
        box = d.find("input.query")
        for _ in range(3):  # the Escape chain: clear, then hide
            if not visible("Quenzo Search"):
                break
            d.type(box, Driver.ESCAPE)
            time.sleep(0.3)
        self.assertTrue(eventually(lambda: not visible("Quenzo Search"), 10), "Escape did not hide the panel")

    def test_2b_a_worker_killed_mid_search_shows_one_error_then_searches_again(self):
        d = self.driver
        subprocess.run(["xdotool", "key", "ctrl+shift+space"], check=True, timeout=30)
        self.assertTrue(eventually(lambda: visible("Quenzo Search"), 30))
        d.switch(self.panel)
        d.run("window.__toasts = []; new MutationObserver((m) => m.forEach((r) => r.addedNodes.forEach((n) =>"
              " n.classList?.contains('toast') && window.__toasts.push(n.textContent))))"
              ".observe(document.body, {childList: true});")
        workers = [p for p in processes_with(self.home, (d.process.pid,)) if b"serve" in command_line(p)]
        self.assertTrue(workers, "no serve worker")
        for p in workers:
            os.kill(p, signal.SIGSTOP)  # the search below stays in flight
        box = d.find("input.query")
        d.run("arguments[0].value = ''", {Driver.ELEMENT: box})
        d.type(box, "tide")
        time.sleep(0.5)
        for p in workers:
            os.kill(p, signal.SIGKILL)
        toasts = eventually(lambda: d.run("return window.__toasts"), 30, 0.1)
        self.assertEqual(toasts, ["the search helper stopped"])
        d.type(box, "s")
        row = eventually(lambda: d.run(
            "return [...document.querySelectorAll('.results .row')].some((e) => e.textContent.includes("
            "'tide tables.pdf'))"), 60, 0.1)
        self.assertTrue(row, "the next search did not start a new worker")
        time.sleep(0.5)
        self.assertEqual(d.run("return window.__toasts"), ["the search helper stopped"])
        for _ in range(3):
            if not visible("Quenzo Search"):
                break
            d.type(box, Driver.ESCAPE)
            time.sleep(0.3)

    def test_3_every_view_in_both_themes(self):
        d = self.driver
        d.switch(self.main)
        for theme in ("light", "dark"):
            config = invoke(d, "get_config")["ok"]
            config["theme"] = theme
            self.assertIn("ok", invoke(d, "set_config", {"settings": config}))
            self.assertTrue(eventually(lambda: d.run(
                "return document.documentElement.dataset.theme") == theme, 30), theme)
            for view in VIEWS:
                self.assertIn("ok", invoke(d, "open_main", {"view": view}))
                self.assertTrue(eventually(lambda: d.run(
                    "return document.querySelector('.nav-item[aria-current=\"true\"]')?.dataset.view") == view, 30),
                    view)
                time.sleep(0.5)  # the view's first answers
                self.shot(f"main-{view}-{theme}")
                self.assertFalse(d.run("return !!document.querySelector('.placeholder')"), f"{view} is a placeholder")


if __name__ == "__main__":
    QUENZO, MAKE_SAMPLES, MAKE_MODELS, OUT = sys.argv[1:5]
    del sys.argv[1:5]
    os.makedirs(OUT, exist_ok=True)
    unittest.main(verbosity=2)

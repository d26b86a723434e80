"""The page at a real collection's size in the real WebKitGTK windows: the
real quenzo and quenzo-helper on the tiny model over a folder the test
makes (the sample files and 84 notes with long names whose modification
times spread over two years), a broad query in the main window with the
preview open, and the panel idle, with nothing found and with results; in
both themes and both languages. Geometry is checked, not only presence,
and every state is saved as a screenshot. Also the dark backdrop's WebGL
context, held only while it draws.
Usage: page_sizes_test.py QUENZO MAKE_SAMPLE_FILES MAKE_TINY_MODELS OUTPUT"""
import os
import shutil
import subprocess
import sys
import time
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "app", "shell"))
sys.path.insert(0, here)
from webdriver import Driver, show_panel, until, window_shown  # noqa: E402
from app_parts import app_env, run_suite, suite_folders, write_config  # noqa: E402
from shell_test import invoke  # noqa: E402

QUENZO = MAKE_SAMPLES = MAKE_MODELS = OUT = None
NOTES = 84
WORD = "harbour"

# The search view's parts against the sidebar and the preview, and whether
# cards keep their designed size (padding, a 4:3 picture, gap, text).
SEARCH_LAYOUT = """
const box = (e) => e.getBoundingClientRect();
const view = document.querySelector('.search-view');
const grid = view.querySelector('.grid');
const left = box(document.querySelector('.sidebar')).right;
const preview = document.querySelector('.content.with-preview > .preview');
const right = preview ? box(preview).left : box(view).right;
const cards = [...grid.querySelectorAll('.card')];
const before = grid.scrollTop;
grid.scrollTop = 400;
const scrolled = grid.scrollTop > before;
grid.scrollTop = before;
return {
  preview: !!preview,
  overflow: view.scrollWidth - view.clientWidth,
  outside: ['.toolbar .meta', '.toolbar .save', '.kinds .pill', '.timeline', '.grid'].flatMap((s) => [...view.querySelectorAll(s)])
    .concat(cards).filter((e) => e.offsetParent && (box(e).left < left - 0.5 || box(e).right > right + 0.5))
    .map((e) => e.className || e.tagName),
  short: cards.filter((c) => {
    const thumb = box(c.querySelector('.thumb'));
    return thumb.height < 1 || thumb.height < thumb.width * 0.75 - 1
      || box(c).height < thumb.height + box(c.querySelector('.text')).height + 23;
  }).map((c) => Math.round(box(c).height)),
  scrolled,
  gridInView: box(grid).bottom <= box(view).bottom + 0.5,
  timelineFits: view.querySelector('.timeline') ? box(view.querySelector('.timeline')).right <= right + 0.5 : null,
  // The timeline fits its own width too, rather than scroll sideways.
  timelineScroll: view.querySelector('.timeline') ? view.querySelector('.timeline').scrollWidth - view.querySelector('.timeline').clientWidth : null,
  pillLines: new Set([...view.querySelectorAll('.kinds .pill')].map((e) => Math.round(box(e).top))).size,
};"""

# The panel's footer against the panel and the last row in sight.
FOOTER_LAYOUT = """
const box = (e) => e.getBoundingClientRect();
const panel = box(document.querySelector('.panel'));
const footer = box(document.querySelector('.panel .footer'));
const results = box(document.querySelector('.panel .results'));
const rows = [...document.querySelectorAll('.panel .results .row')].map(box).filter((r) => r.top < results.bottom);
const status = document.querySelector('.footer .status .text');
return {
  atBottom: Math.abs(footer.bottom - panel.bottom) <= 1,
  height: Math.round(footer.height),
  belowRows: rows.every((r) => Math.min(r.bottom, results.bottom) <= footer.top + 0.5),
  statusWhole: status.scrollWidth <= status.clientWidth,
};"""



class PageSizes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.top, cls.home, cls.folder, cls.models = suite_folders("quenzo-sizes-")
        os.makedirs(cls.home)
        subprocess.run([MAKE_SAMPLES, cls.folder], check=True, timeout=120)
        # Notes in long-named folders, one month apart over two years.
        folders = ["Holidays/2024 Lisbon and Porto with the whole family",
                   "Work/Quarterly reports and the receipts that go with them", "Phone backup/DCIM/Camera"]
        now = time.time()
        for i in range(NOTES):
            where = os.path.join(cls.folder, folders[i % 3])
            os.makedirs(where, exist_ok=True)
            path = os.path.join(where, f"note {i:03} about the {WORD} and the boats moored along the old pier.txt")
            with open(path, "w") as f:
                f.write(f"Note {i}: the {WORD} was quiet at dawn; boat number {i * 7} came in with the tide.\n")
            when = now - (i % 24) * 30.5 * 86400 - 86400
            os.utime(path, (when, when))
        subprocess.run([MAKE_MODELS, cls.models], check=True, stdout=subprocess.DEVNULL, timeout=120)
        write_config(cls.home, [cls.folder], updates=False)
        cls.env = app_env(cls.home, cls.models)
        cls.driver = Driver(QUENZO, [], cls.env)
        cls.main, cls.panel = cls.driver.windows("return document.documentElement.dataset.ready === 'true'")
        before = invoke(cls.driver, "index_state")["ok"].get("finished_at")
        assert invoke(cls.driver, "index_now") == {"ok": None}
        until(lambda: (lambda s: not s["running"] and s.get("finished_at") != before)(
            invoke(cls.driver, "index_state")["ok"]), "the index run never finished", cls.driver.describe, 300, 0.2)

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        shutil.rmtree(cls.top, ignore_errors=True)

    def until(self, condition, what, limit=60, step=0.1):
        return until(condition, what, self.driver.describe, limit, step)

    def shot(self, name, title):
        self.driver.shot(os.path.join(OUT, name + ".png"), title)

    def settings(self, theme, language):
        """Saves the theme and language, then waits for both pages to show
        them (a new language reloads the pages)."""
        d = self.driver
        d.switch(self.main)
        config = invoke(d, "get_config")["ok"]
        config.update(theme=theme, language=language)
        self.assertIn("ok", invoke(d, "set_config", {"settings": config}))
        for handle in (self.main, self.panel):
            d.switch(handle)
            self.until(lambda: d.run("const r = document.documentElement; return r.dataset.ready === 'true'"
                                     " && r.dataset.theme === arguments[0] && r.lang === arguments[1]",
                                     theme, language), f"the {theme} {language} page did not come")

    def open_broad_query(self, theme, language):
        """Saves the theme and language, then opens the broad query in the
        main window."""
        self.settings(theme, language)
        self.driver.switch(self.main)
        self.assertIn("ok", invoke(self.driver, "open_main", {"view": "search", "query": WORD}))

    def until_broad_query_shown(self, where):
        """Until the main window shows the broad query's cards with the
        preview open and the search done."""
        self.until(lambda: self.driver.run("return document.querySelectorAll('.grid .card').length >= 50"
                                           " && !!document.querySelector('.content.with-preview .preview .title h3')"
                                           " && !document.querySelector('.searchbox.busy')"),
                   f"the broad query showed no cards ({where})")

    def show_panel(self):
        return show_panel(self.driver, self.panel, self.until)

    def search_in_panel(self, box, text, shown):
        d = self.driver
        d.run("arguments[0].value = ''; arguments[0].dispatchEvent(new Event('input'))", {Driver.ELEMENT: box})
        if text:
            d.type(box, text)
        self.until(lambda: d.run(f"return !!document.querySelector({shown!r})"
                                 " && !document.querySelector('.searchbox.busy')"), f"the panel never showed {shown}")

    def test_dark_backdrop_gives_its_context_up_while_asleep(self):
        """The backdrop in the real view holds its WebGL context only while
        it draws: asleep, it has given it up and shows its kept picture; a
        pointer move over the window takes the context back and draws, and
        asleep again it gives it up again."""
        d = self.driver
        self.settings("dark", "en")
        d.switch(self.main)
        self.assertIn("ok", invoke(d, "open_main", {"view": "search"}))
        stats = lambda: d.run("return document.querySelector('.bd-threads')?.threads?.stats() ?? null")  # noqa: E731
        asleep = lambda: (lambda s: bool(s) and s["drawn"] > 0 and not s["held"] and s["still"]  # noqa: E731
                          and [s["width"], s["height"]] == [1, 1])(stats())
        self.until(asleep, "the backdrop never gave its context up", 120)
        drawn = stats()["drawn"]
        d.run("dispatchEvent(new PointerEvent('pointermove', {clientX: innerWidth / 2, clientY: innerHeight / 2,"
              " pointerType: 'mouse', isPrimary: true}))")
        self.until(lambda: stats()["drawn"] > drawn, "the backdrop drew nothing once woken")
        self.until(asleep, "the backdrop kept its context after it woke", 120)
        self.assertFalse(stats()["dead"])

    def test_sizes_in_every_theme_and_language(self):
        d = self.driver
        for theme in ("light", "dark"):
            for language in ("en", "vi"):
                where = f"{theme}, {language}"
                self.open_broad_query(theme, language)
                self.until_broad_query_shown(where)
                self.assertGreater(d.run("return document.querySelectorAll('.timeline .bar').length"), 15, where)
                self.assertTrue(d.frames(), where)
                self.assertEqual(d.run(SEARCH_LAYOUT), {"preview": True, "overflow": 0, "outside": [], "short": [],
                                                        "scrolled": True, "gridInView": True, "timelineFits": True,
                                                        "timelineScroll": 0, "pillLines": 1},
                                 where)
                self.shot(f"sizes-main-{theme}-{language}", "Quenzo")

                box = self.show_panel()
                for name, text, shown in (("idle", "", ".tries"), ("nothing", "qxzvjkw", ".empty.nothing"),
                                          ("results", WORD, ".results .row")):
                    self.search_in_panel(box, text, shown)
                    self.assertTrue(d.frames(), where)
                    self.assertEqual(d.run(FOOTER_LAYOUT), {"atBottom": True, "height": 36, "belowRows": True,
                                                            "statusWhole": True}, f"{name}, {where}")
                    self.shot(f"sizes-panel-{name}-{theme}-{language}", "Quenzo Search")
                d.type(box, Driver.ESCAPE)
                d.type(box, Driver.ESCAPE)
                self.until(lambda: not window_shown("Quenzo Search"), "Escape did not hide the panel")


if __name__ == "__main__":
    run_suite(sys.modules[__name__])

"""The main window's search view in a small window, in the real WebKitGTK
view (its layout differs from chromium's): the real quenzo and quenzo-helper
on the tiny model over the collection page_sizes_test makes, the window made
900x600, a broad query with the preview open; the cards keep two columns or
more beside the preview, the kind pills keep to two lines, more than a row of
cards is in sight, and nothing runs under the preview. In both themes and
both languages, with screenshots.
Usage: narrow_test.py QUENZO MAKE_SAMPLE_FILES MAKE_TINY_MODELS OUTPUT"""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "app", "shell"))
import page_sizes_test as sizes  # noqa: E402
from webdriver import WebDriverError, eventually  # noqa: E402
from app_parts import run_suite  # noqa: E402

# As tests/ui/page/narrow.test.mjs measures it in chromium.
SEARCH_ROOM = """
const box = (e) => e.getBoundingClientRect();
const view = document.querySelector('.search-view');
const grid = view.querySelector('.grid');
const cards = [...grid.querySelectorAll('.card')];
const preview = document.querySelector('.content.with-preview > .preview');
const left = box(document.querySelector('.sidebar')).right;
const right = preview ? box(preview).left : box(view).right;
const bottom = Math.min(box(grid).bottom, innerHeight);
return {
  size: [innerWidth, innerHeight],
  preview: !!preview,
  columns: new Set(cards.map((c) => Math.round(box(c).left))).size,
  pillLines: new Set([...view.querySelectorAll('.kinds .pill')].map((e) => Math.round(box(e).top))).size,
  inSight: Math.round(10 * cards.reduce((n, c) => n + Math.max(0, Math.min(box(c).bottom, bottom) - box(c).top) / box(c).height, 0)) / 10,
  overflow: view.scrollWidth - view.clientWidth,
  outside: ['.toolbar .meta', '.kinds .pill', '.grid'].flatMap((s) => [...view.querySelectorAll(s)]).concat(cards)
    .filter((e) => e.offsetParent && (box(e).left < left - 0.5 || box(e).right > right + 0.5)).map((e) => e.className),
  navCut: [...document.querySelectorAll('.nav-item span')].filter((s) => s.scrollWidth > s.clientWidth + 1).map((s) => s.textContent),
  cardWidth: Math.round(cards.length ? box(cards[0]).width : 0),
  bars: view.querySelectorAll('.timeline .bar').length,
  timelineScroll: view.querySelector('.timeline') ? view.querySelector('.timeline').scrollWidth - view.querySelector('.timeline').clientWidth : null,
};"""


class Narrow(sizes.PageSizes):
    # The collection and the session come from PageSizes; its own tests of
    # the usual size are run by its own suite, not again here.
    test_sizes_in_every_theme_and_language = None
    test_dark_backdrop_gives_its_context_up_while_asleep = None

    def resize(self, width, height):
        """The main window made so that its page is width x height: through
        the driver (the window's outer size set by what the page lacks), or,
        when the driver cannot, through the X server; until the page sees it."""
        d = self.driver
        d.switch(self.main)
        inner = lambda: d.run("return [innerWidth, innerHeight]")  # noqa: E731
        for _ in range(4):
            have = inner()
            if have == [width, height]:
                return
            try:
                rect = d.cmd("GET", "/window/rect")
                d.cmd("POST", "/window/rect", {"width": rect["width"] + width - have[0],
                                               "height": rect["height"] + height - have[1]})
            except WebDriverError as e:
                print(f"the driver did not resize the window ({e}); xdotool does", file=sys.stderr)
                ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quenzo$"], capture_output=True,
                                     text=True, timeout=30).stdout.split()
                for i in ids:
                    subprocess.run(["xdotool", "windowsize", i, str(width), str(height)], check=True, timeout=30)
            eventually(lambda: inner() != have, 5)
        self.until(lambda: inner() == [width, height], f"the main window never became {width}x{height}: {inner()}")

    def test_cards_have_room_in_a_small_window(self):
        d = self.driver
        for theme in ("light", "dark"):
            for language in ("en", "vi"):
                where = f"{theme}, {language}"
                self.open_broad_query(theme, language)
                self.resize(900, 600)
                self.until_broad_query_shown(where)
                self.assertTrue(d.frames(), where)
                self.shot(f"narrow-main-{theme}-{language}", "Quenzo")
                room = d.run(SEARCH_ROOM)
                self.assertEqual(room["size"], [900, 600], where)
                self.assertTrue(room["preview"], where)
                self.assertGreaterEqual(room["columns"], 2, f"{where}: {room}")
                self.assertLessEqual(room["pillLines"], 2, f"{where}: {room}")
                self.assertGreaterEqual(room["inSight"], 3, f"{where}: {room}")
                self.assertEqual((room["overflow"], room["outside"], room["navCut"]), (0, [], []), f"{where}: {room}")
                self.assertGreaterEqual(room["cardWidth"], 168, f"{where}: {room}")
                # Two years of months, every one a bar, in the row's own width.
                self.assertGreater(room["bars"], 15, f"{where}: {room}")
                self.assertEqual(room["timelineScroll"], 0, f"{where}: {room}")


if __name__ == "__main__":
    run_suite(sizes)

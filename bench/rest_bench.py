"""What the pages cost when nobody is at them, and what that costs every
command: the real quenzo and quenzo-helper on the tiny model under Xvfb (the
web view drawing through Mesa's software GL, as on a machine without a GPU)
over the sample files, 84 notes that all hold one word and 250 notes that
hold four of twenty other words each (every one in 50 notes). In each theme, in
one run: the web process's share of a core and the memory (PSS summed over
the application's processes) over 10 s at rest with the main window shown
and with the panel shown; a bridge round trip (`launch_target`) with the main
window shown and hidden; a key press in the panel to its hits painted with
the main window shown and hidden; and a key in the main window to its ~50
cards painted; a bridge round trip while the pointer moves over the main
window (its decorations awake); and the web process's memory in a fresh
application and after 20 different broad searches.

The renderer here (software GL) sets every absolute time, so the pages are
put against a floor measured in the same run: a bare web view of the main
window's size set up as the shell sets up its own (page_floor) that inserts
50 cards (a picture and two lines each) and times the insert to the frame
that shows them, over 20 rounds of different cards, then its web process's
memory at rest; it stays open, and each of the main window's card rounds is
put against a floor round run right before it (load on the machine moves
both alike). The goals are ratios to it: the main window's cards (after
the typing pause) at most 1.3 times the floor, the panel's hits at most the
floor, the web process after 20 broad searches at most 1.5 times the
floor's after its 20 rounds; the bridge with the pointer moving at most 3
times its time at rest; the dark page's web process at most 15 MB over the
light one's.

"At rest" is REST seconds after the last input, so the page's endless
decorations have come to rest where it rests them.
Usage: rest_bench QUENZO MAKE_SAMPLE_FILES MAKE_TINY_MODELS PAGE_FLOOR"""
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "app", "shell"))
sys.path.insert(0, here)
from webdriver import Driver, eventually, show_panel, until  # noqa: E402
from shell_bench import memory_mb  # noqa: E402
from page_timing import FRAME, IN_PANEL  # noqa: E402

NOTES = 84
WORD = "harbour"
# Twenty broad searches, each of a word that 50 notes hold: each fills about
# as many cards as one of the floor's rounds, and no two fill the same ones.
TOPICS = ["lantern", "orchard", "granite", "meadow", "copper", "violin", "glacier", "pepper", "canyon", "saddle",
          "marble", "thistle", "ember", "falcon", "walnut", "quarry", "ribbon", "cobalt", "heron", "juniper"]
CARDS = 50
ROUNDS = 20
CARD_ROUNDS = 16  # the main window's card rounds in each theme
TOPIC_NOTES = len(TOPICS) * CARDS // 4
TYPING_PAUSE = 70  # ms the search box waits after a key before it searches
REST = 12  # seconds without input before a page counts as at rest
CLOCK = os.sysconf("SC_CLK_TCK")

# The main window's search: the last key of a broad query to its cards
# (at least 50) painted.
IN_MAIN = """
const done = arguments[arguments.length - 1];
const [word, times] = arguments;
(async () => {
  const input = document.querySelector('input.query');
  const cards = () => document.querySelectorAll('.grid .card').length;
  """ + FRAME + """
  const type = (q) => {
    input.dispatchEvent(new KeyboardEvent('keydown', {key: 'x', bubbles: true}));
    input.value = q; input.dispatchEvent(new Event('input', {bubbles: true}));
  };
  const until = (test) => new Promise((resolve) => {
    if (test()) return resolve();
    const seen = new MutationObserver(() => { if (test()) { seen.disconnect(); resolve(); } });
    seen.observe(document.body, {childList: true, subtree: true});
  });
  const out = [];
  for (let i = 0; i < times; i++) {
    type('');
    await until(() => cards() < 50);
    await new Promise((r) => setTimeout(r, 300));
    await frame(); await frame();
    const t0 = performance.now();
    type(word);
    await until(() => cards() >= 50);
    await frame();
    out.push(await frame() - t0);
  }
  done(out);
})().catch((e) => done({error: String(e)}));
"""

# The floor: empty the grid, let it settle, then insert 50 cards of pictures
# not shown before and time it to the frame after the one that paints them;
# the pictures are decoded before the next round.
FLOOR = """
const done = arguments[arguments.length - 1];
const [rounds, cards, folder, first] = arguments;
(async () => {
  const grid = document.querySelector('.grid');
  """ + FRAME + """
  const card = (n) => {
    const c = document.createElement('div');
    c.className = 'card';
    const img = document.createElement('img');
    img.src = `file://${folder}/${n}.png`;
    const name = document.createElement('div');
    name.className = 'name';
    name.textContent = `note ${n} about the harbour.txt`;
    const sub = document.createElement('div');
    sub.className = 'sub';
    sub.textContent = `Notes › harbour · ${n % 28 + 1} May 2024`;
    c.append(img, name, sub);
    return c;
  };
  const out = [];
  for (let r = 0; r < rounds; r++) {
    grid.replaceChildren();
    await new Promise((r) => setTimeout(r, 300));
    await frame(); await frame();
    const t0 = performance.now();
    const made = [];
    for (let i = 0; i < cards; i++) made.push(card((first + r) * cards + i));
    grid.append(...made);
    await frame();
    out.push(await frame() - t0);
    await Promise.all([...grid.querySelectorAll('img')].map((i) => i.decode().catch(() => {})));
  }
  done(out);
})().catch((e) => done({error: String(e)}));
"""

# The main window's 20 broad searches, one after another, each until its
# cards (at least 50) are on the page and painted.
BROAD = """
const done = arguments[arguments.length - 1];
const words = arguments[0];
(async () => {
  const input = document.querySelector('input.query');
  const grid = () => document.querySelector('.grid');
  // The results line changes with every reply (it holds the search's time).
  const meta = () => document.querySelector('.search-view .meta')?.textContent ?? '';
  const busy = () => !!document.querySelector('.searchbox.busy');
  """ + FRAME + """
  const shown = [];
  for (const q of words) {
    const before = grid().innerHTML + meta();
    input.dispatchEvent(new KeyboardEvent('keydown', {key: 'x', bubbles: true}));
    input.value = q; input.dispatchEvent(new Event('input', {bubbles: true}));
    const end = performance.now() + 20000;
    while (performance.now() < end && (busy() || grid().innerHTML + meta() === before)) await new Promise((r) => setTimeout(r, 100));
    await frame(); await frame();
    await new Promise((r) => setTimeout(r, 500));
    shown.push(document.querySelectorAll('.grid .card').length);
  }
  done(shown);
})().catch((e) => done({error: String(e)}));
"""


def topic_notes():
    """The topic notes' words: four different topics each, every topic in
    CARDS notes, the sets of no two topics alike."""
    left = {t: CARDS for t in TOPICS}
    pick = random.Random(55)
    notes = []
    for _ in range(TOPIC_NOTES):
        # The four topics with the most notes still to come (ties at random):
        # every topic ends in CARDS notes.
        words = sorted(TOPICS, key=lambda t: (-left[t], pick.random()))[:4]
        for t in words:
            left[t] -= 1
        notes.append(words)
    return notes


def png(path, n):
    """A 320 x 240 picture of two colours of its own, with a band."""
    a = ((n * 73) % 256, (n * 151) % 256, (n * 37) % 256)
    b = (255 - a[0], (a[1] + 96) % 256, (a[2] + 160) % 256)
    rows = []
    for y in range(240):
        t = y / 239
        colour = bytes(int(a[i] * (1 - t) + b[i] * t) for i in range(3))
        band = bytes(((v + 128) % 256) for v in colour)
        rows.append(b"\0" + colour * (40 + n % 200) + band * 40 + colour * (240 - n % 200))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 320, 240, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(b"".join(rows), 1)) + chunk(b"IEND", b""))


class Floor:
    """The bare web view, open for the whole run: its first ROUNDS rounds
    give its memory at rest; more rounds, each run right before one of the
    page's own, put it under the same load as the page it is set against."""

    def __init__(self, page_floor, top, env, rounds):
        self.pictures = os.path.join(top, "floor-pictures")
        os.makedirs(self.pictures)
        for n in range(CARDS * rounds):
            png(os.path.join(self.pictures, f"{n}.png"), n)
        self.next = 0
        self.d = Driver(page_floor, [os.path.join(here, "page_floor.html"), os.path.join(top, "floor-data")], env)
        until(lambda: self.d.run("return document.readyState === 'complete'"), "the floor's page did not load",
              self.d.describe, 60)
        self.d.cmd("POST", "/timeouts", {"script": 600000})

    def rounds(self, n):
        """Insert-to-frame times (ms) of n rounds of new cards."""
        times = self.d.run_async(FLOOR, n, CARDS, self.pictures, self.next)
        if isinstance(times, dict):
            raise SystemExit(f"the floor failed: {times}")
        self.next += n
        return times

    def memory(self):
        """Its web process's PSS (MB), at rest."""
        time.sleep(REST)
        _, pss, _ = memory_mb(web_process(children(self.d.process.pid)[0]))
        return pss

    def close(self):
        self.d.close()


# Bridge round trips while a pointer goes round over the page, about 60
# moves a second, a call every 10-40 ms: each move is a pointermove event at
# the element under it,
# as the page would get one (xdotool's moves do not reach this X server), so
# everything the page does for a pointer wakes; it moves for a second first.
MOVING_ROUND_TRIPS = """
const done = arguments[arguments.length - 1];
const times = arguments[0];
import('/shell.js').then(async (shell) => {
  let i = 0;
  const move = () => {
    const a = (i++ % 120) / 120 * 2 * Math.PI;
    const x = Math.round(innerWidth / 2 + innerWidth * 0.3 * Math.cos(a));
    const y = Math.round(innerHeight / 2 + innerHeight * 0.3 * Math.sin(a));
    const at = document.elementFromPoint(x, y) ?? document.body;
    at.dispatchEvent(new PointerEvent('pointermove', {bubbles: true, composed: true, clientX: x, clientY: y,
      screenX: x, screenY: y, pointerType: 'mouse', isPrimary: true}));
  };
  const mover = setInterval(move, 16);
  await new Promise((r) => setTimeout(r, 1000));
  const drawn = () => document.querySelector('.bd-threads')?.threads?.stats().drawn ?? 0;
  const before = drawn();
  const awake = !document.documentElement.hasAttribute('data-rest');
  const out = [];
  // Spread over a few seconds, at times that fall anywhere in the frames.
  for (let n = 0; n < times; n++) {
    await new Promise((r) => setTimeout(r, 10 + Math.random() * 30));
    const t = performance.now();
    await shell.invoke('launch_target');
    out.push(performance.now() - t);
  }
  clearInterval(mover);
  done({times: out, awake, drawn: drawn() - before});
}, (e) => done({error: String(e)}));
"""


ROUND_TRIPS = """
const done = arguments[arguments.length - 1];
import('/shell.js').then(async (shell) => {
  const out = [];
  for (let i = 0; i < arguments[0]; i++) {
    const t = performance.now();
    await shell.invoke('launch_target');
    out.push(performance.now() - t);
  }
  done(out);
}, (e) => done({error: String(e)}));
"""


def panel_typed(d, queries):
    """A key press in the panel to its hits painted, in ms, for each query."""
    rows = d.run_async(IN_PANEL, queries, {"settle": 150, "keydown": True, "rows": ".row"})
    if isinstance(rows, dict):
        raise SystemExit(f"the panel failed: {rows}")
    return [painted for _, painted in rows]


def median(values):
    v = sorted(values)
    return v[len(v) // 2]


def middle_mean(values):
    """The mean of the middle half: the page's clock counts whole
    milliseconds, so a median of round trips near 1 ms reads 1 or 2 by
    chance; the mean of many readings falling anywhere in the clock's ticks
    does not, and leaving out the outer quarters keeps it a typical trip."""
    v = sorted(values)
    middle = v[len(v) // 4:len(v) - len(v) // 4]
    return sum(middle) / len(middle)


def children(pid):
    return [int(p) for p in os.popen(f"pgrep -P {pid}").read().split()]


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def anon_mb(pid):
    """The process's anonymous memory (PSS, MB): its heaps, GL buffers and
    caches, without the shared libraries whose PSS moves with whatever
    else on the machine maps them."""
    with open(f"/proc/{pid}/smaps_rollup") as f:
        fields = dict(l.split(":", 1) for l in f if ":" in l)
    return int(fields["Pss_Anon"].split()[0]) / 1024


def web_process(app):
    for pid in children(app):
        with open(f"/proc/{pid}/comm") as f:
            if f.read().startswith("WebKitWebProces"):
                return pid
    raise SystemExit("no web process")


def at_rest(app, seconds=10):
    """Share of one core the web process and the whole application used over
    `seconds`, and the memory at the end."""
    web = web_process(app)
    pids = [app] + children(app)
    t = time.monotonic()
    web0, all0 = cpu_ticks(web), sum(cpu_ticks(p) for p in pids)
    time.sleep(seconds)
    took = time.monotonic() - t
    web1, all1 = cpu_ticks(web), sum(cpu_ticks(p) for p in pids)
    _, pss, _ = memory_mb(app)
    web_rss, web_pss, _ = memory_mb(web)
    return {"web": (web1 - web0) / CLOCK / took * 100, "app": (all1 - all0) / CLOCK / took * 100,
            "pss": pss, "web_rss": web_rss, "web_pss": web_pss, "web_anon": anon_mb(web)}


def invoke(d, command, args=None):
    return d.run_async("const done = arguments[arguments.length - 1]; import('/shell.js').then((s) =>"
                       " s.invoke(arguments[0], arguments[1] || {})).then((r) => done({ok: r ?? null}),"
                       " (e) => done({error: String(e)}));", command, args)


def start_app(quenzo, env, home, folder, theme):
    """A fresh application in the theme, its main window's search view shown:
    the driver, the two windows' handles and the application's process."""
    with open(os.path.join(home, "config.json"), "w") as f:
        json.dump({"roots": [{"path": folder, "exclude": []}], "setup_done": True, "updates": False,
                   "theme": theme}, f)
    d = Driver(quenzo, [], env)
    main_window, panel = d.windows("return document.documentElement.dataset.ready === 'true'")
    d.cmd("POST", "/timeouts", {"script": 600000})
    app = children(d.process.pid)[0]
    wait = lambda condition, what, limit=60, step=0.1: until(condition, what, d.describe, limit, step)  # noqa: E731
    for handle in (main_window, panel):
        d.switch(handle)
        wait(lambda: d.run("return document.documentElement.dataset.theme === arguments[0]", theme),
             f"the {theme} page did not come")
    d.switch(main_window)
    invoke(d, "open_main", {"view": "search"})
    wait(lambda: d.run("return !!document.querySelector('.search-view')"), "no search view")
    return d, main_window, panel, app, wait


def theme_round(quenzo, env, home, folder, theme, floor, floor_ms, floor_mb):
    """Every figure of one theme, from a fresh application. Returns the web
    process's PSS and its anonymous part at rest right after the start (MB)."""
    queries = [WORD, "moorings", "tea", "charts", "gulls", "tide", "boat", "guide", "office", "summer"] * 3
    d, main_window, panel, app, wait = start_app(quenzo, env, home, folder, theme)
    try:
        print(f"{theme} theme:")
        time.sleep(REST)
        r = at_rest(app)
        fresh = r["web_pss"], r["web_anon"]
        backdrop = d.run("return document.querySelector('.bd-threads')?.threads?.stats() ?? null")
        print(f"  at rest, the main window shown: web process {r['web']:.1f} % of a core "
              f"(application {r['app']:.1f} %; goal <= 5 %), {r['pss']:.0f} MB PSS summed "
              f"(web process {r['web_rss']:.0f} MB RSS, {r['web_pss']:.0f} MB PSS, {r['web_anon']:.0f} MB of it "
              f"anonymous)" + (f"; the backdrop {'holds' if backdrop['held'] else 'has given up'} its context"
                              if backdrop else ""))
        trips = d.run_async(ROUND_TRIPS, 200)
        rest_trip = median(trips)
        r = d.run_async(MOVING_ROUND_TRIPS, 300)
        if "error" in r:
            raise SystemExit(f"the moving pointer's round trips failed: {r}")
        moving, awake, backdrop = r["times"], r["awake"], r["drawn"]
        d.switch(panel)
        from_panel = d.run_async(ROUND_TRIPS, 50)
        print(f"  bridge round trip (launch_target), the main window shown: median {rest_trip:.1f} ms "
              f"from its page, {median(from_panel):.1f} ms from the panel's (goal <= 5 ms)")
        print(f"  bridge round trip, the pointer moving over the main window (decorations "
              f"{'awake' if awake else 'AT REST'}): median {median(moving):.1f} ms, middle half's mean "
              f"{middle_mean(moving):.2f} ms against {middle_mean(trips):.2f} ms at rest: "
              f"{middle_mean(moving) / middle_mean(trips):.1f}x the time at rest (goal <= 3x; the backdrop drew "
              f"{backdrop} frames meanwhile)")

        box = show_panel(d, panel, wait)
        typed = panel_typed(d, queries)
        print(f"  panel key to hits painted, the main window shown: median {median(typed):.0f} ms, "
              f"after the typing pause {(median(typed) - TYPING_PAUSE) / floor_ms:.2f}x the floor (goal <= 1x)")
        d.type(box, WORD)
        time.sleep(REST)
        r = at_rest(app)
        print(f"  at rest, the panel shown over the main window: web process {r['web']:.1f} % of a core "
              f"(application {r['app']:.1f} %), {r['pss']:.0f} MB PSS summed (web process "
              f"{r['web_rss']:.0f} MB RSS)")

        d.switch(main_window)
        invoke(d, "window:hide")
        wait(lambda: d.run("return document.visibilityState === 'hidden'"), "the main window stayed shown")
        d.switch(panel)
        typed = panel_typed(d, queries)
        print(f"  panel key to hits painted, the main window hidden: median {median(typed):.0f} ms, "
              f"after the typing pause {(median(typed) - TYPING_PAUSE) / floor_ms:.2f}x the floor")
        time.sleep(REST)
        r = at_rest(app)
        print(f"  at rest, the panel shown alone: web process {r['web']:.1f} % of a core "
              f"(application {r['app']:.1f} %), {r['pss']:.0f} MB PSS summed")
        invoke(d, "hide_panel")
        wait(lambda: d.run("return document.visibilityState === 'hidden'"), "the panel stayed shown")
        trips = d.run_async(ROUND_TRIPS, 50)
        print(f"  bridge round trip, both windows hidden: median {median(trips):.1f} ms")

        d.switch(main_window)
        invoke(d, "open_main", {"view": "search"})
        wait(lambda: d.run("return document.visibilityState === 'visible'"), "the main window did not come")
        # Load on a shared machine moves both times several-fold within a
        # run, so each card round is put against a floor round run just
        # before it, and the spread of those ratios is shown.
        cards, floors = [], []
        for _ in range(CARD_ROUNDS):
            floors += floor.rounds(1)
            got = d.run_async(IN_MAIN, WORD, 1)
            if isinstance(got, dict):
                raise SystemExit(f"the main window failed: {got}")
            cards += got
        ratios = sorted((c - TYPING_PAUSE) / f for c, f in zip(cards, floors))
        print(f"  main window, last key to its ~50 cards painted: median {median(cards):.0f} ms against the "
              f"floor's {median(floors):.0f} ms in the rounds between; after the typing pause "
              f"{median(ratios):.2f}x the floor, round by round (middle half "
              f"{ratios[len(ratios) // 4]:.2f}-{ratios[(3 * len(ratios)) // 4]:.2f}x, all "
              f"{ratios[0]:.2f}-{ratios[-1]:.2f}x; goal <= 1.3x)")
        shown = d.run_async(BROAD, TOPICS)
        if isinstance(shown, dict):
            raise SystemExit(f"the broad searches failed: {shown}")
        if min(shown) < CARDS * 0.8:
            raise SystemExit(f"the broad searches did not fill their cards ({shown}): the memory after them "
                             "would measure nothing")
        time.sleep(REST)
        web = web_process(app)
        _, pss, _ = memory_mb(web)
        print(f"  web process at rest after {len(TOPICS)} different broad searches ({min(shown)}-{max(shown)} "
              f"cards): {pss:.0f} MB PSS, {pss / floor_mb:.2f}x the floor's (goal <= 1.5x)")
        return fresh
    finally:
        d.close()


def main():
    quenzo, make_samples, make_models, page_floor = (os.path.abspath(a) for a in sys.argv[1:5])
    top = tempfile.mkdtemp(prefix="quenzo-rest-bench-")
    try:
        home, folder, models = (os.path.join(top, n) for n in ("home", "folder", "models"))
        os.makedirs(home)
        subprocess.run([make_samples, folder], check=True)
        for i in range(NOTES):
            with open(os.path.join(folder, f"note {i:03} about the {WORD}.txt"), "w") as f:
                f.write(f"Note {i}: the {WORD} was quiet at dawn; boat number {i * 7} came in with the tide.\n")
        for i, words in enumerate(topic_notes()):
            with open(os.path.join(folder, f"log {i:03} of the {words[0]}.txt"), "w") as f:
                f.write(f"Log {i}: a {words[0]} and a {words[1]} by the road, then the {words[2]} "
                        f"and the {words[3]} at mile {i * 3}.\n")
        subprocess.run([make_models, models], check=True, stdout=subprocess.DEVNULL)
        env = dict(os.environ, QUENZO_HOME=home, QUENZO_MODELS=models, QUENZO_AUTOMATION="1",
                   QUENZO_THREADS="1", NO_AT_BRIDGE="1", GGML_NO_BACKTRACE="1")
        env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)
        helper = os.path.join(os.path.dirname(quenzo), "quenzo-helper")
        with open(os.path.join(home, "config.json"), "w") as f:
            json.dump({"roots": [{"path": folder, "exclude": []}], "setup_done": True, "updates": False}, f)
        subprocess.run([helper, "index", "--detached"], env=env, check=True, stdout=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL)

        floor = Floor(page_floor, top, env, ROUNDS + 2 * CARD_ROUNDS)
        try:
            floor_ms = median(floor.rounds(ROUNDS))
            floor_mb = floor.memory()
            print(f"floor (a bare web view of 1220 x 780, {ROUNDS} rounds of {CARDS} new cards): insert to the "
                  f"frame that shows them median {floor_ms:.0f} ms; its web process at rest after them "
                  f"{floor_mb:.0f} MB PSS")
            fresh = {}
            for theme in ("light", "dark"):
                fresh[theme] = theme_round(quenzo, env, home, folder, theme, floor, floor_ms, floor_mb)
        finally:
            floor.close()
        (dark, dark_anon), (light, light_anon) = fresh["dark"], fresh["light"]
        print(f"the dark page's web process in a fresh application at rest: {dark:.0f} MB PSS against "
              f"{light:.0f} MB light, {dark - light:+.0f} MB (goal <= +15 MB); anonymous memory {dark_anon:.0f} "
              f"against {light_anon:.0f} MB, {dark_anon - light_anon:+.0f} MB")
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()

"""What the pages cost when nobody is at them, and what that costs every
command: the real quenzo and quenzo-helper on the tiny model under Xvfb (the
web view drawing through Mesa's software GL, as on a machine without a GPU)
over the sample files and 84 notes that all hold one word. In each theme, in
one run: the web process's share of a core and the memory (PSS summed over
the application's processes) over 10 s at rest with the main window shown
and with the panel shown; a bridge round trip (`launch_target`) with the main
window shown and hidden; a key press in the panel to its hits painted with
the main window shown and hidden; and a key in the main window to its ~50
cards painted. "At rest" is REST seconds after the last input, so the page's
endless decorations have come to rest where it rests them.
Usage: rest_bench QUENZO MAKE_SAMPLE_FILES MAKE_TINY_MODELS"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "app", "shell"))
sys.path.insert(0, here)
from webdriver import Driver, eventually, show_panel, until  # noqa: E402
from shell_bench import memory_mb  # noqa: E402

NOTES = 84
WORD = "harbour"
REST = 12  # seconds without input before a page counts as at rest
CLOCK = os.sysconf("SC_CLK_TCK")

# A user's key press in the panel to its hits painted: a key event (the page
# wakes for it as for a real one), the text, the rows in the list, and the
# frame after the one that paints them. The list is emptied first.
IN_PANEL = """
const done = arguments[arguments.length - 1];
const words = arguments[0];
(async () => {
  const input = document.querySelector('input.query');
  const results = document.querySelector('.results');
  const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
  const out = [];
  for (const q of words) {
    input.value = ''; input.dispatchEvent(new Event('input', {bubbles: true}));
    await new Promise((r) => setTimeout(r, 150));
    await frame(); await frame();
    const before = results.innerHTML;
    const t0 = performance.now();
    input.dispatchEvent(new KeyboardEvent('keydown', {key: q.at(-1), bubbles: true}));
    input.value = q; input.dispatchEvent(new Event('input', {bubbles: true}));
    await new Promise((resolve) => {
      const seen = new MutationObserver(() => {
        if (results.querySelector('.row') && results.innerHTML !== before) { seen.disconnect(); resolve(); }
      });
      seen.observe(results, {childList: true, subtree: true});
    });
    await frame();
    out.push(await frame() - t0);
  }
  done(out);
})().catch((e) => done({error: String(e)}));
"""

# The main window's search: the last key of a broad query to its cards
# (at least 50) painted.
IN_MAIN = """
const done = arguments[arguments.length - 1];
const [word, times] = arguments;
(async () => {
  const input = document.querySelector('input.query');
  const cards = () => document.querySelectorAll('.grid .card').length;
  const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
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


def median(values):
    v = sorted(values)
    return v[len(v) // 2]


def children(pid):
    return [int(p) for p in os.popen(f"pgrep -P {pid}").read().split()]


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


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
            "pss": pss, "web_rss": web_rss, "web_pss": web_pss}


def invoke(d, command, args=None):
    return d.run_async("const done = arguments[arguments.length - 1]; import('/shell.js').then((s) =>"
                       " s.invoke(arguments[0], arguments[1] || {})).then((r) => done({ok: r ?? null}),"
                       " (e) => done({error: String(e)}));", command, args)


def main():
    quenzo, make_samples, make_models = (os.path.abspath(a) for a in sys.argv[1:4])
    top = tempfile.mkdtemp(prefix="quenzo-rest-bench-")
    d = None
    try:
        home, folder, models = (os.path.join(top, n) for n in ("home", "folder", "models"))
        os.makedirs(home)
        subprocess.run([make_samples, folder], check=True)
        for i in range(NOTES):
            with open(os.path.join(folder, f"note {i:03} about the {WORD}.txt"), "w") as f:
                f.write(f"Note {i}: the {WORD} was quiet at dawn; boat number {i * 7} came in with the tide.\n")
        subprocess.run([make_models, models], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(home, "config.json"), "w") as f:
            json.dump({"roots": [{"path": folder, "exclude": []}], "setup_done": True, "updates": False}, f)
        env = dict(os.environ, QUENZO_HOME=home, QUENZO_MODELS=models, QUENZO_AUTOMATION="1",
                   QUENZO_THREADS="1", NO_AT_BRIDGE="1", GGML_NO_BACKTRACE="1")
        env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)
        helper = os.path.join(os.path.dirname(quenzo), "quenzo-helper")
        subprocess.run([helper, "index", "--detached"], env=env, check=True, stdout=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL)
        d = Driver(quenzo, [], env)
        main_window, panel = d.windows("return document.documentElement.dataset.ready === 'true'")
        d.cmd("POST", "/timeouts", {"script": 600000})
        app = children(d.process.pid)[0]
        wait = lambda condition, what, limit=60, step=0.1: until(condition, what, d.describe, limit, step)  # noqa: E731
        queries = [WORD, "moorings", "tea", "charts", "gulls", "tide", "boat", "guide", "office", "summer"] * 3

        for theme in ("light", "dark"):
            d.switch(main_window)
            config = invoke(d, "get_config")["ok"]
            config.update(theme=theme)
            invoke(d, "set_config", {"settings": config})
            for handle in (main_window, panel):
                d.switch(handle)
                wait(lambda: d.run("return document.documentElement.dataset.theme === arguments[0]"
                                   " && document.documentElement.dataset.ready === 'true'", theme),
                     f"the {theme} page did not come")
            print(f"{theme} theme:")
            d.switch(main_window)
            invoke(d, "open_main", {"view": "search"})
            wait(lambda: d.run("return !!document.querySelector('.search-view')"), "no search view")
            time.sleep(REST)
            r = at_rest(app)
            print(f"  at rest, the main window shown: web process {r['web']:.1f} % of a core "
                  f"(application {r['app']:.1f} %; goal <= 5 %), {r['pss']:.0f} MB PSS summed "
                  f"(web process {r['web_rss']:.0f} MB RSS, {r['web_pss']:.0f} MB PSS; goal < 300 MB)")
            trips = d.run_async(ROUND_TRIPS, 50)
            d.switch(panel)
            from_panel = d.run_async(ROUND_TRIPS, 50)
            print(f"  bridge round trip (launch_target), the main window shown: median {median(trips):.1f} ms "
                  f"from its page, {median(from_panel):.1f} ms from the panel's (goal <= 5 ms)")

            box = show_panel(d, panel, wait)
            typed = d.run_async(IN_PANEL, queries)
            print(f"  panel key to hits painted, the main window shown: median {median(typed):.0f} ms "
                  "(with the 70 ms typing pause; goal <= 120 ms)")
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
            typed = d.run_async(IN_PANEL, queries)
            print(f"  panel key to hits painted, the main window hidden: median {median(typed):.0f} ms")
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
            cards = d.run_async(IN_MAIN, WORD, 10)
            if isinstance(cards, dict):
                raise SystemExit(f"the main window failed: {cards}")
            print(f"  main window, last key to its ~50 cards painted: median {median(cards):.0f} ms "
                  "(with the 70 ms typing pause; goal <= 150 ms)")
    finally:
        if d:
            d.close()
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()

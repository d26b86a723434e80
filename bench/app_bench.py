"""The whole program's speed as a user meets it, through the real quenzo
and quenzo-helper on the tiny model over the sample folder, under Xvfb and a
private bus: the start to the tray item registered and to the serve worker's
first answer (cold, then warm); the hotkey to the panel shown; a key press in
the panel to its hits painted, against the worker's own search time for the
same query (100 queries: p50 and p95 of what the application and the page
add); the memory of the application and its web processes after the first
50 and the last 50 of those searches.
Usage: app_bench QUENZO MAKE_SAMPLE_FILES MAKE_TINY_MODELS"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "app", "shell"))
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
sys.path.insert(0, here)
from webdriver import Driver, eventually  # noqa: E402
from tray_test import FakeWatcher, spin  # noqa: E402
from shell_bench import memory_mb  # noqa: E402
from page_timing import FRAME, IN_PANEL  # noqa: E402
from gi.repository import Gio  # noqa: E402

# Frame intervals of a page at rest: what one frame of the page's own
# animations costs the web process.
AT_REST = """
const done = arguments[arguments.length - 1];
(async () => {
  """ + FRAME + """
  let last = await frame(); await frame(); last = await frame();
  const out = [];
  for (let i = 0; i < 40; i++) { const t = await frame(); out.push(t - last); last = t; }
  done(out);
})();
"""


def percentile(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(round(p / 100 * (len(v) - 1))))]


def main():
    quenzo, make_samples, make_models = (os.path.abspath(a) for a in sys.argv[1:4])
    top = tempfile.mkdtemp(prefix="quenzo-app-bench-")
    try:
        home, folder, models = (os.path.join(top, n) for n in ("home", "folder", "models"))
        os.makedirs(home)
        subprocess.run([make_samples, folder], check=True)
        subprocess.run([make_models, models], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(home, "config.json"), "w") as f:
            json.dump({"roots": [{"path": folder, "exclude": []}], "setup_done": True}, f)
        env = dict(os.environ, QUENZO_HOME=home, QUENZO_MODELS=models, QUENZO_AUTOMATION="1",
                   QUENZO_THREADS="1", NO_AT_BRIDGE="1", GGML_NO_BACKTRACE="1")
        env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)
        helper = os.path.join(os.path.dirname(quenzo), "quenzo-helper")
        subprocess.run([helper, "index", "--detached"], env=env, check=True, stdout=subprocess.DEVNULL,
                       stdin=subprocess.DEVNULL)
        watcher = FakeWatcher(Gio.bus_get_sync(Gio.BusType.SESSION, None))

        def start():
            watcher.items.clear()
            t = time.monotonic()
            d = Driver(quenzo, [], env)
            if not spin(lambda: watcher.items, 60):
                raise SystemExit("the tray item never registered")
            tray = time.monotonic() - t
            main_handle = d.current()
            reply = eventually(lambda: d.run_async(
                "const done = arguments[0]; import('/shell.js').then((s) => s.invoke('ask', "
                "{request: {op: 'counts'}})).then(() => done(true), () => done(false));"), 60, 0.01)
            if not reply:
                raise SystemExit("the serve worker never answered")
            return d, main_handle, tray, time.monotonic() - t

        d, _, cold_tray, cold_serve = start()
        d.close()
        d, main_handle, warm_tray, warm_serve = start()
        print(f"start to the tray item registered: cold {cold_tray:.2f} s, warm {warm_tray:.2f} s")
        print(f"start to the serve worker's first answer: cold {cold_serve:.2f} s, warm {warm_serve:.2f} s")

        handles = eventually(lambda: len(d.handles()) == 2 and d.handles(), 60)
        panel = [h for h in handles if h != main_handle][0]
        d.switch(panel)
        eventually(lambda: d.run("return document.documentElement.dataset.ready === 'true'"), 60)
        shown = []
        for _ in range(5):
            subprocess.run(["xdotool", "search", "--name", "^Quenzo Search$", "windowunmap"],
                           capture_output=True, timeout=30)
            d.run("window.__shownAt = 0; if (!window.__hooked) { window.__hooked = 1;"
                  " import('/shell.js').then((s) => s.listen('panel-shown', () =>"
                  " requestAnimationFrame(() => { window.__shownAt = performance.timeOrigin + performance.now(); })));}")
            time.sleep(0.3)
            t = time.time() * 1000
            subprocess.run(["xdotool", "key", "ctrl+shift+space"], check=True, timeout=30)
            at = eventually(lambda: d.run("return window.__shownAt"), 30, 0.01)
            if at:
                shown.append(at - t)
        if shown:
            print(f"hotkey to the panel shown (first frame after the event): median {sorted(shown)[len(shown) // 2]:.0f} ms "
                  f"over {len(shown)}")

        words = ["harbour", "moorings", "tea", "charts", "gulls", "tide", "boat", "guide", "office", "summer"]
        queries = [words[i % len(words)] + ("" if i < len(words) else " " + words[(i * 7) % len(words)])
                   for i in range(100)]
        worker_ms = []
        for q in queries:
            r = d.run_async("const done = arguments[arguments.length - 1]; import('/shell.js').then((s) =>"
                            " s.invoke('ask', {request: {op: 'search', q: arguments[0], typing: true, limit: 24}}))"
                            ".then((r) => done(r.ms), (e) => done(-1));", q)
            worker_ms.append(r)
        d.cmd("POST", "/timeouts", {"script": 600000})
        root = int(os.popen(f"pgrep -P {d.process.pid}").read().split()[0])
        rest = d.run_async(AT_REST)
        print(f"the panel at rest, the main window open behind it: a frame every {percentile(rest, 50):.0f} ms (p50)")

        def searches(batch):
            rows = d.run_async(IN_PANEL, batch, {"settle": 120, "keydown": False, "rows": "[data-path], .row, .hit"})
            if isinstance(rows, dict):
                raise SystemExit(f"the panel failed: {rows}")
            return rows

        def report(rows, worker):
            shown = [r[0] for r in rows]
            painted = [r[1] for r in rows]
            # The panel waits 70 ms after the last key before it asks; that
            # pause is the design, not a cost, so it is taken off.
            added = [p - 70 - w for p, w in zip(painted, worker)]
            reply = [s - 70 - w for s, w in zip(shown, worker)]
            print(f"  key press to hits painted: p50 {percentile(painted, 50):.1f} ms, p95 {percentile(painted, 95):.1f} ms"
                  " (with the 70 ms typing pause)")
            print(f"  to the rows in the page (the bridge, the shell and the worker): p50 {percentile(reply, 50):.1f} ms, "
                  f"p95 {percentile(reply, 95):.1f} ms beyond the pause and the worker")
            print(f"  the application and page add (less the pause): p50 {percentile(added, 50):.1f} ms, "
                  f"p95 {percentile(added, 95):.1f} ms (goal under 30 ms at p95)")

        print(f"the worker's own search time: p50 {percentile(worker_ms, 50):.1f} ms, "
              f"p95 {percentile(worker_ms, 95):.1f} ms")
        first = searches(queries[:50])
        rss1, pss1, _ = memory_mb(root)
        second = searches(queries[50:])
        rss2, pss2, _ = memory_mb(root)
        print("100 searches in the panel, the main window open behind it:")
        report(first + second, worker_ms)
        print(f"memory after 50 searches: {rss1:.0f} MB RSS, {pss1:.0f} MB PSS; after 100: "
              f"{rss2:.0f} MB RSS, {pss2:.0f} MB PSS (growth {pss2 - pss1:+.0f} MB PSS; goal none)")
        later = []
        for r in range(4):
            searches(queries[:50] if r % 2 == 0 else queries[50:])
            later.append(memory_mb(root)[1])
        print("PSS after each further 50 searches (the same queries again): "
              + ", ".join(f"{m:.0f}" for m in later) + " MB")

        # The usual quick search: the main window closed, so its page
        # neither animates nor paints.
        d.switch(main_handle)
        d.run("import('/shell.js').then((s) => s.invoke('window:hide')); return 1")
        d.switch(panel)
        time.sleep(1)
        rest = d.run_async(AT_REST)
        print(f"the panel at rest, the main window closed: a frame every {percentile(rest, 50):.0f} ms (p50)")
        print("100 searches in the panel, the main window closed:")
        report(searches(queries), worker_ms)
        d.close()
    finally:
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()

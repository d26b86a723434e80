"""The desktop shell's speed: start to both windows built and the tray item
exported (cold, then warm), command round trips through the real view's
bridge (1,000 calls in a row) and the memory of the application with its web
processes at rest. Round trips are printed against a bare bridge round in the
same run (a window operation the shell answers on its main thread at once).
Run under Xvfb and a private bus: shell_bench QUENZO_BINARY"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app", "shell"))
from webdriver import Driver, eventually  # noqa: E402
from tray_test import FakeWatcher, spin  # noqa: E402
from gi.repository import Gio  # noqa: E402

ROUNDS = """
const done = arguments[arguments.length - 1];
import('/shell.js').then(async (shell) => {
  const bridge = globalThis.webkit.messageHandlers.quenzo;
  // Milliseconds per call.
  const time = async (f) => { const t = performance.now(); for (let i = 0; i < 1000; i++) await f(); return (performance.now() - t) / 1000; };
  const bare = await time(() => bridge.postMessage({command: 'window:none', args: {}}));
  const inline = await time(() => shell.invoke('app_version'));
  const task = await time(() => shell.invoke('index_state'));
  done({bare, inline, task});
}, (e) => done({error: String(e)}));
"""


def memory_mb(root_pid):
    """RSS and PSS of a process and all its descendants, in MB. The RSS sum
    counts each shared library once per process that maps it (the web
    library and the GL driver are in all three); PSS shares such pages out,
    so its sum is what the application costs the machine."""
    children = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(pid))
        except OSError:
            pass
    rss = pss = 0
    todo, names = [root_pid], []
    while todo:
        pid = todo.pop()
        todo += children.get(pid, [])
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                fields = dict(l.split(":", 1) for l in f if ":" in l)
            rss += int(fields["Rss"].split()[0])
            pss += int(fields["Pss"].split()[0])
            with open(f"/proc/{pid}/comm") as f:
                names.append(f.read().strip())
        except (OSError, KeyError):
            pass
    return rss / 1024, pss / 1024, names


def start(quenzo, env):
    t = time.monotonic()
    d = Driver(quenzo, [], env)
    main = d.current()
    handles = eventually(lambda: len(d.handles()) == 2 and d.handles(), 60)
    for h in handles:
        d.switch(h)
        eventually(lambda: d.run("return document.readyState") == "complete", 60)
    d.switch(main)
    return d, time.monotonic() - t


def to_tray(quenzo, env, watcher):
    """Seconds from the start of `quenzo --hidden` to its tray item registered
    with the watcher already on the bus."""
    watcher.items.clear()
    t = time.monotonic()
    app = subprocess.Popen([quenzo, "--hidden"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not spin(lambda: watcher.items, 60):
            raise SystemExit("the tray item never registered")
        return time.monotonic() - t
    finally:
        app.send_signal(signal.SIGTERM)
        app.wait(60)


def main():
    quenzo = os.path.abspath(sys.argv[1])
    home = tempfile.mkdtemp()
    env = dict(os.environ, QUENZO_HOME=home, QUENZO_AUTOMATION="1", NO_AT_BRIDGE="1")
    env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)
    tray_home = tempfile.mkdtemp()
    with open(os.path.join(tray_home, "config.json"), "w") as f:
        json.dump({"setup_done": True}, f)
    watcher = FakeWatcher(Gio.bus_get_sync(Gio.BusType.SESSION, None))
    tray_env = dict(env, QUENZO_HOME=tray_home, QUENZO_MODELS=tray_home + "/models")
    tray_env.pop("QUENZO_AUTOMATION")
    cold_tray = to_tray(quenzo, tray_env, watcher)
    warm_tray = min(to_tray(quenzo, tray_env, watcher) for _ in range(3))
    print(f"start of quenzo --hidden to the tray item registered: cold {cold_tray:.2f} s, "
          f"warm {warm_tray:.2f} s (quickest of three)")
    d, cold = start(quenzo, env)
    d.close()
    d, warm = start(quenzo, env)
    print(f"start to both pages loaded (through the driver): cold {cold:.2f} s, warm {warm:.2f} s")
    r = d.run_async(ROUNDS)
    print(f"bridge round, bare: {r['bare']:.3f} ms per call")
    print(f"invoke('app_version') (answered in the handler): {r['inline']:.3f} ms per call, "
          f"{r['inline'] / r['bare']:.2f}x the bare round")
    print(f"invoke('index_state') (answered from the task pool): {r['task']:.3f} ms per call, "
          f"{r['task'] / r['bare']:.2f}x the bare round (goal: under 1 ms)")
    time.sleep(3)  # at rest
    pids = [int(p) for p in os.popen(f"pgrep -P {d.process.pid}").read().split()]
    for pid in pids:
        rss, pss, names = memory_mb(pid)
        print(f"memory at rest over {len(names)} processes ({', '.join(sorted(set(names)))}): "
              f"{rss:.0f} MB RSS summed, {pss:.0f} MB PSS summed (goal under 300 MB)")
    d.close()


if __name__ == "__main__":
    main()

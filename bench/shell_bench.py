"""The desktop shell's speed: start to both windows built and the tray item
exported (cold, then warm), command round trips through the real view's
bridge (1,000 calls in a row) and the memory of the application with its web
processes at rest. Round trips are printed against a bare bridge round in the
same run (a window operation the shell answers on its main thread at once).
Run under Xvfb and a private bus: shell_bench QUENZO_BINARY"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app", "shell"))
from webdriver import Driver, eventually  # noqa: E402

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


def rss_mb(root_pid):
    """VmRSS of a process and all its descendants, in MB."""
    children = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(pid))
        except OSError:
            pass
    total, todo, names = 0, [root_pid], []
    while todo:
        pid = todo.pop()
        todo += children.get(pid, [])
        try:
            with open(f"/proc/{pid}/status") as f:
                fields = dict(l.split(":", 1) for l in f if ":" in l)
            total += int(fields.get("VmRSS", "0 kB").split()[0])
            names.append(fields["Name"].strip())
        except OSError:
            pass
    return total / 1024, names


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


def main():
    quenzo = os.path.abspath(sys.argv[1])
    home = tempfile.mkdtemp()
    env = dict(os.environ, QUENZO_HOME=home, QUENZO_AUTOMATION="1", NO_AT_BRIDGE="1")
    env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)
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
        mb, names = rss_mb(pid)
        print(f"memory at rest: {mb:.0f} MB RSS over {len(names)} processes ({', '.join(sorted(set(names)))}); "
              f"goal under 300 MB")
    d.close()


if __name__ == "__main__":
    main()

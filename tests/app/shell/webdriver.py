"""A small W3C WebDriver client (plain HTTP and JSON) for WebKitWebDriver,
bounded waiting, and what a failed wait says about the application. Only
what the shell's tests use."""
import base64
import json
import os
import socket
import subprocess
import sys
import time
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# How much longer than on a quiet eight-core machine a wait may take; the
# test runner sets it from the processors it has. It only bounds waits.
SCALE = max(1.0, float(os.environ.get("QUENZO_TEST_SCALE") or 1))


def eventually(condition, limit=60.0, step=0.05):
    """Polls condition until it gives a true value (returned) or limit
    (scaled for the machine) passes (None)."""
    end = time.monotonic() + limit * SCALE
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            return None
        time.sleep(step)


def state_text(state):
    """state() as text for a failure; a state that cannot be read says why."""
    if state is None:
        return "no state"
    try:
        return str(state())
    except Exception as e:  # the state is only a help: it must not hide the failure
        return f"the state could not be read: {type(e).__name__}: {e}"


# True once no animation with an end is still running on the page.
ENTRANCES_DONE = """return document.getAnimations().every((a) => a.playState !== 'running'
  || !isFinite(a.effect?.getComputedTiming().endTime ?? Infinity));"""


def until(condition, what, state=None, limit=60.0, step=0.05):
    """eventually(), but a wait that runs out fails the test with `what` and
    the state state() describes then (say, what the page shows)."""
    value = eventually(condition, limit, step)
    if value:
        return value
    raise AssertionError(f"{what} (waited {limit * SCALE:g} s)\n{state_text(state)}")


def without_animations(config_home):
    """Turns the desktop's animations and the blinking caret off in the GTK
    settings of this XDG configuration folder (made if missing) and returns
    the folder. WebKit gives the page prefers-reduced-motion then, so its
    endless decorations and entrance animations stand still, and a focused
    search box no longer blinks: every frame of either is the whole window
    composited again in software (Mesa's llvmpipe under Xvfb, most of a
    suite's processor time), so a suite that does not test them goes
    without."""
    os.makedirs(os.path.join(config_home, "gtk-3.0"), exist_ok=True)
    with open(os.path.join(config_home, "gtk-3.0", "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-enable-animations=false\ngtk-cursor-blink=false\n")
    return config_home


def visible_windows():
    """The names of the mapped, named windows on the display, as xdotool
    sees them."""
    try:
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], capture_output=True,
                             text=True, timeout=30).stdout.split()
        return [subprocess.run(["xdotool", "getwindowname", i], capture_output=True, text=True,
                               timeout=30).stdout.strip() for i in ids]
    except (OSError, subprocess.TimeoutExpired) as e:
        return [f"unknown ({e})"]


def window_shown(title):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"],
                         capture_output=True, text=True, timeout=30).stdout
    return out.strip() != ""


# Counts the panel-shown events the page has handled: the page's own handler
# (which focuses and selects the search box) comes first, so typing after the
# count moves cannot be overwritten by it.
COUNT_SHOWN = """
const done = arguments[arguments.length - 1];
if (window.__shown !== undefined) return done(true);
window.__shown = 0;
import('/shell.js').then((s) => { s.listen('panel-shown', () => window.__shown++); done(true); });"""


def show_panel(driver, panel, wait):
    """The hotkey, until the panel is on the display and its page (window
    handle `panel`) has handled the showing, the search box focused; `wait`
    is the suite's own until(condition, what). Returns the search box."""
    driver.switch(panel)
    driver.run_async(COUNT_SHOWN)
    before = driver.run("return window.__shown")
    # A synthetic key press can be lost on a machine busy enough (seen with
    # the whole suite running beside it): pressed again only when the panel
    # never came, so a slow press is not counted twice.
    for press in range(3):
        subprocess.run(["xdotool", "key", "ctrl+shift+space"], check=True, timeout=30)
        if eventually(lambda: window_shown("Quenzo Search"), 15):
            break
        print(f"the hotkey's press {press + 1} showed no panel in {15 * SCALE:g} s", file=sys.stderr)
    wait(lambda: window_shown("Quenzo Search"), "the hotkey did not show the panel")
    wait(lambda: driver.run("return window.__shown > arguments[0]"
                            " && document.activeElement === document.querySelector('input.query')", before),
         "the panel's page did not handle its showing")
    return driver.find("input.query")


# What a page shows, in a few words: enough to tell a page that never loaded
# from one on the wrong step, view or query.
PAGE_STATE = """
const q = (s) => document.querySelector(s);
const input = q('input.query');
return JSON.stringify({
  url: location.href, readyState: document.readyState,
  ready: document.documentElement.dataset.ready ?? null, theme: document.documentElement.dataset.theme ?? null,
  visibility: document.visibilityState, focused: document.hasFocus(),
  step: q('.setup .step')?.dataset.step ?? null,
  view: q('.nav-item[aria-current="true"]')?.dataset.view ?? null,
  query: input ? input.value : null, searching: !!q('.searchbox.busy'),
  rows: document.querySelectorAll('.results .row').length,
  toasts: [...document.querySelectorAll('.toast')].map((e) => e.textContent),
  seenToasts: window.__toasts ?? null,
  text: (document.body?.innerText ?? '').replace(/\\s+/g, ' ').slice(0, 300),
});"""

# Two animation frames, so what was just changed is painted; a page timer
# bounds the wait, since a hidden or starved window may get no frame at all.
FRAMES = """
const done = arguments[arguments.length - 1];
const late = setTimeout(() => done(false), arguments[0]);
requestAnimationFrame(() => requestAnimationFrame(() => { clearTimeout(late); done(true); }));"""


class WebDriverError(Exception):
    pass


class Driver:
    def __init__(self, binary, args, env, target=None):
        """A session with `binary` started by the driver, or, with target
        ("127.0.0.1:PORT"), with the program already running there (its
        WEBKIT_INSPECTOR_SERVER): that program outlives the session, so a
        later Driver reaches it again."""
        self.port = free_port()
        command = ["WebKitWebDriver", f"--port={self.port}"] + ([f"--target={target}"] if target else [])
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        try:
            if not eventually(self._up, 30):
                raise WebDriverError("the driver did not start")
            self.session = self._call("POST", "/session", caps, timeout=120 * SCALE)["sessionId"]
        except Exception:
            # No session, so no close(): the driver ends here.
            self.process.kill()
            self.process.wait()
            raise
        # A script's limit (30 s by default) grows as every other wait does;
        # the HTTP reply's own limit stays above it.
        self.script_seconds = 30 * SCALE
        self.cmd("POST", "/timeouts", {"script": int(self.script_seconds * 1000)})

    def _up(self):
        try:
            with urllib.request.urlopen(self.base + "/status", timeout=2):
                return True
        except OSError:
            return False

    def _call(self, method, path, body=None, timeout=None):
        timeout = timeout or 120 * SCALE
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as r:
                return json.loads(r.read()).get("value")
        except urllib.error.HTTPError as e:
            raise WebDriverError(e.read().decode(errors="replace")) from None

    def cmd(self, method, path, body=None, timeout=None):
        return self._call(method, f"/session/{self.session}{path}", body, timeout)

    def handles(self):
        return self.cmd("GET", "/window/handles")

    def current(self):
        return self.cmd("GET", "/window")

    def switch(self, handle):
        self.cmd("POST", "/window", {"handle": handle})

    def run(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def run_async(self, script, *args):
        return self.cmd("POST", "/execute/async", {"script": script, "args": list(args)})

    def windows(self, loaded="return document.readyState === 'complete'"):
        """(main, panel): the two views' handles, once both pages answer
        `loaded` with true; the main window is the current one after."""
        main = self.current()
        handles = eventually(lambda: len(self.handles()) == 2 and self.handles(), 60)
        if not handles:
            raise WebDriverError(f"the panel's view never appeared: handles {self.handles()}\n{self.describe()}")
        panel = [h for h in handles if h != main][0]
        for h, name in ((main, "main window's"), (panel, "panel's")):
            self.switch(h)
            if not eventually(lambda: self.answers(loaded) is True, 60):
                raise WebDriverError(f"the {name} page never loaded ({loaded})\n{self.describe()}")
        self.switch(main)
        return main, panel

    # What the driver answers a script sent while the page is between two
    # documents; any other error (a crashed page's session) stands.
    LOADING = {"error": "unknown error", "message": "", "stacktrace": ""}

    def answers(self, script):
        """run(script), or None while the page is loading its document."""
        try:
            return self.run(script)
        except WebDriverError as e:
            try:
                if json.loads(str(e)).get("value") == self.LOADING:
                    return None
            except ValueError:
                pass
            raise

    def page_state(self):
        """What the current page shows (PAGE_STATE), or why it cannot say."""
        try:
            return self.run(PAGE_STATE)
        except Exception as e:
            return f"unknown ({type(e).__name__}: {e})"

    def describe(self):
        """The current page's state and the windows on the display."""
        return f"page: {self.page_state()}\nvisible windows: {visible_windows()}"

    def frames(self, limit=10.0):
        """True once the current page has drawn two animation frames; False
        if it drew none within limit (scaled) seconds."""
        ms = int(min(limit * SCALE, self.script_seconds - 5) * 1000)
        try:
            return self.run_async(FRAMES, ms) is True
        except WebDriverError:  # the script's own time-out: no frame either
            return False

    def shot(self, path, title):
        """A screenshot of the current page once its window (named title) is
        on the display and has drawn what was just changed."""
        until(lambda: window_shown(title), f"the window {title!r} is not shown for {os.path.basename(path)}",
              self.describe, 30)
        # Entrances (a card's rise and fade) end on their own; on a busy
        # machine the picture could otherwise catch them half-way. The
        # endless decorations never end and are not waited for.
        eventually(lambda: self.run(ENTRANCES_DONE), 10)
        if not self.frames():
            # A frame that never comes is no fault of the page's content: the
            # picture is taken anyway, and the log says why it may be old.
            print(f"{os.path.basename(path)}: no animation frame within {10 * SCALE:g} s; "
                  f"shot anyway\n{self.describe()}", file=sys.stderr, flush=True)
        self.screenshot(path)

    ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
    ENTER, ESCAPE = "\ue007", "\ue00c"

    def find(self, css):
        """The first element the selector matches, or None."""
        try:
            return self.cmd("POST", "/element", {"using": "css selector", "value": css})[self.ELEMENT]
        except WebDriverError:
            return None

    def click(self, element):
        self.cmd("POST", f"/element/{element}/click", {})

    def type(self, element, text):
        """Key presses into the element, as a user types them (ENTER, ESCAPE too)."""
        self.cmd("POST", f"/element/{element}/value", {"text": text})

    def screenshot(self, path):
        png = base64.b64decode(self.cmd("GET", "/screenshot"))
        with open(path, "wb") as f:
            f.write(png)

    def close(self):
        try:
            self._call("DELETE", f"/session/{self.session}", timeout=30)
        except Exception:
            pass
        self.process.terminate()
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

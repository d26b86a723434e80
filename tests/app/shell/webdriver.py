"""A small W3C WebDriver client (plain HTTP and JSON) for WebKitWebDriver,
and bounded waiting. Only what the shell's tests use."""
import base64
import json
import os
import socket
import subprocess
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


class WebDriverError(Exception):
    pass


class Driver:
    def __init__(self, binary, args, env):
        self.port = free_port()
        self.process = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"], env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        if not eventually(self._up, 30):
            raise WebDriverError("the driver did not start")
        caps = {"capabilities": {"alwaysMatch": {
            "webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        self.session = self._call("POST", "/session", caps, timeout=120)["sessionId"]

    def _up(self):
        try:
            with urllib.request.urlopen(self.base + "/status", timeout=2):
                return True
        except OSError:
            return False

    def _call(self, method, path, body=None, timeout=120):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as r:
                return json.loads(r.read()).get("value")
        except urllib.error.HTTPError as e:
            raise WebDriverError(e.read().decode(errors="replace")) from None

    def cmd(self, method, path, body=None, timeout=120):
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
            raise WebDriverError("the panel's view never appeared")
        panel = [h for h in handles if h != main][0]
        for h in (main, panel):
            self.switch(h)
            if not eventually(lambda: self.run(loaded) is True, 60):
                raise WebDriverError("a page never loaded")
        self.switch(main)
        return main, panel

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

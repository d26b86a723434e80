"""The real quenzo under Xvfb with a private session bus, driven through
WebKitWebDriver: the page's door (shell.js), the bridge's answers and
errors, events to both pages, the second start, the panel's placement, the
content policy, a start with a damaged config.json, and screenshots of both
windows under the build folder.
Usage: shell_test.py QUENZO_BINARY OUTPUT_FOLDER"""
import http.client
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from webdriver import SCALE, Driver, WebDriverError, eventually, until, without_animations  # noqa: E402

QUENZO = OUT = None

# Runs an async function in the page: the script body gets `shell` (the
# imported module) and resolves with {ok} or {error}.
def in_page(driver, body, *args):
    script = ("const done = arguments[arguments.length - 1];"
              "const args = Array.from(arguments).slice(0, -1);"
              "import('/shell.js').then(async (shell) => {" + body + "})"
              ".then((ok) => done({ok: ok === undefined ? null : ok}), (e) => done({error: String(e)}));")
    return driver.run_async(script, *args)


def invoke(driver, command, args=None):
    return in_page(driver, "return await shell.invoke(args[0], args[1]);", command, args or {})


def running(name, parent=None):
    """The pids of live processes of that name (of that parent, if given)."""
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        state, ppid = stat[stat.rindex(")") + 2:].split()[:2]
        if stat[stat.index("(") + 1:stat.rindex(")")] == name and state != "Z" and parent in (None, int(ppid)):
            found.append(int(entry))
    return found


class Shell(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.TemporaryDirectory()
        cls.make_files(cls.home.name)
        cls.env = dict(os.environ, QUENZO_HOME=cls.home.name + "/home", QUENZO_AUTOMATION="1",
                       NO_AT_BRIDGE="1", XDG_CONFIG_HOME=without_animations(cls.home.name + "/xdg-config"))
        # Measured under Xvfb: with the DMA-BUF renderer turned off, the
        # driver's screenshot of the panel never answers.
        cls.env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)
        cls.driver = Driver(QUENZO, [], cls.env)
        cls.main, cls.panel = cls.driver.windows()

    @classmethod
    def make_files(cls, top):
        """A granted root with a picture, a video and a link out of it, and a
        file outside every grant; the root goes into the stored settings."""
        cls.granted, cls.outside = top + "/granted", top + "/outside"
        os.makedirs(cls.granted)
        os.makedirs(cls.outside)
        os.makedirs(top + "/home")
        subprocess.run(["convert", "-size", "64x48", "xc:#3080c0", cls.granted + "/picture one.png"], check=True)
        subprocess.run(["convert", "-size", "8x8", "xc:red", cls.outside + "/secret.png"], check=True)
        subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10",
                        "-t", "4", "-c:v", "libvpx", "-b:v", "200k", cls.granted + "/clip.webm"], check=True)
        os.symlink(cls.outside + "/secret.png", cls.granted + "/link.png")
        # Its own style sheet turns it green (red without it).
        with open(cls.granted + "/drawing.svg", "w") as f:
            f.write('<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"><style>rect { fill: #00ff00; }'
                    '</style><rect width="40" height="40" fill="#ff0000"/></svg>')
        cls.later = top + "/later"
        os.makedirs(cls.later)
        subprocess.run(["convert", "-size", "8x8", "xc:green", cls.later + "/added.png"], check=True)
        with open(top + "/home/config.json", "w") as f:
            json.dump({"roots": [{"path": cls.granted}]}, f)

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        cls.home.cleanup()

    def on(self, handle):
        self.driver.switch(handle)

    def test_each_handle_shows_its_window(self):
        for handle, label in ((self.main, "#main"), (self.panel, "#panel")):
            self.on(handle)
            self.assertEqual(self.driver.run("return location.hash"), label)
            self.assertEqual(self.driver.run("return location.origin"), "quenzo://app")

    def test_files_carry_their_type_in_the_header(self):
        # With nosniff the view drops a stylesheet whose header names no type.
        self.on(self.main)
        got = in_page(self.driver, "const out = {}; for (const p of args[0]) {"
                      " const r = await fetch(p); out[p] = r.headers.get('content-type'); } return out;",
                      ["/index.html", "/shell.js"])
        self.assertEqual(got, {"ok": {"/index.html": "text/html; charset=utf-8",
                                      "/shell.js": "text/javascript; charset=utf-8"}})

    def test_app_version_through_the_bridge(self):
        for handle in (self.main, self.panel):
            self.on(handle)
            self.assertEqual(invoke(self.driver, "app_version"), {"ok": "0.3.0"})

    def test_errors_reach_the_page_as_text(self):
        self.on(self.main)
        cases = [
            ("Status", {}, "unknown command: Status"),
            ("pin_panel", {"pinned": "true"},
             'invalid argument `pinned` of command pin_panel: expected true or false, found "true"'),
            ("thumbnail", {"path": "/x"}, "No such file or directory"),
        ]
        for command, args, text in cases:
            self.assertEqual(invoke(self.driver, command, args), {"error": text}, command)

    def test_commands_from_a_task(self):
        self.on(self.main)
        # Key order as the page sees it (the driver's own JSON may reorder).
        keys = in_page(self.driver, "return Object.keys(await shell.invoke('index_state'));")["ok"]
        self.assertEqual(keys, ["running", "paused", "phase", "done", "total", "current", "failed",
                                "waiting_for", "error", "finished_at", "last_indexed", "step"])
        # The main window was built on the setup view; its page takes that
        # target when it starts, and a target is taken once.
        self.assertEqual(invoke(self.driver, "launch_target"), {"ok": None})

    def listen_everywhere(self, event):
        for h in (self.main, self.panel):
            self.on(h)
            self.driver.run("window.__got = window.__got || {}; const e = arguments[0];"
                            "const fresh = !(e in window.__got); window.__got[e] = [];"
                            "if (fresh) import('/shell.js').then((s) => {"
                            " s.listen(e, (m) => window.__got[e].push(m.payload)); window.__got[e].ready = 1; });"
                            "else window.__got[e].ready = 1;", event)
            self.assertTrue(eventually(lambda: self.driver.run(
                "return window.__got[arguments[0]].ready === 1", event), 30))

    def received(self, handle, event, count=1):
        self.on(handle)
        return eventually(lambda: (lambda got: got if len(got) >= count else None)(
            self.driver.run("return (window.__got || {})[arguments[0]] || []", event)), 30)

    def test_event_reaches_both_pages(self):
        self.listen_everywhere("navigate")
        self.on(self.panel)
        self.assertEqual(invoke(self.driver, "open_main", {"view": "settings"}), {"ok": None})
        for h in (self.main, self.panel):
            self.assertEqual(self.received(h, "navigate"), [{"view": "settings", "query": None}])

    def test_second_start_reaches_the_first(self):
        self.listen_everywhere("navigate")
        second = subprocess.run([QUENZO, "--search", "cats"], env=self.env, timeout=120 * SCALE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertEqual(second.returncode, 0)
        for h in (self.main, self.panel):
            self.assertEqual(self.received(h, "navigate"), [{"view": None, "query": "cats"}])

    def test_toggle_shows_the_panel_where_the_rule_puts_it(self):
        self.listen_everywhere("panel-shown")
        subprocess.run(["xdotool", "mousemove", "640", "400"], check=True, timeout=30)
        second = subprocess.run([QUENZO, "--toggle"], env=self.env, timeout=120 * SCALE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.assertEqual(second.returncode, 0)
        self.assertEqual(self.received(self.panel, "panel-shown"), [None])
        # The screen is 1280 x 800: x = (1280 - 820) / 2, y = trunc(240 * 0.34).
        def geometry():
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quenzo Search$",
                                  "getwindowgeometry"], capture_output=True, text=True, timeout=30).stdout
            return "Position: 230,81" in out and out
        until(geometry, "the panel is not at 230,81", self.driver.describe, 30)
        self.on(self.panel)
        self.driver.shot(os.path.join(OUT, "panel.png"), "Quenzo Search")
        self.on(self.main)
        self.driver.shot(os.path.join(OUT, "main.png"), "Quenzo")

    def test_files_dropped_on_a_window_reach_its_page(self):
        # A Latin-1 name too: the page must get its very bytes, not U+FFFD.
        names = [os.path.join(self.home.name, n) for n in ("drop one.png", "ảnh 2.jpg")]
        names.append(os.fsdecode(os.path.join(os.fsencode(self.home.name), b"caf\xe9 3.png")))
        for n in names:
            open(n, "wb").close()
        self.on(self.main)
        self.assertEqual(invoke(self.driver, "open_main", {"view": "search"}), {"ok": None})
        self.driver.run("window.__drops = []; import('/shell.js').then((s) =>"
                        " s.onDragDrop((e) => window.__drops.push(e)));"
                        " import('/lib/paths.js').then((p) => window.__bytes = (path) =>"
                        " Array.from(p.pathBytes(path)));")
        source = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "drag_source.py"),
                                   *names], stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(source.stdout.readline().strip(), "ready")
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Quenzo$",
                                  "getwindowgeometry", "--shell"], capture_output=True, text=True,
                                 timeout=30).stdout
            geo = dict(line.split("=") for line in out.split() if "=" in line)
            x, y = int(geo["X"]) + int(geo["WIDTH"]) // 2, int(geo["Y"]) + int(geo["HEIGHT"]) // 2
            steps = [["mousemove", "80", "80"], ["mousedown", "1"]]
            steps += [["mousemove", str(80 + (x - 80) * i // 8), str(80 + (y - 80) * i // 8)] for i in range(1, 9)]
            for step in steps:
                subprocess.run(["xdotool", *step, "sleep", "0.1"], check=True, timeout=30)
            self.assertTrue(eventually(lambda: any(e["type"] == "over" for e in
                                                   self.driver.run("return window.__drops")), 30))
            subprocess.run(["xdotool", "mouseup", "1"], check=True, timeout=30)
            drops = eventually(lambda: (lambda d: d if d and d[-1]["type"] == "drop" else None)(
                self.driver.run("return window.__drops")), 30)
            self.assertTrue(drops, "the drop never reached the page")
            self.assertEqual(drops[0]["type"], "enter")
            self.assertEqual(self.driver.run("return window.__drops.at(-1).paths.map(window.__bytes)"),
                             [list(os.fsencode(n)) for n in names])
            # The page still shows our own document: nothing navigated to the file.
            self.assertEqual(self.driver.run("return location.href"), "quenzo://app/index.html#main")
        finally:
            source.terminate()
            source.wait(30)
            source.stdout.close()

    def test_hotkey_toggles_the_panel(self):
        self.listen_everywhere("panel-shown")
        self.on(self.main)
        self.assertEqual(invoke(self.driver, "hide_panel"), {"ok": None})
        panel_visible = lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^Quenzo Search$"],
            capture_output=True, text=True, timeout=30).stdout.strip() != ""
        self.assertTrue(eventually(lambda: not panel_visible(), 30))
        # A synthetic key press can be lost on a machine busy enough (seen
        # once with the whole suite running beside it): pressed again only
        # when the panel never came, so a slow press is not counted twice.
        for _ in range(3):
            subprocess.run(["xdotool", "key", "ctrl+shift+space"], check=True, timeout=30)
            if eventually(panel_visible, 15):
                break
        self.assertEqual(self.received(self.main, "panel-shown"), [None])
        self.assertTrue(panel_visible(), "the hotkey did not show the panel")

    def test_policy_blocks_a_fetch_to_another_loopback_port(self):
        hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                self.send_response(200)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(b"hello")

            def log_message(self, *a):
                pass

        server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            self.on(self.main)
            got = in_page(self.driver, "const r = await fetch(args[0]); return await r.text();",
                          f"http://127.0.0.1:{server.server_port}/probe")
            self.assertIn("error", got)
            # An inline script is not run either.
            self.assertFalse(self.driver.run(
                "const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
                "document.head.appendChild(s); return window.__inline === 1"))
            self.assertEqual(hits, [])
        finally:
            server.shutdown()
            server.server_close()

    def test_pictures_and_video_load_through_file_url(self):
        self.on(self.main)
        got = in_page(self.driver, """
            const img = new Image();
            img.src = shell.fileUrl(args[0]);
            await img.decode();
            const video = document.createElement('video');
            video.muted = true;
            video.src = shell.fileUrl(args[1]);
            document.body.append(video);
            await new Promise((ok, no) => { video.onloadedmetadata = ok; video.onerror = () => no('media error ' + video.error?.code); });
            video.currentTime = 2.0;
            await new Promise((ok) => { video.onseeked = ok; });
            const out = [img.naturalWidth, img.naturalHeight, Math.round(video.currentTime * 10) / 10, video.duration > 3.5];
            video.remove();
            return out;""", self.granted + "/picture one.png", self.granted + "/clip.webm")
        self.assertEqual(got, {"ok": [64, 48, 2.0, True]})

    def test_an_svg_picture_draws_with_its_own_styles(self):
        # The file server's policy sandboxes documents; a picture in an
        # <img> is drawn whole regardless.
        self.on(self.main)
        got = in_page(self.driver, """
            const img = new Image();
            img.src = shell.fileUrl(args[0]);
            await img.decode();
            img.id = 'svg-probe';
            img.style.cssText = 'position: fixed; left: 20px; top: 20px; width: 40px; height: 40px; z-index: 2147483647;';
            document.body.append(img);
            await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
            return [img.naturalWidth, img.naturalHeight];""", self.granted + "/drawing.svg")
        try:
            self.assertEqual(got, {"ok": [40, 40]})
            shot = os.path.join(OUT, "svg-picture.png")

            pixel = {}

            def green():
                self.driver.screenshot(shot)
                pixel["text"] = subprocess.run(["convert", shot, "-crop", "1x1+40+40", "-depth", "8", "txt:-"],
                                               capture_output=True, text=True, check=True).stdout
                return "#00FF00" in pixel["text"].upper()
            # On a busy machine the window's picture may still be the one
            # from before the probe was drawn: taken again until it shows it.
            eventually(green, 10, 0.2)
            self.assertIn("#00FF00", pixel["text"].upper(), pixel["text"])
        finally:
            self.driver.run("document.getElementById('svg-probe')?.remove()")

    def test_file_server_refusals(self):
        self.on(self.main)
        files = self.driver.run("return globalThis.__quenzoFiles")
        origin, token = files["origin"], files["token"]
        self.assertRegex(token, "^[0-9a-f]{32}$")
        host = origin[len("http://"):]
        port = int(host.split(":")[1])

        def status(path, host_header=host, headers=None):
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            c.putrequest("GET", path, skip_host=True)
            c.putheader("Host", host_header)
            for k, v in (headers or {}).items():
                c.putheader(k, v)
            c.endheaders()
            r = c.getresponse()
            r.read()
            c.close()
            return r.status

        enc = lambda p: "/" + token + p.replace(" ", "%20")
        cases = [
            (enc(self.granted + "/picture one.png"), host, None, 200),
            (enc(self.granted + "/clip.webm"), host, {"Range": "bytes=10-99"}, 206),
            (enc(self.granted + "/clip.webm"), host, {"Range": "bytes=-500"}, 206),
            (enc(self.granted + "/clip.webm"), host, {"Range": "bytes=100-"}, 206),
            (enc(self.granted + "/clip.webm"), host, {"Range": ",".join(["bytes=0-"] + ["0-"] * 49)}, 206),
            (enc(self.granted + "/clip.webm"), host, {"Range": "bytes=999999999-"}, 416),
            (enc(self.outside + "/secret.png"), host, None, 404),
            (enc(self.granted + "/%2E%2E/outside/secret.png"), host, None, 404),
            (enc(self.granted + "/link.png"), host, None, 404),
            (enc(self.granted + "/missing.png"), host, None, 404),
            (enc(self.granted), host, None, 404),
            ("/" + "0" * 32 + self.granted + "/picture%20one.png", host, None, 403),
            (enc(self.granted + "/picture one.png"), "localhost:%d" % port, None, 403),
            (enc(self.granted + "/picture one.png"), "127.0.0.1", None, 403),
        ]
        for path, host_header, headers, expected in cases:
            self.assertEqual(status(path, host_header, headers), expected, (path, host_header))

    def test_a_root_saved_from_the_page_is_served(self):
        self.on(self.main)
        load = """const img = new Image(); img.src = shell.fileUrl(args[0]);
                  try { await img.decode(); return img.naturalWidth; } catch (e) { return 0; }"""
        self.assertEqual(in_page(self.driver, load, self.later + "/added.png"), {"ok": 0})
        config = invoke(self.driver, "get_config")["ok"]
        config["roots"].append({"path": self.later, "exclude": []})
        saved = invoke(self.driver, "set_config", {"settings": config})
        self.assertIn("ok", saved, saved)
        self.assertEqual(in_page(self.driver, load, self.later + "/added.png"), {"ok": 8})

    def test_no_navigation_away(self):
        self.on(self.main)
        self.driver.run("location.href = 'http://127.0.0.1:9/elsewhere'")
        self.assertEqual(self.driver.run("return location.origin"), "quenzo://app")



class DamagedSettings(unittest.TestCase):
    """A start with a config.json that cannot be parsed, beside an index."""
    DAMAGED = '{"roots": [{"path": "/srv/photos"}'

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.TemporaryDirectory()
        cls.data = cls.home.name + "/home"
        os.makedirs(cls.data)
        with open(cls.data + "/config.json", "w") as f:
            f.write(cls.DAMAGED)
        env = dict(os.environ, QUENZO_HOME=cls.data, QUENZO_AUTOMATION="1", NO_AT_BRIDGE="1",
                   XDG_CONFIG_HOME=without_animations(cls.home.name + "/xdg-config"))
        env.pop("WEBKIT_DISABLE_DMABUF_RENDERER", None)
        cls.driver = Driver(QUENZO, [], env)
        cls.main, cls.panel = cls.driver.windows("return document.documentElement.dataset.ready === 'true'")

    @classmethod
    def tearDownClass(cls):
        # The next suite's quenzo must be the first instance on this bus, not
        # a second start forwarded to this one: a closed session leaves the
        # application running in its tray, so it is told to quit.
        app = running("quenzo", cls.driver.process.pid)
        cls.driver.switch(cls.main)
        try:
            invoke(cls.driver, "quit")
        except WebDriverError:
            pass  # the session may end with the application
        cls.driver.close()
        until(lambda: not any(p in running("quenzo") for p in app), "the quenzo of the damaged settings did not quit",
              None, 60)
        cls.home.cleanup()

    def toasts(self):
        return self.driver.run("return [...document.querySelectorAll('.toast')].map((e) => e.textContent)")

    def test_the_damaged_file_is_kept_the_user_told_once_and_the_next_save_writes_good_settings(self):
        self.driver.switch(self.main)
        notice = ("Quenzo couldn't read its settings file, so it started with the default settings. "
                  "The damaged file was kept as config.json.damaged.")
        until(lambda: self.toasts() == [notice], "the main window does not tell of the damaged settings",
              self.driver.describe, 30)
        self.driver.shot(os.path.join(OUT, "main-settings-damaged.png"), "Quenzo")
        with open(self.data + "/config.json.damaged") as f:
            self.assertEqual(f.read(), self.DAMAGED)

        config = invoke(self.driver, "get_config")["ok"]
        config.update(roots=[{"path": self.home.name, "exclude": []}], setup_done=True)
        self.assertIn("ok", invoke(self.driver, "set_config", {"settings": config}))
        with open(self.data + "/config.json") as f:
            self.assertEqual(json.load(f)["roots"], [{"path": self.home.name, "exclude": []}])
        with open(self.data + "/config.json.damaged") as f:
            self.assertEqual(f.read(), self.DAMAGED)

        # Told once: the page loaded again says nothing. The old document is
        # marked, so the wait is for the new one (the old one is ready too,
        # and shows the notice, until the reload has replaced it).
        self.driver.run("window.beforeReload = true; location.reload()")

        def reloaded():
            try:
                return self.driver.run("return !window.beforeReload && "
                                       "document.documentElement.dataset.ready === 'true'")
            except WebDriverError:
                return False  # between the two documents
        until(reloaded, "the main page did not load again", self.driver.describe, 30)
        self.assertEqual(self.toasts(), [])


if __name__ == "__main__":
    QUENZO, OUT = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    os.makedirs(OUT, exist_ok=True)
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])

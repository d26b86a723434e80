// Drives the page in Debian's chromium through playwright-core: serves
// app/ui at its own origin with the application's content policy, puts the
// scripted mock in place of shell.js, serves local files made by the tests,
// and saves screenshots under the build folder.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const top = path.resolve(here, "../..");
const ui = path.join(top, "app/ui");
const require = createRequire(import.meta.url);
// playwright-core where scripts/deps/playwright.sh puts it: the version
// pinned in scripts/deps/pins.txt, in the deps cache.
function pinnedPlaywright() {
  const pins = readFileSync(path.join(top, "scripts/deps/pins.txt"), "utf8").split("\n");
  const version = pins.find((line) => line.startsWith("playwright ")).trim().split(/\s+/)[2];
  const deps = process.env.QUENZO_DEPS || "/var/cache/quenzo-deps";
  return path.join(deps, `playwright-core-${version}/node_modules/playwright-core`);
}
export const playwrightPath = process.env.QUENZO_PLAYWRIGHT ?? pinnedPlaywright();
const { chromium } = require(playwrightPath);

export const origin = "http://quenzo.test";
export const filesOrigin = "http://files.test";
// As the application's content policy, with the test's file server.
const policy =
  `default-src 'self'; connect-src 'self'; img-src 'self' ${filesOrigin} data: blob:; ` +
  `media-src 'self' ${filesOrigin}; style-src 'self' 'unsafe-inline'; font-src 'self'`;

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".woff2": "font/woff2",
  ".png": "image/png",
  ".webm": "video/webm",
  ".wav": "audio/wav",
};

export const screenshotDir = process.env.QUENZO_SCREENSHOTS ?? path.join(process.env.QUENZO_BUILD ?? path.join(top, "build"), "screenshots/ui");

export const defaultConfig = {
  roots: [{ path: "/home/ana/Pictures", exclude: [] }],
  theme: "light",
  accent: "gold",
  language: "en",
  setup_done: true,
  faces: false,
  updates: false,
  paused: false,
};

// How much longer than on a quiet eight-core machine a wait may take: the
// test runner sets it from the processors it has (a two-core or busy machine
// is slower, never wrong). Waits are for conditions; this only bounds them.
export const scale = Math.max(1, Number(process.env.QUENZO_TEST_SCALE) || 1);
export const limit = (ms) => Math.round(ms * scale);

// What the page was showing, for a wait that ran out.
export async function pageState(page) {
  const state = page.evaluate(() => {
    const view = document.querySelector(".nav-item[aria-current='true']")?.dataset.view;
    const text = (document.body?.innerText ?? "").replace(/\s+/g, " ").slice(0, 300);
    return `url ${location.href}, readyState ${document.readyState}, ready ${document.documentElement.dataset.ready}, ` +
      `visibility ${document.visibilityState}, view ${view ?? "none"}, text "${text}"`;
  });
  const late = new Promise((r) => setTimeout(() => r("the page did not answer within 5 s"), 5000));
  try {
    return `page state: ${await Promise.race([state, late])}`;
  } catch (e) {
    return `page state unknown: ${e.message}`;
  }
}

// Every wait of the page, with the page's state in the error when it runs out.
function explainWaits(page) {
  for (const name of ["waitForFunction", "waitForSelector", "waitForURL", "waitForEvent"]) {
    const wait = page[name].bind(page);
    page[name] = async (...args) => {
      try {
        return await wait(...args);
      } catch (e) {
        if (e?.name === "TimeoutError") e.message += `\n${await pageState(page)}`;
        throw e;
      }
    };
  }
}

// The page's own files, read once per run: every test loads the same ~100
// modules, styles and texts.
const pageFiles = new Map();
function pageFile(pathname) {
  let file;
  if (pathname === "/shell.js") file = path.join(here, "mock/shell.js");
  else if (pathname === "/__shapes.json") file = path.join(here, "shapes/commands.json");
  else file = path.join(ui, path.normalize(pathname).replace(/^(\.\.[/\\])+/, ""));
  if (!pageFiles.has(file)) {
    try {
      pageFiles.set(file, readFileSync(file));
    } catch {
      pageFiles.set(file, null);
    }
  }
  return { file, body: pageFiles.get(file) };
}

// What a suite that does not test motion puts in the page: every animation
// at its end at once (1 ms, so the page's own end handlers still run), the
// endless decorations included. Frames are drawn on the CPU here, and a
// moving decoration under the glass's blur makes every frame a whole window
// drawn again. Transitions take no time at all: a change of a hovered,
// pressed or shown element is drawn once, at its end, instead of for a
// fifth of a second of frames (a nonzero duration on every element would
// make every change of every property a transition, read before its end on
// a slow machine; a zero one makes none).
// The caret stays lit instead of blinking: under the glass's blur each blink
// drew the window again, half a processor while a test waited (screenshots
// hide the caret either way).
// Until the page says it is ready it is drawn see-through: what it showed
// before (the bare backdrop, then the default theme) no test looks at, and
// drawing it cost a sixth of every page's start.
const stillStyle =
  "<style>*, *::before, *::after { animation-duration: 1ms !important; animation-delay: 0s !important; " +
  "animation-iteration-count: 1 !important; transition-duration: 0s !important; transition-delay: 0s !important; " +
  "caret-animation: manual !important; } html:not([data-ready]) { opacity: 0 !important; }</style>";

// The same for the animations the page starts from its scripts (the sparks
// of a pressed button or a finished search): at their end at once, their
// finish handlers still run. Each burst was a second of whole-window frames
// under the blur, most of what a click cost.
function stillScripted() {
  const animate = Element.prototype.animate;
  Element.prototype.animate = function (keyframes, options) {
    const timing = typeof options === "number" ? {} : { ...options };
    return animate.call(this, keyframes, { ...timing, duration: 1, delay: 0, endDelay: 0, iterations: 1 });
  };
}

// The page's origin, served by a plain HTTP server of this process that the
// browser's resolver sends quenzo.test to: a request intercepted through the
// driver costs a round trip each, and a page load is ~100 of them in chains.
let server;
async function pageServer() {
  if (server) return server;
  const s = createServer((request, response) => {
    const url = new URL(request.url, origin);
    const { file, body } = pageFile(decodeURIComponent(url.pathname));
    if (!body) {
      response.writeHead(404);
      return response.end("not found");
    }
    let sent = body;
    if (url.pathname === "/index.html" && url.searchParams.has("still")) sent = Buffer.from(body.toString("utf8").replace("</head>", `${stillStyle}</head>`));
    response.writeHead(200, { "content-type": types[path.extname(file)] ?? "application/octet-stream", "content-security-policy": policy, "cache-control": "max-age=3600" });
    response.end(sent);
  });
  await new Promise((resolve) => s.listen(0, "127.0.0.1", resolve));
  s.unref();
  server = s;
  return s;
}

// Chromium's headless shell where it is installed: the same renderer
// without the desktop browser around it, which spent more than half of
// every page's start (a new context's processes, its compositor) on work
// a test never looks at.
const shell = "/usr/lib/chromium/chromium-headless-shell";
export const chromiumPath = process.env.QUENZO_CHROMIUM ?? (existsSync(shell) ? shell : "/usr/bin/chromium");

// A browser that finds the page's origin, with args of its own.
export async function launchWith(args) {
  const { port } = (await pageServer()).address();
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    // One renderer process for the page's origin, kept by the suite's shared
    // context: starting a process for every test cost a quarter of a page's
    // start in processor time on these machines.
    args: ["--no-sandbox", "--font-render-hinting=none", "--process-per-site", `--host-resolver-rules=MAP quenzo.test 127.0.0.1:${port}`, ...args],
  });
}

// No WebGL: the dark theme's backdrop would otherwise run on the CPU in
// every page test (its own test starts a browser that has it).
export const launch = () => launchWith(["--disable-gpu", "--disable-webgl"]);

// The context a browser's pages share: its cache and its renderer process
// serve every test, and a page kept open at the origin keeps that process
// between tests. Nothing of a test is kept in it: storage is the page's own
// (session storage), and routes and scripts are put on the page.
const sharedContexts = new WeakMap();
function sharedContext(browser) {
  if (!sharedContexts.has(browser)) {
    sharedContexts.set(browser, (async () => {
      const context = await browser.newContext({ deviceScaleFactor: 1 });
      await (await context.newPage()).goto(`${origin}/__keep`);
      return context;
    })());
  }
  return sharedContexts.get(browser);
}

// What a test holds as its page's context: closing it closes the page, and
// scripts go to the page (and its reloads). A test with the page clock, or
// one that asks (own), gets a context of its own, and this is it.
function pageContext(page, context, own) {
  if (own) return context;
  return {
    close: () => page.close(),
    addInitScript: (...args) => page.addInitScript(...args),
    newCDPSession: (p) => context.newCDPSession(p),
  };
}

// The test's files at their own origin, answered from the page's own
// protocol session for that origin's addresses alone. The driver's routes
// would pause every request of the page on its way (the ~100 modules of
// each load among them) and turn the browser's cache off for it, so every
// page fetched and compiled all its code again.
async function serveFiles(page, context, files) {
  const session = await context.newCDPSession(page);
  shooters.set(page, Promise.resolve(session));
  session.on("Fetch.requestPaused", ({ requestId, request }) => {
    // A name that isn't UTF-8 has no decoded text: such a file is listed
    // under its address's own spelling.
    const spelled = new URL(request.url).pathname;
    let local = spelled;
    try {
      local = decodeURI(spelled);
    } catch {}
    const entry = files.get(local);
    let status = 404;
    let body = Buffer.alloc(0);
    const headers = [];
    if (entry) {
      status = 200;
      body = Buffer.from(typeof entry.body === "function" ? entry.body() : entry.body);
      headers.push({ name: "content-type", value: entry.type ?? types[path.extname(local)] ?? "application/octet-stream" }, { name: "accept-ranges", value: "bytes" });
    }
    if (body.length) headers.push({ name: "content-length", value: String(body.length) });
    // As the driver answers a request from another origin.
    headers.push({ name: "access-control-allow-origin", value: origin }, { name: "access-control-allow-credentials", value: "true" }, { name: "vary", value: "Origin" });
    session.send("Fetch.fulfillRequest", { requestId, responseCode: status, responseHeaders: headers, body: body.toString("base64") }).catch(() => {});
  });
  await session.send("Fetch.enable", { patterns: [{ urlPattern: `${filesOrigin}/*`, requestStage: "Request" }] });
}

// A page of the UI: window is "panel" or "main"; answers are the static
// replies by command (or "ask:<op>") known before the page starts; files
// maps local paths to {body, type} served at the test's file origin;
// prepare(page, context) runs before the page first loads; still (the
// default) puts every animation at its end at once: a test of motion,
// entrances or the decorations passes still: false. The page opens in the
// browser's shared context unless it has the clock (the clock is the
// context's) or own is set.
export async function openPage(browser, { window = "main", answers = {}, hold = [], files = new Map(), viewport, scheme = "light", reducedMotion = "no-preference", clock = false, still = true, own = clock, prepare } = {}) {
  const size = viewport ?? (window === "panel" ? { width: 760, height: 500 } : { width: 1280, height: 800 });
  const real = own ? await browser.newContext({ viewport: size, colorScheme: scheme, reducedMotion, deviceScaleFactor: 1 }) : await sharedContext(browser);
  const page = await real.newPage();
  if (!own) {
    await page.setViewportSize(size);
    await page.emulateMedia({ colorScheme: scheme, reducedMotion });
  }
  const context = pageContext(page, real, own);
  page.setDefaultTimeout(limit(30000));
  page.setDefaultNavigationTimeout(limit(30000));
  explainWaits(page);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => m.type() === "error" && !/Failed to load resource/.test(m.text()) && errors.push(m.text()));
  await serveFiles(page, real, files);
  const all = {
    get_config: defaultConfig,
    status: { counts: { files: 1234 }, index_state: { running: false } },
    launch_target: null,
    thumbnail: { error: "no thumbnail" },
    ...answers,
  };
  await page.addInitScript((setup) => (globalThis.__mockSetup = setup), { answers: all, hold });
  if (still) await page.addInitScript(stillScripted);
  if (clock) await page.clock.install();
  if (prepare) await prepare(page, context);
  await page.goto(`${origin}/index.html${still ? "?still" : ""}#${window}`);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
  return { page, context, errors };
}

// Stops the page's installed clock a moment ahead of its own time. On a busy
// machine that moment can already be gone when the call arrives; the clock
// refuses to go back, so ask again from the time it has now.
export async function pauseClock(page, ahead = 1000) {
  for (let tries = 0; ; tries++) {
    try {
      return await page.clock.pauseAt((await page.evaluate(() => Date.now())) + ahead * (tries + 1));
    } catch (error) {
      if (tries >= 4 || !/to the past/.test(String(error))) throw error;
    }
  }
}

// After a reload the page's load event can come before the mock's module
// has finished its own start (it awaits its shapes): wait for it.
export async function violations(page) {
  await page.waitForFunction(() => globalThis.__mock);
  return page.evaluate(() => globalThis.__mock.violations);
}
export const calls = (page, key) => page.evaluate((k) => globalThis.__mock.callsOf(k), key);

// One animation frame and then another, so what was just changed is painted.
// A starved or hidden page may not get them in time: the wait is bounded and
// says so, rather than hanging the test.
export async function frames(page) {
  const painted = await page.evaluate((ms) => new Promise((r) => {
    const late = setTimeout(() => r(false), ms);
    requestAnimationFrame(() => requestAnimationFrame(() => (clearTimeout(late), r(true))));
  }), limit(10000));
  if (!painted) throw new Error(`no animation frame within ${limit(10000)} ms\n${await pageState(page)}`);
}

// Until every animation and transition that comes to an end has ended (the
// endless decorations go on), so what is read or shot is the settled page.
export function animationsDone(page) {
  return page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getComputedTiming().endTime === Infinity));
}

// The window as it is drawn, taken from the browser as the driver's own
// screenshot takes it (the caret hidden, the fonts loaded, the viewport's
// pixels) but with the browser's fast PNG coding: the same pixels in a
// larger file, for about half the processor time.
const shooters = new WeakMap();
async function capture(page, file) {
  if (!shooters.has(page)) shooters.set(page, page.context().newCDPSession(page));
  const session = await shooters.get(page);
  await frames(page);
  await page.evaluate(() => {
    const kept = [...document.querySelectorAll("input, textarea, [contenteditable]")].map((e) => [e, e.style.getPropertyValue("caret-color"), e.style.getPropertyPriority("caret-color")]);
    for (const [e] of kept) e.style.setProperty("caret-color", "transparent", "important");
    globalThis.__caretsHidden = kept;
    return document.fonts.ready.then(() => {});
  });
  try {
    // The viewport as a clip, as the driver asks it: the browser then draws
    // a new frame for the shot instead of copying the last one it drew,
    // which may not hold what the page has just become.
    const { visualViewport: view } = await session.send("Page.getLayoutMetrics");
    const { width, height } = page.viewportSize();
    const clip = { x: view.pageX, y: view.pageY, width: Math.ceil(width / view.scale), height: Math.ceil(height / view.scale), scale: view.scale };
    const { data } = await session.send("Page.captureScreenshot", { format: "png", clip, optimizeForSpeed: true });
    writeFileSync(file, Buffer.from(data, "base64"));
  } finally {
    await page.evaluate(() => {
      for (const [e, value, priority] of globalThis.__caretsHidden ?? []) e.style.setProperty("caret-color", value, priority);
      delete globalThis.__caretsHidden;
    });
  }
}

export async function screenshot(page, name) {
  mkdirSync(screenshotDir, { recursive: true });
  const file = path.join(screenshotDir, `${name}.png`);
  await capture(page, file);
  return file;
}

// Search hits as the worker's reply gives them.
export function hit(file, over = {}) {
  return {
    file,
    path: `/home/ana/Pictures/trip/photo-${file}.jpg`,
    kind: "image",
    score: 1 - file / 1000,
    z: 3,
    cosine: 0.4,
    words: 0,
    segment: file * 10,
    segment_kind: "image",
    loc: null,
    loc_end: null,
    excerpt: "",
    modified: 1700000000 + file * 86400,
    size: 200000 + file,
    info: { width: 1600, height: 1200 },
    strong: true,
    ...over,
  };
}

export function reply(hits, over = {}) {
  return { hits, ms: 12.4, filters: { kind: [], folders: [], extensions: [], after: null, before: null, negative: [], phrases: [] }, ...over };
}

// Sets a scripted answer for a command or "ask:<op>" key; fn runs in the page
// with (request or args, call) and may use the values given.
export function answer(page, key, fn, values) {
  return page.evaluate(([k, source, v]) => {
    // The function is rebuilt inside the page, where the mock lives.
    const f = new Function("values", `return (${source});`)(v);
    globalThis.__mock.on(k, f);
  }, [key, fn.toString(), values ?? null]);
}

export const emit = (page, event, payload) => page.evaluate(([e, p]) => globalThis.__mock.emit(e, p), [event, payload ?? null]);

// Waits until the mock has seen n calls of key; returns them.
export async function waitCalls(page, key, n = 1) {
  await page.waitForFunction(([k, count]) => globalThis.__mock.callsOf(k).length >= count, [key, n]);
  return calls(page, key);
}

export const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent));

// Draws the page as a web view without backdrop-filter does (its software
// renderer): no blur behind any surface.
export const withoutBlur = (page) => page.addStyleTag({ content: "*, *::before, *::after { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }" });

// How much of what lies behind an element its own background hides, 0 to
// 1: each layer counted by its most transparent colour.
export const cover = (page, selector) => page.$eval(selector, (element) => {
  const style = getComputedStyle(element);
  const alphas = (text) => [...text.matchAll(/rgba?\(([^)]*)\)/g)].map((m) => {
    const parts = m[1].split(/[ ,/]+/).filter(Boolean);
    return parts.length > 3 ? Number(parts[3]) : 1;
  });
  const layers = [];
  for (const layer of style.backgroundImage === "none" ? [] : style.backgroundImage.split(/,(?![^(]*\))(?=\s*(?:linear|radial|conic|repeating|url))/)) {
    const a = alphas(layer);
    layers.push(a.length ? Math.min(...a) : 0);
  }
  layers.push(...alphas(style.backgroundColor));
  return 1 - layers.reduce((through, a) => through * (1 - a), 1);
});

// The backdrop in headless chromium: without WebGL it leaves the page alone
// with one warning; with SwiftShader it runs, keeps to its canvas caps,
// stops when hidden, in the light theme and under reduced motion, loses and
// regains its context, and its first failure removes it.
import assert from "node:assert/strict";
import { after, afterEach, before, test } from "node:test";
import { defaultConfig, launchWith as start, limit, openPage, pageState, screenshot } from "../harness.mjs";

let gpu;
before(async () => (gpu = await start(["--use-angle=swiftshader", "--enable-unsafe-swiftshader"])));
after(() => gpu?.close());

// Every page a test opened is closed when it ends, passed or failed: a page
// left drawing on the CPU would starve the tests after it.
const opened = [];
afterEach(async () => {
  while (opened.length) await opened.pop().close().catch(() => {});
});

const dark = { ...defaultConfig, theme: "dark" };
const small = { width: 640, height: 400 };
const stats = (page) => page.evaluate(() => document.querySelector(".bd-threads")?.threads?.stats() ?? null);
// A wait on the renderer that, when it runs out, says what the renderer did.
async function until(page, what, condition, arg) {
  try {
    await page.waitForFunction(condition, arg, { timeout: limit(60000) });
  } catch (e) {
    throw new Error(`${what}: ${e.message.split("\n")[0]}; renderer ${JSON.stringify(await stats(page).catch(() => "unknown"))}\n${await pageState(page)}`);
  }
}
const untilDrawn = (page, n) => until(page, `until ${n} drawn`, (n) => (document.querySelector(".bd-threads")?.threads?.stats().drawn ?? 0) >= n, n);
const untilStopped = (page) => until(page, "until stopped", () => !document.querySelector(".bd-threads").threads.stats().running);
// Frames requested over a while: none when the renderer sleeps.
async function framesOver(page, ms) {
  const a = (await stats(page)).frames;
  await page.waitForTimeout(ms);
  return (await stats(page)).frames - a;
}

// Of two screenshots, the share of pixels that differ by more than a few
// levels in some channel, and the largest difference.
const differing = (page, a, b) => page.evaluate(async ([a, b]) => {
  const pixels = async (png) => {
    const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
    const c = new OffscreenCanvas(bitmap.width, bitmap.height).getContext("2d");
    c.drawImage(bitmap, 0, 0);
    return c.getImageData(0, 0, bitmap.width, bitmap.height).data;
  };
  const [x, y] = [await pixels(a), await pixels(b)];
  let changed = 0;
  let most = 0;
  for (let i = 0; i < x.length; i += 4) {
    const d = Math.max(Math.abs(x[i] - y[i]), Math.abs(x[i + 1] - y[i + 1]), Math.abs(x[i + 2] - y[i + 2]));
    most = Math.max(most, d);
    if (d > 4) changed += 1;
  }
  return { share: changed / (x.length / 4), most };
}, [a.toString("base64"), b.toString("base64")]);

// How many WebGL2 contexts the page asked for (an init script).
const countContexts = () => {
  globalThis.__contexts = 0;
  const get = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
    if (type === "webgl2") globalThis.__contexts += 1;
    return get.call(this, type, ...rest);
  };
};

// The page without the glass's blur from its first frame on, for a test
// that shoots nothing of it: an init script, so the frames of the page's
// start are drawn without it too.
const blurOff = () => {
  const style = document.createElement("style");
  style.textContent = "*, *::before, *::after { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }";
  const put = () => (document.head ? (document.head.prepend(style), true) : false);
  if (!put()) new MutationObserver((_, watch) => put() && watch.disconnect()).observe(document, { childList: true, subtree: true });
};

// A dark page whose console warnings are seen from the very start, at a
// given device pixel ratio and motion preference: all set before it loads.
// Unless `awake` is false, a key event every second stands in for someone at
// the window, so the page never rests and the flow keeps its frames however
// slow the machine. The glass's blur over a moving backdrop is the whole
// window filtered again every frame on the CPU: only a test that shoots the
// page keeps it (blur).
async function openDark(browser, { viewport = small, ratio = 1, reducedMotion = "no-preference", config = dark, awake = true, blur = false } = {}) {
  const warned = [];
  const prepare = async (page, context) => {
    opened.push(context);
    if (awake) await context.addInitScript(() => setInterval(() => dispatchEvent(new KeyboardEvent("keydown", { key: "Shift" })), 1000));
    page.on("console", (m) => m.type() === "warning" && warned.push(m.text()));
    if (ratio !== 1) await context.addInitScript((r) => Object.defineProperty(window, "devicePixelRatio", { get: () => r }), ratio);
    await context.addInitScript(countContexts);
    if (!blur) await context.addInitScript(blurOff);
  };
  const page = await openPage(browser, { answers: { get_config: config }, viewport, reducedMotion, still: false, prepare });
  return { ...page, warned };
}

test("without WebGL: one warning, no layer, the page unchanged", async () => {
  const browser = await start(["--disable-gpu", "--disable-webgl"]);
  try {
    const { page, warned, errors } = await openDark(browser, { blur: true });
    await page.waitForTimeout(300);
    assert.deepEqual(warned, ["backdrop: threads disabled: webgl2 unavailable"]);
    assert.equal(await page.locator(".bd-threads").count(), 0);
    assert.equal(await page.locator(".desk-stage").count(), 1);
    assert.equal(await page.locator(".search-view").count(), 1);
    await screenshot(page, "backdrop-fallback");
    assert.deepEqual(errors, []);
  } finally {
    await browser.close();
  }
});

test("with WebGL it fades in and draws in the dark theme", async () => {
  const { page, context, errors, warned } = await openDark(gpu, { viewport: { width: 1280, height: 800 }, blur: true });
  await untilDrawn(page, 3);
  assert.equal(await page.locator(".desk-stage > .bd-threads:first-child > canvas.bd-threads-canvas").count(), 1);
  await page.waitForFunction(() => document.querySelector(".bd-threads").classList.contains("is-on"));
  const s = await stats(page);
  assert.equal(s.dead, false);
  assert.deepEqual([s.width, s.height], [1280, 800]);
  await page.mouse.move(700, 420);
  await page.waitForTimeout(1500);
  await screenshot(page, "backdrop-main");
  await page.evaluate(() => (document.getElementById("app").style.visibility = "hidden"));
  await page.mouse.click(500, 300);
  await untilDrawn(page, (await stats(page)).drawn + 3);
  await screenshot(page, "backdrop-alone");
  assert.deepEqual(warned, []);
  assert.deepEqual(errors, []);
  await context.close();
});

test("the canvas uses a ratio of 2 at most and about 3,000,000 pixels at most", async () => {
  const cases = [
    [small, 3, (w, h) => w === 1280 && h === 800],
    [{ width: 3840, height: 2160 }, 2, (w, h) => w * h <= 3003000 && w * h > 2990000],
  ];
  for (const [viewport, ratio, fits] of cases) {
    const { page, context } = await openDark(gpu, { viewport, ratio });
    await untilDrawn(page, 1);
    const s = await stats(page);
    assert.ok(fits(s.width, s.height), `${viewport.width} x ${viewport.height} at ${ratio}: ${s.width} x ${s.height}`);
    await context.close();
  }
});

test("without a GPU timer, frames slower than 100 ms each still lower the quality, level by level, to the last", async () => {
  const { page } = await openDark(gpu);
  await untilDrawn(page, 1);
  // No timer, as WebKit gives; every drawing takes 150 ms of the page's
  // thread, as a software renderer on a busy machine does: the median of
  // the frame times says slow and the level must drop.
  await page.evaluate(() => {
    const r = document.querySelector(".bd-threads").threads;
    r.timer = null;
    // What is measured is the levels' fall, not the warm-up and settling
    // before the first measured drawing.
    r.pacing.warmUp = 0;
    r.pacing.settleMs = 0;
    const draw = r.draw.bind(r);
    r.draw = (...a) => {
      const end = performance.now() + 150;
      while (performance.now() < end);
      draw(...a);
    };
  });
  await until(page, "until the last level", () => document.querySelector(".bd-threads").threads.stats().level === 3);
  await untilDrawn(page, (await stats(page)).drawn + 1);
  const s = await stats(page);
  assert.deepEqual([s.level, s.width, s.height], [3, 384, 240]);
});

test("hiding the document stops the frames and showing it resumes them", async () => {
  const { page, context } = await openDark(gpu);
  await untilDrawn(page, 2);
  const visibility = (state) => page.evaluate((state) => {
    Object.defineProperty(document, "visibilityState", { get: () => state, configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
  }, state);
  await visibility("hidden");
  assert.equal((await stats(page)).running, false);
  assert.equal(await framesOver(page, 600), 0);
  await visibility("visible");
  await untilDrawn(page, (await stats(page)).drawn + 2);
  assert.equal((await stats(page)).running, true);
  await context.close();
});

test("the light theme stops the frames; back in the dark they resume without a new fade-in", async () => {
  const { page, context } = await openDark(gpu);
  await untilDrawn(page, 2);
  const layer = await page.evaluateHandle(() => document.querySelector(".bd-threads"));
  await page.evaluate(() => globalThis.__mock.emit("config", { ...globalThis.__mock.answers.get_config, theme: "light" }));
  await untilStopped(page);
  assert.equal(await framesOver(page, 600), 0);
  await page.evaluate(() => globalThis.__mock.emit("config", { ...globalThis.__mock.answers.get_config, theme: "dark" }));
  await untilDrawn(page, (await stats(page)).drawn + 2);
  assert.equal(await page.evaluate((l) => l === document.querySelector(".bd-threads") && l.classList.contains("is-on"), layer), true);
  await context.close();
});

test("a light page makes no layer and no context until the dark theme first comes", async () => {
  const { page, context } = await openDark(gpu, { config: { ...defaultConfig, theme: "light" } });
  const contexts = () => page.evaluate(() => globalThis.__contexts);
  await page.waitForTimeout(300);
  assert.equal(await page.locator(".bd-threads").count(), 0);
  assert.equal(await contexts(), 0);
  await page.evaluate(() => globalThis.__mock.emit("config", { ...globalThis.__mock.answers.get_config, theme: "dark" }));
  await untilDrawn(page, 2);
  assert.equal(await contexts(), 1);
  await context.close();
});

// While the settings are held the theme is unknown: the page watches the
// stage every frame until the backdrop would have drawn (or a second of
// frames went by), notes what it saw, and lets the settings answer.
const watchUntilTheme = () => {
  globalThis.__mockSetup.hold = ["get_config"];
  const seen = { shown: false, drawn: 0, frames: 0 };
  globalThis.__beforeTheme = seen;
  const look = () => {
    if (document.documentElement.dataset.theme) return;
    const stage = document.querySelector(".desk-stage");
    if (stage && getComputedStyle(stage).display !== "none") seen.shown = true;
    seen.drawn = Math.max(seen.drawn, document.querySelector(".bd-threads")?.threads?.stats().drawn ?? 0);
    seen.frames += 1;
    const held = globalThis.__mock?.pending.findIndex((p) => p.key === "get_config" && !p.done) ?? -1;
    if (held >= 0 && (seen.drawn > 0 || seen.frames > 60)) globalThis.__mock.release(held);
    requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
};

test("nothing of the backdrop draws before the theme is known; then only the dark theme shows it", async () => {
  for (const theme of ["light", "dark"]) {
    const prepare = async (page, context) => {
      opened.push(context);
      await page.addInitScript(blurOff);
      await page.addInitScript(watchUntilTheme);
    };
    const { page, errors } = await openPage(gpu, { answers: { get_config: { ...defaultConfig, theme } }, viewport: small, scheme: theme, still: false, prepare });
    const seen = await page.evaluate(() => globalThis.__beforeTheme);
    assert.equal(seen.shown, false, theme);
    assert.equal(seen.drawn, 0, theme);
    if (theme === "dark") {
      await untilDrawn(page, 1);
    } else {
      assert.equal(await page.$eval(".desk-stage", (s) => getComputedStyle(s).display), "none");
      assert.equal((await stats(page))?.drawn ?? 0, 0);
    }
    assert.deepEqual(errors, []);
  }
});

test("under reduced motion the picture is drawn and then no frame is asked for until a wake", async () => {
  const { page, context } = await openDark(gpu, { reducedMotion: "reduce" });
  await untilStopped(page);
  const drawn = (await stats(page)).drawn;
  assert.ok(drawn >= 1);
  assert.equal(await framesOver(page, 600), 0);
  // A click makes no ring under reduced motion; a resize draws once more.
  await page.mouse.click(600, 380);
  await page.setViewportSize({ width: 600, height: 380 });
  await untilDrawn(page, drawn + 1);
  await untilStopped(page);
  assert.equal((await stats(page)).rings, 0);
  await context.close();
});

test("when the page rests the flow stands still and no frame is asked for; a pointer move wakes it", async () => {
  const { page, context } = await openDark(gpu, { awake: false });
  await untilDrawn(page, 3);
  // 8 s without input: the page rests, the eye settles, the frames stop.
  await page.waitForFunction(() => document.documentElement.hasAttribute("data-rest"), null, { timeout: limit(30000) });
  await untilStopped(page);
  assert.equal(await framesOver(page, 600), 0);
  const clock = await page.evaluate(() => document.querySelector(".bd-threads").threads.clock);
  const drawn = (await stats(page)).drawn;
  await page.mouse.move(300, 200);
  await page.mouse.move(320, 210);
  await untilDrawn(page, drawn + 5);
  await page.mouse.move(2000, 2000);
  await page.waitForFunction((c) => document.querySelector(".bd-threads").threads.clock > c, clock, { timeout: limit(30000) });
  assert.equal((await stats(page)).running, true);
  await context.close();
});

test("while the page waits for an answer a drawing waits too, a quarter second at most; while new results come in it waits for them", async () => {
  const { page, context } = await openDark(gpu);
  await untilDrawn(page, 3);
  // Frames stepped by hand at chosen times, the renderer's own loop stopped.
  const drew = await page.evaluate(() => {
    const t = document.querySelector(".bd-threads").threads;
    t.stop();
    // Drawings as cheap as a GPU's: no spacing for their cost.
    t.pacing.spacing = () => 0;
    let waiting = 1;
    Object.defineProperty(globalThis, "__quenzoWaiting", { get: () => waiting, configurable: true });
    const base = performance.now() + 1000;
    t.lastDraw = base;
    const at = (ms, awaited, settling = false) => {
      waiting = awaited ? 1 : 0;
      document.documentElement.toggleAttribute("data-settle", settling);
      const before = t.stats().drawn;
      t.frameStep(base + ms);
      cancelAnimationFrame(t.frameId);
      t.frameId = 0;
      return t.stats().drawn > before;
    };
    return [at(10, true), at(200, true), at(300, true), at(340, false), at(350, true), at(600, true),
      at(700, false, true), at(1500, false, true), at(1600, false), t.stats().dead];
  });
  assert.deepEqual(drew, [false, false, true, true, false, true, false, false, true, false]);
  await context.close();
});

test("drawings dearer than the page's thread can spare wait for five times their cost, pointer moves too", async () => {
  const { page, context } = await openDark(gpu);
  await untilDrawn(page, 3);
  const drew = await page.evaluate(() => {
    const t = document.querySelector(".bd-threads").threads;
    t.stop();
    // Each drawing kept the thread 150 ms, as on a processor at the last level.
    t.pacing.costs = [150, 150, 150];
    const base = performance.now() + 1000;
    t.lastDraw = base;
    const at = (ms) => {
      t.dirty = true;
      const before = t.stats().drawn;
      t.frameStep(base + ms);
      cancelAnimationFrame(t.frameId);
      t.frameId = 0;
      return t.stats().drawn > before;
    };
    return [at(20), at(400), at(740), at(760), at(800), at(1500), at(1520), t.stats().dead];
  });
  assert.deepEqual(drew, [false, false, false, true, false, false, true, false]);
  await context.close();
});

test("clicks on empty page make rings, at most four; clicks on a button or in an input make none", async () => {
  const { page, context } = await openDark(gpu);
  await untilDrawn(page, 2);
  await page.locator(".nav-item").first().click();
  await page.locator("input.query").click();
  await untilDrawn(page, (await stats(page)).drawn + 2);
  assert.equal((await stats(page)).rings, 0);
  // Empty space of the page: the stage behind it hears the press.
  await page.evaluate(() => (document.getElementById("app").style.pointerEvents = "none"));
  for (let i = 0; i < 5; i++) await page.mouse.click(100 + 60 * i, 300);
  await untilDrawn(page, (await stats(page)).drawn + 1);
  assert.equal((await stats(page)).rings, 4);
  await context.close();
});

test("a lost context stops the frames; its restoration resumes them", async () => {
  const { page, context, warned } = await openDark(gpu);
  await untilDrawn(page, 2);
  await page.evaluate(() => (globalThis.__lose = document.querySelector(".bd-threads").threads.gl.getExtension("WEBGL_lose_context")));
  await page.evaluate(() => globalThis.__lose.loseContext());
  await untilStopped(page);
  assert.equal(await framesOver(page, 500), 0);
  const before = (await stats(page)).drawn;
  await page.evaluate(() => globalThis.__lose.restoreContext());
  await untilDrawn(page, before + 2);
  assert.equal((await stats(page)).dead, false);
  assert.deepEqual(warned, []);
  await context.close();
});

test("asleep for a while it gives its context up and leaves the same picture; a wake takes the context back", async () => {
  const { page, context, warned, errors } = await openDark(gpu, { reducedMotion: "reduce" });
  await untilStopped(page);
  const before = await page.screenshot();
  await until(page, "until given up", () => !document.querySelector(".bd-threads").threads.stats().held);
  const s = await stats(page);
  assert.equal(s.still, true);
  assert.deepEqual([s.width, s.height], [1, 1]);
  const contextLost = () => page.evaluate(() => document.querySelector(".bd-threads").threads.gl.isContextLost());
  assert.equal(await contextLost(), true);
  // The picture left in its place is the one the canvas showed.
  const { share, most } = await differing(page, before, await page.screenshot());
  assert.ok(share < 0.001, `${share} of the pixels changed, by up to ${most}`);
  assert.equal(await framesOver(page, 400), 0);
  // A resize wakes it: the context comes back and draws at the frame's
  // size, and the kept picture goes once the canvas shows its own.
  const drawn = s.drawn;
  await page.setViewportSize({ width: 600, height: 380 });
  await untilDrawn(page, drawn + 1);
  const woken = await stats(page);
  assert.deepEqual([woken.width, woken.height], [600, 380]);
  assert.equal(await contextLost(), false);
  await page.mouse.move(200, 150);
  await page.mouse.move(220, 160);
  await until(page, "until the kept picture is gone", () => !document.querySelector(".bd-threads-still"));
  // Asleep again, it gives the context up again.
  await until(page, "until given up again", () => !document.querySelector(".bd-threads").threads.stats().held);
  assert.equal(await page.evaluate(() => globalThis.__contexts), 1);
  assert.deepEqual(warned, []);
  assert.deepEqual(errors, []);
  await context.close();
});

test("the light theme and a hidden document give the context up; a page that starts hidden makes none until shown", async () => {
  const { page, context } = await openDark(gpu);
  await untilDrawn(page, 2);
  await page.evaluate(() => globalThis.__mock.emit("config", { ...globalThis.__mock.answers.get_config, theme: "light" }));
  // A pointer moving over the light page does not keep the context.
  for (let i = 0; i < 10; i++) {
    await page.mouse.move(100 + 20 * i, 200);
    await page.waitForTimeout(300);
  }
  await until(page, "until given up in the light theme", () => !document.querySelector(".bd-threads").threads.stats().held);
  await page.evaluate(() => globalThis.__mock.emit("config", { ...globalThis.__mock.answers.get_config, theme: "dark" }));
  await untilDrawn(page, (await stats(page)).drawn + 2);
  assert.equal((await stats(page)).held, true);
  await context.close();

  // The panel's page starts hidden: no context while it stays so.
  const prepare = async (page, context) => {
    opened.push(context);
    await context.addInitScript(blurOff);
    await context.addInitScript(countContexts);
    await context.addInitScript(() => {
      globalThis.__visibility = "hidden";
      Object.defineProperty(document, "visibilityState", { get: () => globalThis.__visibility, configurable: true });
    });
  };
  const { page: panel } = await openPage(gpu, { answers: { get_config: dark }, viewport: small, still: false, prepare });
  await panel.waitForFunction(() => !!document.querySelector(".bd-threads")?.threads);
  await panel.waitForTimeout(500);
  assert.equal(await panel.evaluate(() => globalThis.__contexts), 0);
  await panel.evaluate(() => {
    globalThis.__visibility = "visible";
    document.dispatchEvent(new Event("visibilitychange"));
  });
  await untilDrawn(panel, 1);
  assert.equal(await panel.evaluate(() => globalThis.__contexts), 1);
});

test("a failure in a frame removes the layer with one warning; the page goes on", async () => {
  const { page, context, warned, errors } = await openDark(gpu);
  await untilDrawn(page, 2);
  const canvas = await page.evaluateHandle(() => document.querySelector(".bd-threads-canvas"));
  await page.evaluate(() => {
    const r = document.querySelector(".bd-threads").threads;
    r.draw = () => {
      throw new Error("the GPU went away");
    };
    r.wake();
  });
  await page.waitForFunction(() => !document.querySelector(".bd-threads"));
  // What it held goes with it: the canvas's buffers and the context.
  assert.deepEqual(await page.evaluate((c) => [c.width, c.height, c.getContext("webgl2").isContextLost()], canvas), [1, 1, true]);
  await page.mouse.move(300, 200);
  await page.mouse.click(300, 200);
  await page.waitForTimeout(200);
  assert.deepEqual(warned, ["backdrop: threads disabled: the GPU went away"]);
  assert.equal(await page.locator(".search-view").count(), 1);
  assert.deepEqual(errors, []);
  await context.close();
});

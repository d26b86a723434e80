// Results appear as files are read: while an index run adds files, the
// search on screen is asked again (at most every 2.5 s) and drawn in place,
// in the panel and in the main window.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { answer, calls, defaultConfig, emit, frames, hit, launch, limit, openPage, screenshot, violations, waitCalls, pauseClock } from "../harness.mjs";
import { pictureFiles } from "./pictures.mjs";

let browser;
before(async () => (browser = await launch()));
after(() => browser?.close());

const reading = (done, phase = "reading") => ({ running: true, paused: false, phase, done, total: 500, current: `/home/ana/Pictures/trip/photo-${done}.jpg`, failed: 0, waiting_for: null, error: null });
const hits = (from, to, over = {}) => Array.from({ length: to - from + 1 }, (_, i) => hit(from + i, over));
const searches = async (page) => (await calls(page, "ask:search")).length;

// Every search answers what the test put in __reply (no hits before).
async function open(window, options = {}) {
  const paths = Array.from({ length: 60 }, (_, i) => `/home/ana/Pictures/trip/photo-${i + 1}.jpg`);
  const thumbs = paths.map((_, i) => `/cache/thumbs/${i + 1}.png`);
  const opened = await openPage(browser, { still: false, ...options, window, files: pictureFiles([...paths, ...thumbs]) });
  await answer(opened.page, "ask:search", () => structuredClone(globalThis.__reply ?? { hits: [], ms: 3, filters: {} }));
  await answer(opened.page, "thumbnail", (args) => `/cache/thumbs/${args.path.match(/photo-(\d+)/)?.[1] ?? 1}.png`);
  return opened;
}

const setReply = (page, list, ms = 3) => page.evaluate(([h, m]) => (globalThis.__reply = { hits: h, ms: m, filters: {} }), [list, ms]);

async function done({ page, context, errors }) {
  assert.deepEqual(await violations(page), []);
  assert.deepEqual(errors, []);
  await context.close();
}

// Marks what is on screen now, and counts every change made to it after.
function watch(page, list, preview) {
  return page.evaluate(([l, p]) => {
    const results = document.querySelector(l);
    const pane = document.querySelector(p);
    for (const e of results.querySelectorAll("[data-index]")) e.__before = true;
    for (const e of pane.children) e.__before = true;
    globalThis.__changes = { results: 0, preview: 0 };
    // The lens moves by its style, which is no redraw of the list.
    new MutationObserver((m) => (globalThis.__changes.results += m.filter((r) => !r.target.classList?.contains("lens")).length))
      .observe(results, { childList: true, subtree: true, attributes: true, characterData: true });
    new MutationObserver((m) => (globalThis.__changes.preview += m.length))
      .observe(pane, { childList: true, subtree: true, attributes: true, characterData: true });
  }, [list, preview]);
}
const changes = (page) => page.evaluate(() => globalThis.__changes);

// What the list shows: the selected element, the scroll, which elements
// were there before, and whether the preview's pieces are the ones it had.
const seen = (page, list, preview) => page.evaluate(([l, p]) => {
  const results = document.querySelector(l);
  const items = [...results.querySelectorAll("[data-index]")];
  return {
    selected: results.querySelector('[aria-selected="true"]')?.id ?? null,
    scroll: results.scrollTop,
    ids: items.map((e) => e.id),
    kept: items.filter((e) => e.__before).map((e) => e.id),
    previewKept: [...document.querySelector(p).children].every((e) => e.__before),
    previewName: document.querySelector(`${p} h3`)?.textContent ?? null,
    // Kept elements make no second entrance.
    entering: items.filter((e) => e.__before).flatMap((e) => e.getAnimations().filter((a) => a.animationName && a.playState === "running").map((a) => `${e.id} ${a.animationName}`)),
  };
}, [list, preview]);

test("the panel shows files as they are read, asking at once and then at most every 2.5 s", async () => {
  const p = await open("panel", { clock: true });
  const { page } = p;
  await pauseClock(page);
  await page.locator(".panel input.query").fill("harbour");
  await page.clock.runFor(70);
  await page.waitForSelector(".results .empty.nothing");
  assert.equal(await searches(page), 1);

  // Before any file is read (the walk, the engine loading, the start of
  // the reading) nothing is asked.
  for (const state of [{ running: true, phase: "crawling" }, { running: true, phase: "loading" }, reading(0)]) {
    await emit(page, "index", state);
    await page.clock.runFor(3000);
  }
  assert.equal(await searches(page), 1);

  // The first file read: asked at once, as the search was sent.
  await setReply(page, hits(1, 1));
  await emit(page, "index", reading(1));
  await page.clock.runFor(1);
  await waitCalls(page, "ask:search", 2);
  await page.waitForSelector("#hit-1");
  // Files every 200 ms: nothing more until 2.5 s after that search.
  for (let n = 2; n <= 12; n++) {
    await setReply(page, hits(1, n));
    await emit(page, "index", reading(n));
    await page.clock.runFor(200);
  }
  assert.equal(await searches(page), 2);
  await page.clock.runFor(300);
  await waitCalls(page, "ask:search", 3);
  await page.waitForSelector("#hit-12");
  // The same count again, or no events at all: nothing is asked.
  await emit(page, "index", reading(12));
  await page.clock.runFor(6000);
  assert.equal(await searches(page), 3);
  // The deeper pass adds to files again.
  await emit(page, "index", reading(0, "deepening"));
  await emit(page, "index", reading(1, "deepening"));
  await page.clock.runFor(1);
  await waitCalls(page, "ask:search", 4);
  // The run's end asks once more, as before.
  await emit(page, "index", { running: false, phase: "idle", done: 1, total: 500 });
  await emit(page, "index-finished");
  await page.clock.runFor(1);
  await waitCalls(page, "ask:search", 5);
  await page.clock.runFor(6000);
  assert.equal(await searches(page), 5);
  const sent = (await calls(page, "ask:search")).map((c) => c.args.request);
  // Asked as the search on screen was sent: still typing, the last word a prefix.
  assert.deepEqual(new Set(sent.map((r) => JSON.stringify(r))), new Set([JSON.stringify({ op: "search", q: "harbour", typing: true, limit: 24 })]));

  // A hidden panel asks nothing while files arrive, and catches up once shown.
  await page.evaluate(() => Object.defineProperty(document, "hidden", { configurable: true, get: () => true }));
  await emit(page, "index", reading(5));
  await emit(page, "index", reading(6));
  await page.clock.runFor(6000);
  assert.equal(await searches(page), 5);
  await page.evaluate(() => {
    Object.defineProperty(document, "hidden", { configurable: true, get: () => false });
    document.dispatchEvent(new Event("visibilitychange"));
  });
  await page.clock.runFor(1);
  await waitCalls(page, "ask:search", 6);
  await done(p);
});

test("an idle screen asks nothing, and the model's notice gives way to the first hits", async () => {
  const p = await open("panel");
  const { page } = p;
  await emit(page, "index", reading(1));
  await emit(page, "index-finished");
  await page.waitForTimeout(limit(300));
  assert.equal(await searches(page), 0);
  assert.equal(await page.locator(".empty h2").textContent(), "Describe it. Find it.");

  await answer(page, "ask:search", () => {
    if (!globalThis.__reply) throw "the model isn't downloaded yet";
    return structuredClone(globalThis.__reply);
  });
  await page.locator(".panel input.query").fill("harbour");
  await page.waitForSelector(".results .model-notice");
  await emit(page, "model", { event: "finished" });
  await page.waitForSelector(".model-notice h2:text('The model is ready')");
  // Nothing read yet: the notice stands, untouched.
  await page.evaluate(() => (globalThis.__reply = { hits: [], ms: 3, filters: {} }));
  await emit(page, "index", reading(1));
  await waitCalls(page, "ask:search", 2);
  await page.waitForTimeout(limit(200));
  assert.equal(await page.locator(".results .model-notice").count(), 1);
  await setReply(page, hits(1, 3));
  await emit(page, "index", reading(2));
  await page.waitForSelector("#hit-1", { timeout: limit(8000) });
  assert.equal(await page.locator(".results .model-notice").count(), 0);
  assert.equal(await page.$eval('.results [aria-selected="true"]', (e) => e.id), "hit-1");
  await done(p);
});

test("a run that ends with nothing found puts the answer in place of the model's notice", async () => {
  const p = await open("panel");
  const { page } = p;
  await answer(page, "ask:search", () => {
    if (!globalThis.__reply) throw "the model isn't downloaded yet";
    return structuredClone(globalThis.__reply);
  });
  await page.locator(".panel input.query").fill("harbour");
  await page.waitForSelector(".results .model-notice");
  await setReply(page, []);
  await emit(page, "index", reading(4));
  await waitCalls(page, "ask:search", 2);
  await page.waitForTimeout(limit(200));
  assert.equal(await page.locator(".results .model-notice").count(), 1);
  await emit(page, "index", { running: false, phase: "idle", done: 4, total: 4 });
  await emit(page, "index-finished");
  await page.waitForSelector(".results .empty.nothing h2:text('Nothing matches that')");
  assert.equal(await page.locator(".results .model-notice").count(), 0);
  await done(p);
});

// The panel's list and the main window's grid alike: a selection made with
// the pointer (which a new reply of the search would drop), the list
// scrolled, the preview on that file.
const windows = [
  { window: "panel", list: ".results", preview: ".panel .preview", input: ".panel input.query", limitOf: 24 },
  { window: "main", list: ".grid", preview: "aside.preview", input: ".titlebar input.query", limitOf: 120 },
];

for (const w of windows) {
  test(`the ${w.window}: new hits are drawn in place, keeping the selection, the scroll and the preview; the same hits draw nothing`, async () => {
    for (const theme of ["light", "dark"]) {
      const p = await open(w.window, { answers: { get_config: { ...defaultConfig, theme } } });
      const { page } = p;
      const first = hits(1, 20);
      await setReply(page, first);
      await page.locator(w.input).fill("trip");
      await page.waitForSelector(`${w.list} #hit-20`);
      await page.$eval(`${w.list} #hit-14`, (e) => e.scrollIntoView({ block: "center" }));
      await page.click(`${w.list} #hit-14`);
      await page.waitForSelector(`${w.preview} h3:text('photo-14.jpg')`);
      await frames(page);
      const scroll = await page.$eval(w.list, (e) => e.scrollTop);
      assert.ok(scroll > 0, "the list is scrolled");
      const meta = w.window === "main" ? await page.locator(".toolbar .meta").textContent() : null;
      await watch(page, w.list, w.preview);

      // The same files, their scores moved a little, another time taken:
      // nothing on screen changes.
      await setReply(page, first.map((h) => ({ ...h, score: h.score + 0.01, z: h.z + 0.2 })), 9);
      await emit(page, "index", reading(1));
      await waitCalls(page, "ask:search", 2);
      await page.waitForTimeout(limit(200));
      await frames(page);
      assert.deepEqual(await changes(page), { results: 0, preview: 0 });
      if (meta) assert.equal(await page.locator(".toolbar .meta").textContent(), meta);

      // Two new files rank first, one new file lands among the others.
      const more = [hit(41), hit(42), ...hits(1, 10), hit(43), ...hits(11, 20)];
      await setReply(page, more);
      await emit(page, "index", reading(2));
      await page.waitForSelector(`${w.list} #hit-43`, { timeout: limit(8000) });
      await frames(page);
      const now = await seen(page, w.list, w.preview);
      assert.deepEqual(now.ids, more.map((h) => `hit-${h.file}`));
      assert.equal(now.selected, "hit-14");
      assert.equal(now.scroll, scroll);
      assert.deepEqual(now.kept, first.map((h) => `hit-${h.file}`));
      assert.deepEqual(now.entering, []);
      assert.equal(now.previewKept, true);
      assert.equal(now.previewName, "photo-14.jpg");
      assert.equal((await changes(page)).preview, 0);
      if (w.window === "main") assert.equal(await page.locator(".toolbar .meta").textContent(), "23 results · 3 ms");
      // The lens went with the selected element.
      await page.waitForFunction((l) => {
        const lens = document.querySelector(`${l} > .lens`);
        const target = document.querySelector(`${l} [aria-selected="true"]`);
        return lens.classList.contains("on") && lens.style.transform === `translate(${target.offsetLeft}px, ${target.offsetTop}px)`;
      }, w.list);
      // Keys go on from the kept selection.
      await page.locator(w.input).press("ArrowDown");
      const columns = w.window === "main" ? await page.$eval(w.list, (e) => getComputedStyle(e).gridTemplateColumns.split(" ").length) : 1;
      assert.equal(await page.$eval(`${w.list} [aria-selected="true"]`, (e) => e.id), `hit-${more[more.findIndex((h) => h.file === 14) + columns].file}`);
      await page.locator(w.input).press("ArrowUp");
      await page.waitForSelector(`${w.preview} h3:text('photo-14.jpg')`);
      await screenshot(page, `arrivals-${w.window}-${theme}`);

      // The selected file's own passage changed: its element and the
      // preview show the new one; the selection stays.
      await watch(page, w.list, w.preview);
      const moved = await page.$eval(w.list, (e) => e.scrollTop);
      const excerpt = "the «harbour» at dawn";
      await setReply(page, more.map((h) => (h.file === 14 ? { ...h, excerpt } : h)));
      await emit(page, "index", reading(3));
      await page.waitForFunction(([l]) => document.querySelector(`${l} #hit-14 .sub mark`), [w.list], { timeout: limit(8000) });
      await page.waitForSelector(`${w.preview} .quote mark:text('harbour')`);
      const last = await seen(page, w.list, w.preview);
      assert.equal(last.selected, "hit-14");
      assert.equal(last.scroll, moved);
      assert.deepEqual(last.kept, more.filter((h) => h.file !== 14).map((h) => `hit-${h.file}`));

      // The search is sent as it was, with the window's limit.
      const sent = (await calls(page, "ask:search")).map((c) => c.args.request);
      assert.ok(sent.every((r) => r.q === "trip" && r.limit === w.limitOf && r.typing === true), JSON.stringify(sent));
      await done(p);
    }
  });
}

test("a selected file pushed out of the hits hands the selection to its place", async () => {
  const p = await open("panel");
  const { page } = p;
  await setReply(page, hits(1, 5));
  await page.locator(".panel input.query").fill("trip");
  await page.waitForSelector("#hit-5");
  await page.click("#hit-3");
  await page.waitForSelector(".panel .preview h3:text('photo-3.jpg')");
  await setReply(page, [hit(1), hit(2), hit(9), hit(4), hit(5)]);
  await emit(page, "index", reading(1));
  await page.waitForSelector("#hit-9");
  assert.equal(await page.$eval('.results [aria-selected="true"]', (e) => e.id), "hit-9");
  await page.waitForSelector(".panel .preview h3:text('photo-9.jpg')");
  await done(p);
});

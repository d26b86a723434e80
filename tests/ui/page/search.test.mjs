// The main window's search view in a real browser over the mock shell: kind
// pills and the reply's filters, the meta line and saving a search, searching
// by a dropped picture, and the view's layout for a collection of real size.
import assert from "node:assert/strict";
import { test } from "node:test";
import { animationsDone, calls, defaultConfig, hit, reply, screenshot, texts, waitCalls } from "../harness.mjs";
import { png, realSizes } from "../fixtures.mjs";
import { done, lastSearch, main, spread, typed, useBrowser } from "./main-window.mjs";

useBrowser();

test("kind pills reach the worker as a query filter and survive the view", async () => {
  const p = await main();
  const { page } = p;
  await typed(page, "dog");
  assert.deepEqual(await lastSearch(page), { op: "search", q: "dog", typing: true, limit: 120 });
  const cases = [["image", "dog kind:photo"], ["pdf", "dog kind:pdf"], ["video", "dog kind:video"], ["all", "dog"]];
  for (const [kind, q] of cases) {
    const before = (await calls(page, "ask:search")).length;
    await page.click(`.kinds .pill[data-kind="${kind}"]`);
    await waitCalls(page, "ask:search", before + 1);
    assert.deepEqual(await lastSearch(page), { op: "search", q, typing: false, limit: 120 });
    assert.deepEqual(await page.$$eval('.kinds .pill[aria-pressed="true"]', (e) => e.map((x) => x.dataset.kind)), [kind]);
  }
  await page.click('.kinds .pill[data-kind="audio"]');
  await page.click('.nav-item[data-view="map"]');
  await page.click('.nav-item[data-view="search"]');
  await page.waitForSelector('.kinds .pill[data-kind="audio"][aria-pressed="true"]');
  // The input's text survives and runs again with the kept kind.
  await page.waitForFunction(() => globalThis.__mock.callsOf("ask:search").at(-1).args.request.q === "dog kind:audio");
  await done(p);
});

test("the pressed kind pill gets no second pill among the reply's filters", async () => {
  const filters = { kind: ["image", "pdf"], folders: [], extensions: [], after: null, before: null, negative: [], phrases: [] };
  const p = await main({ answers: { "ask:search": reply(spread, { filters }) } });
  const { page } = p;
  await typed(page, "dog kind:pdf");
  assert.deepEqual(await texts(page, ".search-view .filters .pill"), ["Photos", "PDFs"]);
  await page.click('.kinds .pill[data-kind="image"]');
  await page.waitForFunction(() => document.querySelectorAll(".search-view .filters .pill").length === 1);
  assert.deepEqual(await texts(page, ".search-view .filters .pill"), ["PDFs"]);
  await done(p);
});

test("the meta line, the save button and saving a search", async () => {
  const p = await main({ answers: { "ask:collection_add": null } });
  const { page } = p;
  assert.equal(await page.isHidden(".toolbar .save"), true);
  await typed(page, "  beach  ");
  assert.equal(await page.locator(".toolbar .meta").textContent(), "7 results · 12 ms");
  assert.equal(await page.isVisible(".toolbar .save"), true);
  await page.click(".toolbar .save");
  const [call] = await waitCalls(page, "ask:collection_add");
  assert.deepEqual(call.args.request, { op: "collection_add", name: "beach", q: "beach" });
  await done(p);
});

test("searching by a dropped picture shows where such files belong, and the face toggle", async () => {
  const hits = [hit(1, { path: "/home/ana/Pictures/Dogs/a.jpg" }), hit(2, { path: "/home/ana/Pictures/Cats/b.jpg" }), hit(3, { path: "/home/ana/Pictures/Dogs/c.jpg" }), hit(4, { path: "/home/ana/Pictures/Dogs/d.jpg" })];
  const p = await main({ answers: { get_config: { ...defaultConfig, faces: true }, "ask:example": reply(hits), "ask:face_example": { error: "no face in the picture" } } });
  const { page } = p;
  await page.evaluate(() => globalThis.__mock.drop("drop", ["/home/ana/Desktop/rex.png"]));
  const [example] = await waitCalls(page, "ask:example");
  assert.deepEqual(example.args.request, { op: "example", path: "/home/ana/Desktop/rex.png", q: "", limit: 120 });
  await page.waitForSelector(".insight .belongs b");
  assert.deepEqual(await texts(page, ".insight .belongs b"), ["Dogs"]);
  assert.equal(await page.locator(".insight .belongs b").evaluate((b) => b.parentElement.title), "… › Pictures › Dogs");
  assert.equal(await page.locator(".insight .belongs b >> xpath=.. >> .pill").textContent(), "3 files");
  await page.click(".insight .belongs:has(b)");
  assert.deepEqual((await waitCalls(page, "reveal"))[0].args, { path: "/home/ana/Pictures/Dogs/a.jpg" });
  // The face search fails, shows why, and falls back to the whole picture.
  await page.click(".insight .belongs:has-text('Find this face')");
  const [face] = await waitCalls(page, "ask:face_example");
  assert.deepEqual(face.args.request, { op: "face_example", path: "/home/ana/Desktop/rex.png", limit: 120 });
  await page.waitForSelector(".toast:text('no face in the picture')");
  await waitCalls(page, "ask:example", 2);
  await done(p);
});

// Where the search view's parts are, for a collection of real size: what
// runs past the view or under the preview, and whether cards keep their size.
const searchLayout = (page) => page.evaluate(() => {
  const box = (e) => e.getBoundingClientRect();
  const view = document.querySelector(".search-view");
  const grid = view.querySelector(".grid");
  const left = box(document.querySelector(".sidebar")).right;
  const preview = document.querySelector(".content.with-preview > .preview");
  const right = preview ? box(preview).left : box(view).right;
  const past = (e) => box(e).left < left - 0.5 || box(e).right > right + 0.5;
  const cards = [...grid.querySelectorAll(".card")];
  const before = grid.scrollTop;
  grid.scrollTop = 400;
  const scrolled = grid.scrollTop > before;
  grid.scrollTop = before;
  return {
    overflow: view.scrollWidth - view.clientWidth,
    outside: [".toolbar .meta", ".toolbar .save", ".kinds .pill", ".timeline", ".grid"].flatMap((s) => [...view.querySelectorAll(s)]).concat(cards)
      .filter((e) => e.offsetParent && past(e)).map((e) => e.className || e.tagName),
    // A card's designed height: its padding, a 4:3 picture, the gap and the text.
    short: cards.filter((c) => {
      const thumb = c.querySelector(".thumb");
      const text = c.querySelector(".text");
      return box(thumb).height < 1 || box(thumb).height < box(thumb).width * 0.75 - 1 || box(c).height < box(thumb).height + box(text).height + 23;
    }).length,
    scrolled,
    gridInView: box(grid).bottom <= box(view).bottom + 0.5,
    bars: view.querySelectorAll(".timeline .bar").length,
    timelineFits: view.querySelector(".timeline") ? box(view.querySelector(".timeline")).right <= right + 0.5 : null,
    labelsApart: [...view.querySelectorAll(".timeline .bar span")].filter((s) => s.getClientRects().length > 0).map(box).every((b, i, all) => i === 0 || all[i - 1].right <= b.left),
    timelineScroll: view.querySelector(".timeline") ? view.querySelector(".timeline").scrollWidth - view.querySelector(".timeline").clientWidth : null,
    pillLines: new Set([...view.querySelectorAll(".kinds .pill")].map((e) => Math.round(box(e).top))).size,
  };
});

test("a collection of real size: nothing runs under the preview, cards keep their size, the grid scrolls", async () => {
  const many = realSizes(hit, 84);
  // A word with 53 hits, and a search by a picture (as the sketch sends) with 28.
  const states = [
    { name: "word", hits: 53, start: (p) => typed(p.page, "sunset") },
    { name: "picture", hits: 28, start: async (p) => {
      await p.page.evaluate(() => globalThis.__mock.drop("drop", ["/home/ana/Desktop/sketch.png"]));
      await p.page.waitForSelector(".grid .card");
    } },
  ];
  const files = new Map([["/thumbs/t.png", { body: png(320, 240) }], ...many.map((h) => [h.path, { body: png(64, 48) }])]);
  for (const theme of ["light", "dark"]) {
    for (const language of ["en", "vi"]) {
      for (const state of states) {
        const hits = many.slice(0, state.hits);
        const p = await main({ answers: { get_config: { ...defaultConfig, theme, language }, "ask:search": reply(hits), "ask:example": reply(hits), thumbnail: "/thumbs/t.png" }, files, scheme: theme });
        const { page } = p;
        await state.start(p);
        await page.waitForSelector(".content.with-preview .preview .title h3");
        await animationsDone(page);
        const where = `${state.name}, ${theme}, ${language}`;
        const shown = await searchLayout(page);
        assert.equal(shown.bars, 24, where);
        assert.deepEqual({ ...shown, bars: undefined }, { overflow: 0, outside: [], short: 0, scrolled: true, gridInView: true, timelineFits: true, labelsApart: true, timelineScroll: 0, pillLines: 1, bars: undefined }, where);
        await screenshot(page, `main-many-${state.name}-${theme}-${language}`);
        await done(p);
      }
    }
  }
});

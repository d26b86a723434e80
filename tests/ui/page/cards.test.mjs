// The search view's cards in a real browser over the mock shell: a PDF card
// shows the page that matched, page renders go one at a time, and items in
// view come in with their entrance.
import assert from "node:assert/strict";
import { test } from "node:test";
import { answer, calls, hit, openPage, reply, screenshot, waitCalls } from "../harness.mjs";
import { png } from "../fixtures.mjs";
import { currentBrowser, done, main, typed, useBrowser } from "./main-window.mjs";

useBrowser();

test("a PDF card shows the page that matched, as its badge says; the first page is the thumbnail", async () => {
  const page24 = "/cache/pages/lease-24-480.jpg";
  const files = new Map([["/thumbs/first.png", { body: png(240, 320, [250, 250, 250], [200, 200, 200]) }], [page24, { body: png(240, 320, [40, 120, 190], [40, 120, 190]), type: "image/png" }]]);
  const pdf = (file, loc, over = {}) => hit(file, { kind: "pdf", path: `/home/ana/Docs/manual-${file}.pdf`, segment_kind: "page", loc, info: { pages: 85 }, ...over });
  const hits = [pdf(1, 24), pdf(2, 1), pdf(3, null, { segment_kind: "name" }), pdf(4, 24)];
  const p = await main({ answers: { "ask:search": reply(hits), thumbnail: "/thumbs/first.png", "ask:page": { path: page24, width: 340, height: 480 } }, files });
  const { page } = p;
  await typed(page, "apt sources");
  await page.waitForFunction(() => document.querySelectorAll(".grid .card .thumb img.ready").length === 4);
  const sources = await page.$$eval(".grid .card", (cards) => cards.map((c) => [c.querySelector(".badge")?.textContent ?? null, new URL(c.querySelector(".thumb img").src).pathname]));
  assert.deepEqual(sources, [
    ["Page 24 of 85", page24],
    ["Page 1 of 85", "/thumbs/first.png"],
    [null, "/thumbs/first.png"],
    ["Page 24 of 85", page24],
  ]);
  // One render per page and side, at the card's size; the preview renders
  // its own page larger.
  const renders = (await calls(page, "ask:page")).map((c) => c.args.request);
  assert.deepEqual(renders.filter((r) => r.side === 480), [{ op: "page", path: "/home/ana/Docs/manual-1.pdf", page: 24, side: 480 }, { op: "page", path: "/home/ana/Docs/manual-4.pdf", page: 24, side: 480 }]);
  await screenshot(page, "main-pdf-page-cards");
  await done(p);
});

test("page renders for the cards go one at a time, skip cards no longer shown, and fall back to the thumbnail", async () => {
  const pdf = (file) => hit(file, { kind: "pdf", path: `/home/ana/Docs/manual-${file}.pdf`, segment_kind: "page", loc: 10 + file, info: { pages: 85 } });
  const p = await main({ answers: { "ask:search": reply([pdf(1), pdf(2), pdf(3)]), thumbnail: "/thumbs/first.png" }, hold: ["ask:page"] });
  const { page } = p;
  await typed(page, "first");
  await waitCalls(page, "ask:page");
  // The preview's own render and the first card's: nothing more while
  // they are out.
  const asked = () => page.evaluate(() => globalThis.__mock.callsOf("ask:page").filter((c) => c.args.request.side === 480).map((c) => c.args.request.page));
  await page.waitForFunction(() => globalThis.__mock.callsOf("ask:page").some((c) => c.args.request.side === 480));
  assert.deepEqual(await asked(), [11]);
  // A new search replaces the cards before their turn: theirs are not asked.
  await answer(page, "ask:search", () => values, reply([hit(9)]));
  await typed(page, "second");
  await page.evaluate(() => globalThis.__mock.unhold("ask:page"));
  await page.evaluate(() => globalThis.__mock.pending.forEach((p, i) => !p.done && globalThis.__mock.release(i, null, "the page could not be rendered")));
  await page.waitForTimeout(300);
  assert.deepEqual(await asked(), [11]);
  await done(p);
});

test("items in view when a list is shown come in with their entrance; those past the first screenful come without", async () => {
  const many = Array.from({ length: 120 }, (_, i) => hit(i + 1));
  for (const [window, input, item, size] of [
    ["main", ".titlebar input.query", ".grid .card", { width: 1280, height: 800 }],
    ["main", ".titlebar input.query", ".grid .card", { width: 1920, height: 1200 }],
    ["panel", ".panel input.query", ".results .row", { width: 760, height: 500 }],
  ]) {
    const p = await openPage(currentBrowser(), { window, viewport: size, still: false, answers: { "ask:search": reply(many) } });
    const { page } = p;
    await page.locator(input).fill("dog");
    await page.waitForFunction((s) => document.querySelectorAll(s).length === 120, item);
    const seen = await page.$$eval(item, (items) => {
      const list = items[0].parentElement.getBoundingClientRect();
      return items.map((e) => {
        const box = e.getBoundingClientRect();
        return { inView: box.bottom > list.top && box.top < list.bottom, entrance: e.style.animationName !== "none" && getComputedStyle(e).animationName === "appear" };
      });
    });
    const label = `${window} ${size.width}x${size.height}`;
    assert.deepEqual(seen.filter((s) => s.inView && !s.entrance), [], `${label}: an item in view came without its entrance`);
    assert.ok(seen.filter((s) => s.inView).length >= 4, label);
    assert.ok(seen.filter((s) => !s.entrance).length >= 20, `${label}: ${seen.filter((s) => !s.entrance).length} items without the entrance`);
    await done(p);
  }
});

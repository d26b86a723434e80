// The search view's timeline in a real browser over the mock shell: month
// and year bars, a click that narrows the query, and a broad search's
// timeline fitting its width.
import assert from "node:assert/strict";
import { test } from "node:test";
import { animationsDone, answer, defaultConfig, hit, reply, screenshot, texts } from "../harness.mjs";
import { done, main, month, typed, useBrowser } from "./main-window.mjs";

useBrowser();

test("the timeline: month bars, a click narrows the query to the month", async () => {
  const p = await main();
  const { page } = p;
  await typed(page, "dog after:2020 since:3d");
  const bars = await page.$$eval(".timeline .bar", (b) => b.map((x) => [x.title, x.disabled]));
  assert.deepEqual(bars.map((b) => b[0].split(" · ")[1]), ["2", "0", "1", "3"]);
  assert.deepEqual(bars.map((b) => b[1]), [false, true, false, false]);
  assert.match(bars[0][0], /^Jan 24 · 2$/);
  await page.click(".timeline .bar >> nth=3");
  await page.waitForFunction(() => globalThis.__mock.callsOf("ask:search").at(-1).args.request.q === "dog after:2024-04 before:2024-04");
  assert.equal(await p.input.inputValue(), "dog after:2024-04 before:2024-04");
  await done(p);
});

test("the timeline uses years for three years or more, and is absent with few dated hits", async () => {
  const years = [2019, 2020, 2020, 2021, 2022, 2022].map((y, i) => hit(i + 1, { modified: month(y, 12) }));
  const p = await main({ answers: { "ask:search": reply(years) } });
  await typed(p.page, "x");
  assert.deepEqual(await texts(p.page, ".timeline .bar span"), ["2019", "2020", "2021", "2022"]);
  await p.page.click(".timeline .bar >> nth=1");
  await p.page.waitForFunction(() => globalThis.__mock.callsOf("ask:search").at(-1).args.request.q === "x after:2020-01 before:2020-12");
  await answer(p.page, "ask:search", () => ({ hits: values, ms: 1, filters: {} }), years.slice(0, 5));
  await typed(p.page, "y");
  assert.equal(await p.page.$(".timeline"), null);
  await done(p);
});

// A broad search's timeline ran past its view and scrolled sideways (at
// 1280 px it stopped at "Feb 26", at 900 px at "Aug 25"). It fits its width
// at both sizes, with every bucket a bar and the shown labels whole, apart
// and inside the row.
const timelineShape = (page) => page.evaluate(() => {
  const view = document.querySelector(".search-view");
  const row = view.querySelector(".timeline");
  const box = (e) => e.getBoundingClientRect();
  const frame = box(row);
  const shown = [...row.querySelectorAll(".bar span")].filter((s) => s.getClientRects().length > 0).map(box);
  const preview = document.querySelector(".content.with-preview > .preview");
  return {
    scroll: row.scrollWidth - row.clientWidth,
    viewScroll: view.scrollWidth - view.clientWidth,
    inView: frame.right <= (preview ? box(preview).left : box(view).right) + 0.5,
    bars: row.querySelectorAll(".bar").length,
    labels: shown.length,
    inside: shown.every((b) => b.left >= frame.left - 0.5 && b.right <= frame.right + 0.5),
    apart: shown.every((b, i) => i === 0 || shown[i - 1].right <= b.left),
    firstLabelled: row.querySelector(".bar span").getClientRects().length > 0,
  };
});

const monthsFrom = (y, m, n) => Array.from({ length: n }, (_, i) => hit(i + 1, { modified: month(y + Math.floor((m - 1 + i) / 12), ((m - 1 + i) % 12) + 1) }));

const spans = [
  { name: "35 months, the most month bars", hits: monthsFrom(2023, 4, 35), bars: 35 },
  { name: "24 months", hits: monthsFrom(2024, 3, 24), bars: 24 },
  { name: "37 years", hits: Array.from({ length: 37 }, (_, i) => hit(i + 1, { modified: month(1990 + i, 6) })), bars: 37 },
];

test("a broad search's timeline fits its width at 1280 and 900 px, in both languages", async () => {
  for (const span of spans) {
    for (const language of ["en", "vi"]) {
      const p = await main({ answers: { get_config: { ...defaultConfig, language }, "ask:search": reply(span.hits) } });
      const { page } = p;
      await typed(page, "everything");
      await page.waitForSelector(".content.with-preview .timeline");
      for (const width of [1280, 900]) {
        await page.setViewportSize({ width, height: 800 });
        // The resize's layout and the row's fitting, two frames on.
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        await animationsDone(page);
        const where = `${span.name}, ${language}, ${width} px`;
        const shape = await timelineShape(page);
        assert.deepEqual(shape, { ...shape, scroll: 0, viewScroll: 0, inView: true, bars: span.bars, inside: true, apart: true, firstLabelled: true }, where);
        assert.ok(shape.labels >= 4, `${where}: ${shape.labels} labels`);
        await screenshot(page, `main-timeline-${span.bars}-${language}-${width}`);
      }
      await done(p);
    }
  }
});

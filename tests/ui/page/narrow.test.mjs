// The main window's search view at the sizes of small screens and of usual
// ones: with the preview open the cards keep room for two columns or more
// at 900 px, the kind pills keep to two lines, more than a row of cards is
// in sight, and nothing runs under the preview or past the view.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { animationsDone, calls, defaultConfig, hit, launch, openPage, reply, screenshot, violations, waitCalls } from "../harness.mjs";
import { png, realSizes } from "../fixtures.mjs";

let browser;
before(async () => (browser = await launch()));
after(() => browser?.close());

// What the search view shows at this size: the grid's columns, the lines
// of kind pills, how many cards are in sight, what runs past the
// view or under the preview, and the parts' widths.
export const SEARCH_ROOM = `(() => {
  const box = (e) => e.getBoundingClientRect();
  const view = document.querySelector(".search-view");
  const grid = view.querySelector(".grid");
  const cards = [...grid.querySelectorAll(".card")];
  const preview = document.querySelector(".content.with-preview > .preview");
  const left = box(document.querySelector(".sidebar")).right;
  const right = preview ? box(preview).left : box(view).right;
  const bottom = Math.min(box(grid).bottom, innerHeight);
  return {
    preview: !!preview,
    columns: new Set(cards.map((c) => Math.round(box(c).left))).size,
    pillLines: new Set([...view.querySelectorAll(".kinds .pill")].map((e) => Math.round(box(e).top))).size,
    // Cards in sight, each counted by the share of it above the fold.
    inSight: Math.round(10 * cards.reduce((n, c) => n + Math.max(0, Math.min(box(c).bottom, bottom) - box(c).top) / box(c).height, 0)) / 10,
    overflow: view.scrollWidth - view.clientWidth,
    outside: [".toolbar .meta", ".kinds .pill", ".grid"].flatMap((s) => [...view.querySelectorAll(s)]).concat(cards)
      .filter((e) => e.offsetParent && (box(e).left < left - 0.5 || box(e).right > right + 0.5)).map((e) => e.className),
    cardWidth: Math.round(cards.length ? box(cards[0]).width : 0),
    sidebar: Math.round(box(document.querySelector(".sidebar")).width),
    previewWidth: preview ? Math.round(box(preview).width) : 0,
    navCut: [...document.querySelectorAll(".nav-item span")].filter((s) => s.scrollWidth > s.clientWidth + 1).map((s) => s.textContent),
  };
})()`;

// size, least columns with the preview open, most pill lines, least cards in sight
const sizes = [
  [{ width: 900, height: 600 }, 2, 2, 3],
  [{ width: 1280, height: 800 }, 3, 1, 6],
];

test("the search view gives its cards room at 900x600 and keeps its look at 1280x800, in both themes and languages", async () => {
  const many = realSizes(hit, 60);
  const files = new Map([["/thumbs/t.png", { body: png(320, 240) }], ...many.map((h) => [h.path, { body: png(64, 48) }])]);
  for (const [viewport, columns, lines, cards] of sizes) {
    for (const theme of ["light", "dark"]) {
      for (const language of ["en", "vi"]) {
        const where = `${viewport.width}x${viewport.height}, ${theme}, ${language}`;
        const { page, context, errors } = await openPage(browser, {
          viewport,
          scheme: theme,
          files,
          answers: { get_config: { ...defaultConfig, theme, language }, "ask:search": reply(many), thumbnail: "/thumbs/t.png" },
        });
        await page.locator(".titlebar input.query").fill("sunset");
        await waitCalls(page, "ask:search", 1);
        await page.waitForSelector(".content.with-preview .preview .title h3");
        await animationsDone(page);
        await screenshot(page, `narrow-search-${viewport.width}-${theme}-${language}`);
        const room = await page.evaluate(SEARCH_ROOM);
        assert.ok(room.preview, where);
        assert.ok(room.columns >= columns, `${where}: ${room.columns} columns ${JSON.stringify(room)}`);
        assert.ok(room.pillLines <= lines, `${where}: kind pills on ${room.pillLines} lines`);
        assert.ok(room.inSight >= cards, `${where}: ${room.inSight} cards in sight`);
        assert.equal(room.overflow, 0, where);
        assert.deepEqual(room.outside, [], where);
        assert.deepEqual(room.navCut, [], `${where}: sidebar labels cut`);
        assert.ok(room.cardWidth >= 168, `${where}: cards ${room.cardWidth} px wide`);
        assert.deepEqual(await violations(page), []);
        assert.deepEqual(errors, []);
        assert.equal((await calls(page, "ask:search")).length >= 1, true);
        await context.close();
      }
    }
  }
});

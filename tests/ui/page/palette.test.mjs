// The command palette in a real browser over the mock shell.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { answer, calls, hit, launch, openPage, reply, screenshot, texts, violations, waitCalls } from "../harness.mjs";
import { settle } from "../stored.mjs";

let browser;
before(async () => (browser = await launch()));
after(() => browser?.close());

const config = (over = {}) => ({ roots: [{ path: "/home/ana/Pictures", exclude: [] }], theme: "light", accent: "gold", language: "en", setup_done: true, updates: false, ...over });

async function main(over = {}, answers = {}) {
  const opened = await openPage(browser, {
    answers: { get_config: config(over), "ask:collections": { collections: [] }, "ask:search": reply([hit(1)]), ...answers },
  });
  return opened;
}

async function palette(page) {
  await page.keyboard.press("Control+k");
  await page.waitForSelector(".rcmd-overlay .rcmd-input:focus");
}

async function done({ page, context, errors }) {
  assert.deepEqual(await violations(page), []);
  assert.deepEqual(errors, []);
  await context.close();
}

const labels = (page) => texts(page, ".rcmd-item .rcmd-label");
const selected = (page) => page.$$eval(".rcmd-item", (items) => items.findIndex((i) => i.dataset.selected === "true"));

test("Ctrl+K opens the eleven entries in order; Escape, Ctrl+K and the veil close it", async () => {
  const p = await main();
  const { page } = p;
  await page.click(".titlebar .brand");
  await palette(page);
  assert.deepEqual(await labels(page), ["Search", "Ask", "Albums", "People", "Map", "Tidy up", "Duplicates", "Settings", "Search by drawing", "Read new files now", "Tiếng Việt"]);
  assert.deepEqual((await texts(page, ".rcmd-item .rcmd-hint")).slice(7, 9), ["Go", ""]);
  assert.equal(await page.getAttribute(".rcmd-input", "placeholder"), "Type a command or a search…");
  assert.equal(await selected(page), 0);
  await screenshot(page, "palette-light");
  await page.keyboard.press("Escape");
  assert.equal(await page.locator(".rcmd-overlay").count(), 0);
  await palette(page);
  await page.keyboard.press("Control+k");
  assert.equal(await page.locator(".rcmd-overlay").count(), 0);
  await palette(page);
  await page.mouse.click(20, 780);
  assert.equal(await page.locator(".rcmd-overlay").count(), 0);
  // Only one palette at a time.
  await palette(page);
  await page.evaluate(() => document.dispatchEvent(new KeyboardEvent("keydown", { key: "k", ctrlKey: true })));
  assert.equal(await page.locator(".rcmd-overlay").count(), 0);
  await done(p);
});

test("in Vietnamese, ban do without accents finds Bản đồ; a filter with no match still offers the search", async () => {
  const p = await main({ language: "vi" });
  const { page } = p;
  await palette(page);
  await page.keyboard.type("ban do");
  assert.deepEqual(await labels(page), ["Bản đồ", "Tìm “ban do”"]);
  await screenshot(page, "palette-vi-light");
  await page.fill(".rcmd-input", "  zebra crossing ");
  assert.deepEqual(await labels(page), ["Tìm “zebra crossing”"]);
  assert.deepEqual(await texts(page, ".rcmd-hint"), ["↵"]);
  await page.keyboard.press("Enter");
  const [search] = await waitCalls(page, "ask:search");
  assert.equal(search.args.request.q, "zebra crossing");
  assert.equal(await page.locator(".rcmd-overlay").count(), 0);
  await done(p);
});

test("arrows wrap, the pointer selects, typing goes back to the first", async () => {
  const p = await main();
  const { page } = p;
  await palette(page);
  await page.keyboard.press("ArrowUp");
  assert.equal(await selected(page), 10);
  await page.keyboard.press("ArrowDown");
  assert.equal(await selected(page), 0);
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  assert.equal(await selected(page), 2);
  await page.hover(".rcmd-item >> nth=5");
  assert.equal(await selected(page), 5);
  await page.keyboard.type("s");
  assert.equal(await selected(page), 0);
  await done(p);
});

test("entries run after the palette closes: the first on an empty filter, a view, reading now, the drawing, the language", async () => {
  const p = await main({}, { index_now: null });
  const { page } = p;
  await page.click('.nav-item[data-view="map"]');
  await palette(page);
  await page.keyboard.press("Enter");
  await page.waitForSelector(".search-view");
  assert.equal(await page.locator(".rcmd-overlay").count(), 0);
  await palette(page);
  await page.keyboard.type("sett");
  await page.keyboard.press("Enter");
  await page.waitForSelector('.nav-item[data-view="settings"][aria-current="true"]');
  await palette(page);
  await page.click('.rcmd-item:has-text("Read new files now")');
  await waitCalls(page, "index_now");
  await palette(page);
  await page.keyboard.type("drawing");
  await page.keyboard.press("Enter");
  await page.waitForSelector(".veil .sketch");
  await page.click(".sketch .close");
  await palette(page);
  await page.keyboard.type("tieng");
  await answer(page, "set_config", (args) => {
    sessionStorage.setItem("saved", args.settings.language);
    return args.settings;
  });
  await Promise.all([page.waitForEvent("load"), page.keyboard.press("Enter")]);
  assert.equal(await page.evaluate(() => sessionStorage.getItem("saved")), "vi");
  await done(p);
});

test("a refused read-now is told", async () => {
  const p = await main({}, { index_now: { error: "the helper is missing" } });
  const { page } = p;
  await palette(page);
  await page.keyboard.type("read new");
  await page.keyboard.press("Enter");
  await page.waitForSelector('.toast:text-is("the helper is missing")');
  assert.equal((await calls(page, "index_now")).length, 1);
  await done(p);
});

test("screenshot of the palette in the dark theme", async () => {
  const p = await main({ theme: "dark" });
  await palette(p.page);
  await p.page.keyboard.type("a");
  await p.page.keyboard.press("ArrowDown");
  await screenshot(p.page, "palette-dark");
  await done(p);
});

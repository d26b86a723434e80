// The sidebar's index card in a real browser over the mock shell: its counts,
// the index run it follows, pausing, and the update notice above it.
import assert from "node:assert/strict";
import { test } from "node:test";
import { answer, calls, defaultConfig, emit, frames, limit, screenshot, waitCalls } from "../harness.mjs";
import { done, main, missing, useBrowser } from "./main-window.mjs";

useBrowser();

test("the index card counts one file in the singular", async () => {
  for (const [files, line] of [[1, "1 file"], [0, "0 files"], [2, "2 files"]]) {
    const p = await main({ answers: { status: { counts: { files }, index_state: { running: false } } } });
    await p.page.waitForFunction((t) => document.querySelector(".index-card .text").textContent === t, line);
    await done(p);
  }
});

// The characters of an element's text that are inside its box, in the order
// they are drawn, left to right.
const drawnText = (page, selector) => page.$eval(selector, (element) => {
  const edge = element.getBoundingClientRect();
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  const glyphs = [];
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    for (let i = 0; i < node.length; i++) {
      const range = document.createRange();
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const box = range.getBoundingClientRect();
      if (box.width > 0 && box.left >= edge.left - 0.5 && box.right <= edge.right + 0.5) glyphs.push([box.left, node.data[i]]);
    }
  }
  return glyphs.sort((a, b) => a[0] - b[0]).map((g) => g[1]).join("");
});

test("the index card's failed count reads left to right, in both languages", async () => {
  const cases = [["en", 9, "9 couldn't be read"], ["en", 12345, "12,345 couldn't be read"], ["vi", 9, "9 tệp không đọc được"]];
  for (const [language, failed, line] of cases) {
    const p = await main({ answers: { get_config: { ...defaultConfig, language } } });
    const { page } = p;
    await emit(page, "index", { running: false, failed });
    assert.equal(await page.locator(".index-card .current").textContent(), line);
    assert.equal((await drawnText(page, ".index-card .current")).replace(/\s/g, ""), line.replace(/\s/g, ""));
    await screenshot(page, `main-card-failed-count-${language}`);
    await done(p);
  }
  // A long path still loses its start, not its file name.
  const p = await main();
  const path = "/home/ana/Pictures/a/very/long/path/that/goes/on/and/on/IMG_0001.jpg";
  await emit(p.page, "index", { running: true, phase: "reading", done: 3, total: 12, current: path });
  assert.match(await drawnText(p.page, ".index-card .current"), /IMG_0001\.jpg$/);
  assert.doesNotMatch(await drawnText(p.page, ".index-card .current"), /^\/home/);
  await done(p);
});

test("the update notice shows only when asked for and newer", async () => {
  let p = await main({ answers: { get_config: { ...defaultConfig, updates: true }, "ask:update_check": { newer: true, latest: "0.4.0" } } });
  const notice = p.page.locator(".nav-item.update");
  await notice.waitFor();
  assert.equal(await notice.textContent(), "Version 0.4.0 is out");
  assert.equal(await p.page.$eval(".nav-item.update", (n) => n.nextElementSibling.classList.contains("index-card")), true);
  await notice.click();
  assert.deepEqual((await waitCalls(p.page, "open_site"))[0].args, { rest: "#install" });
  await done(p);
  p = await main({ answers: { get_config: { ...defaultConfig, updates: false }, "ask:update_check": { newer: true, latest: "0.4.0" } } });
  // The check is asked, if at all, before the page says it is ready; the
  // window is for a late one.
  await p.page.waitForTimeout(limit(100));
  assert.equal((await calls(p.page, "ask:update_check")).length, 0);
  await done(p);
});

test("the index card follows the index and pauses it", async () => {
  const p = await main();
  const { page } = p;
  assert.equal(await page.locator(".index-card .text").textContent(), "1,234 files");
  assert.equal(await page.$eval(".index-card .meter", (m) => m.classList.contains("idle")), true);
  await emit(page, "index", { running: true, phase: "reading", done: 3, total: 12, current: "/home/ana/Pictures/a/very/long/path/IMG_0001.jpg" });
  assert.equal(await page.locator(".index-card .text").textContent(), "Reading 3 of 12");
  assert.equal(await page.$eval(".index-card .meter i", (i) => i.style.width), "25%");
  assert.equal(await page.locator(".index-card .current").textContent(), "/home/ana/Pictures/a/very/long/path/IMG_0001.jpg");
  // Within a long file the bar moves with its pages.
  await emit(page, "index", { running: true, phase: "deepening", done: 1, total: 2, current: "/home/ana/Books/atlas.pdf", step: { kind: "pdf", done: 50, total: 100 } });
  assert.equal(await page.locator(".index-card .text").textContent(), "Finishing long files · 1 of 2 · page 50 of 100");
  assert.equal(await page.$eval(".index-card .meter i", (i) => i.style.width), "75%");
  await emit(page, "index", { running: true, phase: "crawling" });
  assert.equal(await page.$eval(".index-card .meter", (m) => m.classList.contains("endless")), true);
  await emit(page, "index", { running: false, failed: 2 });
  assert.equal(await page.locator(".index-card .current").textContent(), "2 couldn't be read");
  await emit(page, "index", { running: true, paused: true, phase: "reading", done: 1, total: 2 });
  assert.equal(await page.$eval(".index-card .pause", (b) => b.title), "Paused");
  await answer(page, "get_config", () => ({ ...values, paused: true }), defaultConfig);
  await page.click(".index-card .pause");
  const [saved] = await waitCalls(page, "set_config");
  assert.equal(saved.args.settings.paused, false);
  await done(p);
});

test("the index card offers no pause while nothing can run: no model, or no folders; a pause already set can still be lifted", async () => {
  const cases = [
    // name, config, status, pause shown
    ["model missing", defaultConfig, missing.status, false],
    ["no folders", { ...defaultConfig, roots: [] }, { counts: { files: 0 }, model_ready: true, index_state: { running: false } }, false],
    ["paused without folders", { ...defaultConfig, roots: [], paused: true }, { counts: { files: 0 }, model_ready: true, index_state: { running: false, paused: true } }, true],
    ["model and folders", defaultConfig, { counts: { files: 3 }, model_ready: true, index_state: { running: false } }, true],
  ];
  for (const [name, config, status, shown] of cases) {
    const p = await main({ answers: { get_config: config, status } });
    const { page } = p;
    await page.waitForFunction(() => globalThis.__mock.callsOf("status").length > 0);
    await frames(page);
    assert.equal(await page.isVisible(".index-card .pause"), shown, name);
    if (name === "no folders") {
      // Folders added elsewhere: the button comes back.
      await emit(page, "config", { ...defaultConfig });
      assert.equal(await page.isVisible(".index-card .pause"), true, `${name}, then folders`);
    }
    if (name === "model missing") {
      await screenshot(page, "main-card-no-pause-model");
      await emit(page, "model", { event: "finished" });
      assert.equal(await page.isVisible(".index-card .pause"), true, `${name}, then the model`);
    }
    await done(p);
  }
});

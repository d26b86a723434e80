// The main window while the model is missing, in a real browser over the
// mock shell: the index card and the search's notice offer the download
// and follow it, in both themes.
import assert from "node:assert/strict";
import { test } from "node:test";
import { animationsDone, answer, calls, defaultConfig, emit, reply, screenshot, waitCalls } from "../harness.mjs";
import { done, main, missing, spread, typed, useBrowser } from "./main-window.mjs";

useBrowser();

const noModel = "the model isn't downloaded yet: no /home/ana/.local/share/quenzo/models/embeddinggemma-2-Q8_0.gguf";

const noEncoders = "the image and audio encoders aren't downloaded yet: no /home/ana/.local/share/quenzo/models/mmproj-embeddinggemma-2-f16.gguf";

// A word typed key by key, each key's search sent and answered before the next.
async function typeEach(page, input, word) {
  for (const key of word) {
    const before = (await calls(page, "ask:search")).length;
    await input.press(key);
    await waitCalls(page, "ask:search", before + 1);
    await page.waitForFunction(() => !document.querySelector(".titlebar .searchbox.busy"));
  }
}

// Counts every toast the page shows from now on, however briefly.
const countToasts = (page) => page.evaluate(() => {
  globalThis.__toasts = [];
  new MutationObserver((changes) => {
    for (const change of changes) for (const node of change.addedNodes) if (node.classList?.contains("toast")) globalThis.__toasts.push(node.textContent);
  }).observe(document.body, { childList: true });
});

const cardLines = (page) => page.evaluate(() => {
  const card = document.querySelector(".index-card");
  const visible = (e) => e && !e.hidden && e.offsetParent !== null;
  return {
    text: card.querySelector(".line .text").textContent,
    notes: [...card.querySelectorAll(".model-note, .model-detail")].filter(visible).map((e) => e.textContent),
    button: visible(card.querySelector(".model-action")) ? card.querySelector(".model-action").textContent : null,
  };
});

test("while the model is missing the index card says reading waits for it, offers the download and follows it", async () => {
  const p = await main({ answers: { ...missing, model_download: { error: "can't start the helper: no such file" } } });
  const { page } = p;
  await page.waitForFunction(() => document.querySelector(".index-card .model-action"));
  assert.deepEqual(await cardLines(page), { text: "The model isn't downloaded", notes: ["Reading starts once the model is downloaded."], button: "Download the model" });
  assert.doesNotMatch(await page.textContent(".index-card"), /Reading \d|Up to date/);
  await animationsDone(page);
  await screenshot(page, "main-card-missing-light");
  // The command itself failing, then the download's events.
  await page.click(".index-card .model-action");
  await waitCalls(page, "model_download");
  await page.waitForFunction(() => document.querySelector(".index-card .line .text").textContent === "The download didn't finish");
  assert.deepEqual(await cardLines(page), { text: "The download didn't finish", notes: ["can't start the helper: no such file"], button: "Try again" });
  await page.evaluate(() => globalThis.__mock.on("model_download", () => null));
  await page.click(".index-card .model-action");
  await waitCalls(page, "model_download", 2);
  const mb = 1024 * 1024;
  const cases = [
    [{ event: "progress", file: "embeddinggemma-2-Q8_0.gguf", done: 300 * mb, total: 800 * mb },
      { text: "Downloading the model", notes: ["300 MB of 800 MB", "Reading starts once the model is downloaded."], button: null }, "37.5%"],
    [{ event: "checking", file: "embeddinggemma-2-Q8_0.gguf" },
      { text: "Checking the download…", notes: ["Reading starts once the model is downloaded."], button: null }, null],
    [{ error: "can't download embeddinggemma-2-Q8_0.gguf: Couldn't connect to server", event: "error" },
      { text: "The download didn't finish", notes: ["can't download embeddinggemma-2-Q8_0.gguf: Couldn't connect to server"], button: "Try again" }, null],
    [{ event: "finished", total: 865 * mb }, { text: "The model is ready", notes: [], button: null }, null],
  ];
  for (const [event, shown, width] of cases) {
    await emit(page, "model", event);
    assert.deepEqual(await cardLines(page), shown, event.event);
    if (width) assert.equal(await page.$eval(".index-card .meter i", (i) => i.style.width), width);
    if (event.event === "error") {
      await animationsDone(page);
      await screenshot(page, "main-card-failed-light");
    }
  }
  // The index run the finished download starts takes the card back.
  await emit(page, "index", { running: true, phase: "crawling", waiting_for: null });
  assert.deepEqual(await cardLines(page), { text: "Looking through your folders", notes: [], button: null });
  await done(p);
});

test("a search while the model is missing shows one notice in the results, no toasts, and its button downloads the model", async () => {
  for (const error of [noModel, noEncoders]) {
    const p = await main({ answers: missing });
    const { page } = p;
    await answer(page, "ask:search", (request) => Promise.reject(values), error);
    await countToasts(page);
    await typeEach(page, p.input, "dog");
    await page.waitForSelector(".grid .model-notice");
    assert.equal(await page.locator(".grid .model-notice").count(), 1);
    assert.equal(await page.locator(".model-notice").count(), 1);
    assert.deepEqual(await page.evaluate(() => globalThis.__toasts), []);
    assert.equal(await page.textContent(".model-notice h2"), "Search needs the model");
    assert.equal(await page.textContent(".model-notice .model-action"), "Download the model");
    // The notice sits inside the results area, under the toolbar.
    const [grid, notice, toolbar] = await Promise.all([".grid", ".model-notice", ".toolbar"].map((s) => page.$eval(s, (e) => e.getBoundingClientRect().toJSON())));
    assert.ok(notice.top >= grid.top && notice.bottom <= grid.bottom + 1 && notice.top >= toolbar.bottom, JSON.stringify({ grid, notice, toolbar }));
    await animationsDone(page);
    if (error === noModel) await screenshot(page, "main-notice-missing-light");
    await page.click(".model-notice .model-action");
    await waitCalls(page, "model_download");
    await page.waitForFunction(() => !document.querySelector(".model-notice .model-action"));
    await emit(page, "model", { event: "progress", file: "embeddinggemma-2-Q8_0.gguf", done: 300 * 1024 * 1024, total: 800 * 1024 * 1024 });
    await page.waitForFunction(() => document.querySelector(".model-notice .model-line")?.textContent === "Downloading · 300 MB of 800 MB");
    assert.equal(await page.$eval(".model-notice .meter i", (i) => i.style.width), "37.5%");
    // The sidebar's card follows the same download.
    assert.equal(await page.textContent(".index-card .line .text"), "Downloading the model");
    if (error === noModel) {
      await animationsDone(page);
      await screenshot(page, "main-notice-downloading-light");
    }
    await emit(page, "model", { event: "finished", total: 865 * 1024 * 1024 });
    await page.waitForFunction(() => document.querySelector(".model-notice h2")?.textContent === "The model is ready");
    assert.deepEqual(await page.evaluate(() => globalThis.__toasts), []);
    await done(p);
  }
});

test("other search errors still show as a toast, and a working search replaces the notice", async () => {
  const p = await main({ answers: missing });
  const { page } = p;
  await answer(page, "ask:search", () => Promise.reject(values), noModel);
  await p.input.fill("dog");
  await page.waitForSelector(".grid .model-notice");
  await answer(page, "ask:search", () => Promise.reject("the worker is busy"));
  await p.input.fill("dogs");
  await page.waitForSelector('.toast:text-is("the worker is busy")');
  await answer(page, "ask:search", () => values, reply(spread));
  await typed(page, "dog on the beach");
  assert.equal(await page.locator(".model-notice").count(), 0);
  await done(p);
});

test("screenshots of the missing model in the dark theme", async () => {
  const p = await main({ answers: { ...missing, get_config: { ...defaultConfig, theme: "dark" } }, scheme: "dark" });
  const { page } = p;
  await answer(page, "ask:search", () => Promise.reject(values), noModel);
  await p.input.fill("dog");
  await page.waitForSelector(".grid .model-notice .model-action");
  await animationsDone(page);
  await screenshot(page, "main-notice-missing-dark");
  await emit(page, "model", { error: "can't download embeddinggemma-2-Q8_0.gguf: Couldn't connect to server", event: "error" });
  await page.waitForSelector(".model-notice .model-detail");
  await animationsDone(page);
  await screenshot(page, "main-notice-failed-dark");
  await done(p);
});

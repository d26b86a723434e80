// The main window's start in a real browser over the mock shell: the setup
// view's window, the notice of damaged settings, the launch target and the
// navigate event.
import assert from "node:assert/strict";
import { test } from "node:test";
import { animationsDone, calls, defaultConfig, emit, frames, screenshot, waitCalls } from "../harness.mjs";
import { done, main, useBrowser } from "./main-window.mjs";

useBrowser();

test("the setup view: no sidebar, no shortcuts, the launch target taken and not followed", async () => {
  const p = await main({ answers: { get_config: { ...defaultConfig, setup_done: false }, launch_target: { view: "map", query: "cats" } } });
  const { page } = p;
  assert.equal(await page.$eval(".window", (w) => w.classList.contains("setup")), true);
  assert.equal(await page.isVisible(".sidebar"), false);
  assert.equal(await page.$eval(".titlebar .searchbox", (s) => getComputedStyle(s).visibility), "hidden");
  await page.keyboard.press("Control+k");
  await page.keyboard.press("Control+,");
  assert.equal(await page.$$eval(".rcmd-overlay, .settings-view", (v) => v.length), 0);
  assert.equal(await page.$$eval(".setup-view", (v) => v.length), 1);
  assert.equal(await page.$eval(".window", (w) => w.classList.contains("setup")), true);
  await waitCalls(page, "launch_target");
  assert.equal((await calls(page, "ask:search")).length, 0);
  assert.equal(await page.locator(".map-view").count(), 0);
  assert.equal((await calls(page, "launch_target")).length, 1);
  await done(p);
});

// Every toast the page shows from its start, however briefly.
const seeToasts = (page) => page.addInitScript(() => {
  globalThis.__toasts = [];
  new MutationObserver((changes) => {
    for (const change of changes) for (const node of change.addedNodes) if (node.classList?.contains("toast")) globalThis.__toasts.push(node.textContent);
  }).observe(document, { childList: true, subtree: true });
});

test("a start on the default settings because config.json was damaged says so once, in the page's words", async () => {
  const damaged = "Quenzo couldn't read its settings file, so it started with the default settings.";
  const cases = [
    { language: "en", kept: "config.json.damaged", text: `${damaged} The damaged file was kept as config.json.damaged.`, shot: "main-settings-damaged" },
    {
      language: "vi",
      kept: "config.json.damaged",
      text: "Quenzo không đọc được tệp cài đặt nên đã khởi động với cài đặt mặc định. Tệp bị hỏng đã được giữ lại với tên config.json.damaged.",
      shot: "main-settings-damaged-vi",
    },
    // Nothing could be kept (a folder in its place): only what happened.
    { language: "en", kept: null, text: damaged },
    // An ordinary start says nothing.
    { language: "en", text: null },
  ];
  for (const c of cases) {
    const target = { view: "setup", query: null, ...(c.text ? { settings_damaged: { kept: c.kept } } : {}) };
    const p = await main({
      answers: { get_config: { ...defaultConfig, roots: [], setup_done: false, language: c.language }, suggested_folders: [], status: { model_ready: false }, launch_target: target },
      prepare: seeToasts,
    });
    const { page } = p;
    await page.waitForSelector(".setup-view .step");
    await waitCalls(page, "launch_target");
    if (c.text) await page.waitForSelector(`.toast:text-is("${c.text}")`);
    else await frames(page);
    assert.deepEqual(await page.evaluate(() => globalThis.__toasts), c.text ? [c.text] : [], c.language);
    if (c.shot) {
      await animationsDone(page);
      await screenshot(page, c.shot);
    }
    await done(p);
  }
});

test("the damaged settings notice stays long enough to be read, then goes", async () => {
  const text = "Quenzo couldn't read its settings file, so it started with the default settings. The damaged file was kept as config.json.damaged.";
  const p = await main({
    answers: { get_config: { ...defaultConfig, roots: [], setup_done: false }, suggested_folders: [], status: { model_ready: false }, launch_target: { view: "setup", query: null, settings_damaged: { kept: "config.json.damaged" } } },
    clock: true,
  });
  const { page } = p;
  await page.waitForSelector(`.toast:text-is("${text}")`);
  // Longer than a short toast lasts (2 s), then gone.
  await page.clock.runFor(10_000);
  assert.equal(await page.locator(".toast:not(.leaving)").count(), 1);
  await page.clock.runFor(3_000);
  assert.equal(await page.locator(".toast").count(), 0);
  await done(p);
});

test("the launch target and navigate: a query wins over a view", async () => {
  let p = await main({ answers: { launch_target: { view: "map", query: "cats" } } });
  await p.page.waitForFunction(() => globalThis.__mock.callsOf("ask:search").some((c) => c.args.request.q === "cats"));
  assert.equal(await p.input.inputValue(), "cats");
  await emit(p.page, "navigate", { view: "people", query: null });
  await p.page.waitForSelector(".people-view .heading h2:text('People')");
  await emit(p.page, "navigate", { view: "tidy", query: "" });
  await p.page.waitForSelector(".search-view .tries");
  assert.equal(await p.input.inputValue(), "");
  await emit(p.page, "navigate", { view: null, query: "lease" });
  await p.page.waitForFunction(() => globalThis.__mock.callsOf("ask:search").at(-1).args.request.q === "lease");
  await done(p);
  p = await main({ answers: { launch_target: { view: "albums", query: null } } });
  await p.page.waitForSelector(".view .heading h2:text('Albums that made themselves')");
  await done(p);
});

// The main window's languages in a real browser over the mock shell: the
// window controls and the language toggle, Vietnamese and other languages,
// and what a language switch keeps across its reload.
import assert from "node:assert/strict";
import { test } from "node:test";
import { calls, defaultConfig, screenshot, waitCalls } from "../harness.mjs";
import { done, main, typed, useBrowser } from "./main-window.mjs";

useBrowser();

test("window controls and the language toggle", async () => {
  const p = await main({ answers: { get_config: { ...defaultConfig, language: "auto" } } });
  const { page } = p;
  await page.click('.window-controls button[title="Minimize"]');
  await page.click('.window-controls button[title="Maximize"]');
  await page.click(".window-controls .close");
  await waitCalls(page, "window:close");
  assert.equal((await calls(page, "window:minimize")).length, 1);
  assert.equal((await calls(page, "window:toggle_maximize")).length, 1);
  assert.equal(await page.locator(".lang").textContent(), "VI");
  await Promise.all([page.waitForEvent("load"), page.click(".lang")]);
  // The page reloaded (the saved value is read in the next test).
  await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
  await done(p);
});

test("the language toggle saves vi even when the stored value was auto", async () => {
  const p = await main({ answers: { get_config: { ...defaultConfig, language: "auto" } } });
  const { page } = p;
  await page.evaluate(() => {
    // Keeps the page from reloading so the call can be read.
    globalThis.__mock.on("set_config", (args) => {
      globalThis.__saved = args.settings;
      return new Promise(() => {});
    });
  });
  await page.click(".lang");
  await page.waitForFunction(() => globalThis.__saved);
  assert.equal(await page.evaluate(() => globalThis.__saved.language), "vi");
  await done(p);
});

test("Vietnamese and other languages", async () => {
  let p = await main({ answers: { get_config: { ...defaultConfig, language: "vi" } } });
  assert.equal(await p.page.evaluate(() => document.documentElement.lang), "vi");
  assert.equal(await p.page.locator('.nav-item[data-view="search"] span').textContent(), "Tìm kiếm");
  assert.equal(await p.page.locator(".lang").textContent(), "EN");
  assert.equal(await p.input.getAttribute("placeholder"), "Mô tả thứ bạn đang tìm");
  await screenshot(p.page, "main-idle-vi");
  await done(p);
  p = await main({ answers: { get_config: { ...defaultConfig, language: "fr" } } });
  assert.equal(await p.page.evaluate(() => document.documentElement.lang), "fr");
  assert.equal(await p.page.locator('.nav-item[data-view="search"] span').textContent(), "Search");
  await done(p);
});

test("a language switch keeps the view, the typed query and the kind pill across the reload", async () => {
  const p = await main();
  const { page } = p;
  // The application's settings across the reload, as config.json keeps them.
  const keepSettings = () => {
    globalThis.__mockHandlers = {
      set_config: (args) => (sessionStorage.setItem("test.config", JSON.stringify(args.settings)), args.settings),
      get_config: () => JSON.parse(sessionStorage.getItem("test.config") ?? "null") ?? globalThis.__mockSetup.answers.get_config,
    };
  };
  await page.addInitScript(keepSettings);
  await page.evaluate(keepSettings);
  await page.evaluate(() => {
    for (const [k, f] of Object.entries(globalThis.__mockHandlers)) globalThis.__mock.on(k, f);
  });
  await typed(page, "lease pets");
  await page.click('.kinds .pill[data-kind="pdf"]');
  await page.waitForFunction(() => globalThis.__mock.callsOf("ask:search").at(-1).args.request.q === "lease pets kind:pdf");
  await Promise.all([page.waitForEvent("load"), page.click(".lang")]);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
  assert.equal(await page.evaluate(() => document.documentElement.lang), "vi");
  assert.equal(await p.input.inputValue(), "lease pets");
  await page.waitForSelector('.kinds .pill[data-kind="pdf"][aria-pressed="true"]');
  await page.waitForFunction(() => globalThis.__mock.callsOf("ask:search").at(-1)?.args.request.q === "lease pets kind:pdf");
  await page.waitForSelector(".grid .card");
  // From another view the reload comes back to it; what was kept is taken
  // once, so a later start begins afresh.
  await page.click('.nav-item[data-view="albums"]');
  await Promise.all([page.waitForEvent("load"), page.click(".lang")]);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
  assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
  assert.equal(await page.getAttribute('.nav-item[aria-current="true"]', "data-view"), "albums");
  assert.equal(await page.evaluate(() => sessionStorage.getItem("quenzo.kept")), null);
  await screenshot(page, "main-language-kept-view");
  await page.reload();
  await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
  assert.equal(await page.getAttribute('.nav-item[aria-current="true"]', "data-view"), "search");
  assert.equal(await p.input.inputValue(), "");
  await done(p);
});

// The main window's themes and accents in a real browser over the mock
// shell, the theme following the config event and the system scheme, and
// screenshots of both themes.
import assert from "node:assert/strict";
import { test } from "node:test";
import { animationsDone, defaultConfig, emit, reply, screenshot } from "../harness.mjs";
import { png } from "../fixtures.mjs";
import { done, main, spread, typed, useBrowser } from "./main-window.mjs";

useBrowser();

test("themes and accents", async () => {
  const accents = [["gold", "rgb(42, 31, 5)"], ["navy", "rgb(255, 255, 255)"], ["violet", "rgb(255, 255, 255)"]];
  for (const theme of ["light", "dark"]) {
    for (const [accent, ink] of accents) {
      const p = await main({ answers: { get_config: { ...defaultConfig, roots: [], theme, accent } }, scheme: theme });
      const { page } = p;
      assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), theme);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.accent), accent);
      assert.equal(await page.$eval(".empty .button.primary", (b) => getComputedStyle(b).color), ink);
      assert.equal(await page.$eval(".desk-stage", (s) => getComputedStyle(s).display), theme === "light" ? "none" : "block");
      assert.equal(await page.$eval("body", (b) => getComputedStyle(b).backgroundColor), theme === "light" ? "rgba(0, 0, 0, 0)" : "rgb(11, 13, 20)");
      await screenshot(page, `main-nofolders-${theme}-${accent}`);
      await done(p);
    }
  }
});

test("the theme follows the config event and the system scheme without a reload; a new language reloads", async () => {
  const p = await main({ answers: { get_config: { ...defaultConfig, theme: "system" } }, scheme: "light" });
  const { page } = p;
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "light");
  await page.evaluate(() => (globalThis.__same = true));
  await emit(page, "config", { ...defaultConfig, theme: "dark", accent: "violet" });
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
  assert.equal(await page.evaluate(() => document.documentElement.dataset.accent), "violet");
  await emit(page, "config", { ...defaultConfig, theme: "system", accent: "gold" });
  await page.emulateMedia({ colorScheme: "dark" });
  await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
  assert.equal(await page.evaluate(() => globalThis.__same), true);
  await Promise.all([page.waitForEvent("load"), emit(page, "config", { ...defaultConfig, language: "vi" })]);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
  assert.equal(await page.evaluate(() => globalThis.__same), undefined);
  await done(p);
});

test("screenshots of the main window in both themes", async () => {
  for (const theme of ["light", "dark"]) {
    const files = new Map([["/thumbs/t.png", { body: png(320, 240) }], [spread[0].path, { body: png(640, 480, [250, 200, 120], [40, 120, 190]) }]]);
    const hits = spread.map((h, i) => (i === 2 ? { ...h, kind: "pdf", path: "/home/ana/Docs/Lease agreement 2024.pdf", excerpt: "Tenants may keep «pets» with written consent.", segment_kind: "page", loc: 3, info: { pages: 12 } } : h));
    const p = await main({ answers: { get_config: { ...defaultConfig, theme }, "ask:search": reply(hits), thumbnail: "/thumbs/t.png" }, files, scheme: theme });
    await emit(p.page, "index", { running: true, phase: "reading", done: 412, total: 1380, current: "/home/ana/Pictures/Holidays/2024 Lisbon/IMG_20240611_184512.jpg" });
    await screenshot(p.page, `main-idle-${theme}`);
    await typed(p.page, "dog on the beach");
    // The preview's picture and every card's thumbnail in, and the cards
    // done coming in.
    await p.page.waitForFunction((n) => document.querySelector(".preview .stage:not(.loading)") &&
      [...document.querySelectorAll(".grid .card .thumb img")].filter((i) => i.classList.contains("ready")).length === n, hits.length);
    await animationsDone(p.page);
    await screenshot(p.page, `main-results-${theme}`);
    await done(p);
  }
});

test("the empty heading follows the accent in both themes", async () => {
  const gold = ["rgb(244, 213, 138)", "rgb(138, 94, 10)", "rgb(230, 187, 85)"];
  const cases = [
    // accent, a colour its gradient holds in dark, in light
    ["gold", "rgb(244, 213, 138)", "rgb(138, 94, 10)"],
    ["navy", "rgb(63, 107, 216)", "rgb(43, 76, 155)"],
    ["violet", "rgb(138, 107, 240)", "rgb(106, 75, 208)"],
  ];
  for (const theme of ["dark", "light"]) {
    for (const [accent, dark, light] of cases) {
      const p = await main({ answers: { get_config: { ...defaultConfig, theme, accent } }, scheme: theme });
      const { page } = p;
      const look = await page.$eval(".grid .empty h2", (h) => {
        const s = getComputedStyle(h);
        return `${s.backgroundImage} ${s.filter}`;
      });
      const where = `${theme} ${accent}: ${look}`;
      assert.ok(look.includes(theme === "dark" ? dark : light), where);
      if (accent !== "gold") for (const g of gold) assert.ok(!look.includes(g), where);
      if (accent !== "gold") await screenshot(page, `main-empty-heading-${theme}-${accent}`);
      await done(p);
    }
  }
});

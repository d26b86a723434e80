// Moving between the main window's views in a real browser over the mock
// shell: the sidebar, the keys, the palette, the sketch and the thread, and
// the sidebar's labels drawn whole.
import assert from "node:assert/strict";
import { test } from "node:test";
import { defaultConfig, screenshot } from "../harness.mjs";
import { done, main, typed, useBrowser } from "./main-window.mjs";

useBrowser();

test("every view is reachable from the sidebar and the keys", async () => {
  const p = await main();
  const { page } = p;
  const built = [["map", "Everything, by meaning"], ["ask", "Ask your files"], ["albums", "Albums that made themselves"], ["people", "People"], ["tidy", "A tidier library"], ["duplicates", "The same thing, more than once"]];
  for (const [view, heading] of built) {
    await page.click(`.nav-item[data-view="${view}"]`);
    assert.equal(await page.locator(".content .view .heading h2").textContent(), heading);
    assert.deepEqual(await page.$$eval('.nav-item[aria-current="true"]', (e) => e.map((x) => x.dataset.view)), [view]);
  }
  await page.click('.nav-item[data-view="settings"]');
  await page.waitForSelector(".content .settings-view h2:text-is('Settings')");
  await page.keyboard.press("Control+k");
  await page.waitForSelector(".rcmd-overlay");
  await page.keyboard.press("Escape");
  await page.click('.nav-item[data-view="map"]');
  await page.keyboard.press("Control+,");
  await page.waitForSelector(".content .settings-view");
  await page.click(".titlebar .draw");
  await page.waitForSelector(".veil .sketch");
  await page.click(".sketch .close");
  // Focusing the search box from another view brings the search view.
  await page.keyboard.press("Control+f");
  await page.waitForSelector(".search-view");
  assert.deepEqual(await page.$$eval('.nav-item[aria-current="true"]', (e) => e.map((x) => x.dataset.view)), ["search"]);
  // The thread view shows for the preview's Thread button.
  await typed(page, "dog");
  await page.click(".preview .actions button:has-text('Thread')");
  await page.waitForSelector(".view .heading h2:text('The thread from')");
  await done(p);
});

// The nav labels whose drawn letters reach out of the box that clips them:
// the hand-written face's last letters lean past their advance.
const clippedLabels = (page) => page.$$eval(".sidebar .nav-item > span", (spans) => {
  const g = document.createElement("canvas").getContext("2d");
  return spans.flatMap((span) => {
    const style = getComputedStyle(span);
    g.font = style.font;
    const ink = g.measureText(span.textContent);
    const box = span.getBoundingClientRect();
    const start = box.left + parseFloat(style.paddingLeft);
    // A cut one shows its ellipsis; that is another matter.
    if (span.scrollWidth > span.clientWidth) return [];
    return start - ink.actualBoundingBoxLeft < box.left - 0.5 || start + ink.actualBoundingBoxRight > box.right + 0.5 ? [span.textContent] : [];
  });
});

test("no sidebar label loses the edge of its letters, in either language or weight", async () => {
  for (const language of ["en", "vi"]) {
    const p = await main({ answers: { get_config: { ...defaultConfig, language } } });
    const { page } = p;
    assert.deepEqual(await clippedLabels(page), [], language);
    // The current item's label is bolder, so wider.
    await page.click('.nav-item[data-view="duplicates"]');
    await page.waitForSelector('.nav-item[data-view="duplicates"][aria-current="true"]');
    assert.deepEqual(await clippedLabels(page), [], `${language}, duplicates shown`);
    await screenshot(page, `main-sidebar-duplicates-${language}`);
    await done(p);
  }
});

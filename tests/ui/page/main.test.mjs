// The main window in a real browser over the mock shell.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { animationsDone, answer, calls, defaultConfig, emit, frames, hit, launch, limit, openPage, reply, screenshot, texts, violations, waitCalls } from "../harness.mjs";
import { png, realSizes } from "../fixtures.mjs";

let browser;
before(async () => (browser = await launch()));
after(() => browser?.close());

const month = (y, m) => new Date(y, m - 1, 10, 12).getTime() / 1000;
const spread = [
  hit(1, { modified: month(2024, 1) }), hit(2, { modified: month(2024, 1) }), hit(3, { modified: month(2024, 3) }),
  hit(4, { modified: month(2024, 4) }), hit(5, { modified: month(2024, 4) }), hit(6, { modified: month(2024, 4) }),
  hit(7, { strong: false, modified: month(2020, 1) }),
];

async function main(options = {}) {
  const opened = await openPage(browser, { ...options, window: "main", answers: { "ask:search": reply(spread), ...(options.answers ?? {}) } });
  opened.input = opened.page.locator(".titlebar input.query");
  return opened;
}

async function typed(page, text) {
  const before = (await calls(page, "ask:search")).length;
  await page.locator(".titlebar input.query").fill(text);
  await waitCalls(page, "ask:search", before + 1);
  await page.waitForSelector(".grid .card");
}

async function done({ page, context, errors }) {
  assert.deepEqual(await violations(page), []);
  assert.deepEqual(errors, []);
  await context.close();
}

const lastSearch = async (page) => (await calls(page, "ask:search")).at(-1).args.request;

test("kind pills reach the worker as a query filter and survive the view", async () => {
  const p = await main();
  const { page } = p;
  await typed(page, "dog");
  assert.deepEqual(await lastSearch(page), { op: "search", q: "dog", typing: true, limit: 120 });
  const cases = [["image", "dog kind:photo"], ["pdf", "dog kind:pdf"], ["video", "dog kind:video"], ["all", "dog"]];
  for (const [kind, q] of cases) {
    const before = (await calls(page, "ask:search")).length;
    await page.click(`.kinds .pill[data-kind="${kind}"]`);
    await waitCalls(page, "ask:search", before + 1);
    assert.deepEqual(await lastSearch(page), { op: "search", q, typing: false, limit: 120 });
    assert.deepEqual(await page.$$eval('.kinds .pill[aria-pressed="true"]', (e) => e.map((x) => x.dataset.kind)), [kind]);
  }
  await page.click('.kinds .pill[data-kind="audio"]');
  await page.click('.nav-item[data-view="map"]');
  await page.click('.nav-item[data-view="search"]');
  await page.waitForSelector('.kinds .pill[data-kind="audio"][aria-pressed="true"]');
  // The input's text survives and runs again with the kept kind.
  await page.waitForFunction(() => globalThis.__mock.callsOf("ask:search").at(-1).args.request.q === "dog kind:audio");
  await done(p);
});

test("the pressed kind pill gets no second pill among the reply's filters", async () => {
  const filters = { kind: ["image", "pdf"], folders: [], extensions: [], after: null, before: null, negative: [], phrases: [] };
  const p = await main({ answers: { "ask:search": reply(spread, { filters }) } });
  const { page } = p;
  await typed(page, "dog kind:pdf");
  assert.deepEqual(await texts(page, ".search-view .filters .pill"), ["Photos", "PDFs"]);
  await page.click('.kinds .pill[data-kind="image"]');
  await page.waitForFunction(() => document.querySelectorAll(".search-view .filters .pill").length === 1);
  assert.deepEqual(await texts(page, ".search-view .filters .pill"), ["PDFs"]);
  await done(p);
});

test("the meta line, the save button and saving a search", async () => {
  const p = await main({ answers: { "ask:collection_add": null } });
  const { page } = p;
  assert.equal(await page.isHidden(".toolbar .save"), true);
  await typed(page, "  beach  ");
  assert.equal(await page.locator(".toolbar .meta").textContent(), "7 results · 12 ms");
  assert.equal(await page.isVisible(".toolbar .save"), true);
  await page.click(".toolbar .save");
  const [call] = await waitCalls(page, "ask:collection_add");
  assert.deepEqual(call.args.request, { op: "collection_add", name: "beach", q: "beach" });
  await done(p);
});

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

test("the index card counts one file in the singular", async () => {
  for (const [files, line] of [[1, "1 file"], [0, "0 files"], [2, "2 files"]]) {
    const p = await main({ answers: { status: { counts: { files }, index_state: { running: false } } } });
    await p.page.waitForFunction((t) => document.querySelector(".index-card .text").textContent === t, line);
    await done(p);
  }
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

const noModel = "the model isn't downloaded yet: no /home/ana/.local/share/quenzo/models/embeddinggemma-2-Q8_0.gguf";
const noEncoders = "the image and audio encoders aren't downloaded yet: no /home/ana/.local/share/quenzo/models/mmproj-embeddinggemma-2-f16.gguf";
const missing = { status: { counts: { files: 0 }, model_ready: false, index_state: { running: false, waiting_for: "model" } } };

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

test("searching by a dropped picture shows where such files belong, and the face toggle", async () => {
  const hits = [hit(1, { path: "/home/ana/Pictures/Dogs/a.jpg" }), hit(2, { path: "/home/ana/Pictures/Cats/b.jpg" }), hit(3, { path: "/home/ana/Pictures/Dogs/c.jpg" }), hit(4, { path: "/home/ana/Pictures/Dogs/d.jpg" })];
  const p = await main({ answers: { get_config: { ...defaultConfig, faces: true }, "ask:example": reply(hits), "ask:face_example": { error: "no face in the picture" } } });
  const { page } = p;
  await page.evaluate(() => globalThis.__mock.drop("drop", ["/home/ana/Desktop/rex.png"]));
  const [example] = await waitCalls(page, "ask:example");
  assert.deepEqual(example.args.request, { op: "example", path: "/home/ana/Desktop/rex.png", q: "", limit: 120 });
  await page.waitForSelector(".insight .belongs b");
  assert.deepEqual(await texts(page, ".insight .belongs b"), ["Dogs"]);
  assert.equal(await page.locator(".insight .belongs b").evaluate((b) => b.parentElement.title), "… › Pictures › Dogs");
  assert.equal(await page.locator(".insight .belongs b >> xpath=.. >> .pill").textContent(), "3 files");
  await page.click(".insight .belongs:has(b)");
  assert.deepEqual((await waitCalls(page, "reveal"))[0].args, { path: "/home/ana/Pictures/Dogs/a.jpg" });
  // The face search fails, shows why, and falls back to the whole picture.
  await page.click(".insight .belongs:has-text('Find this face')");
  const [face] = await waitCalls(page, "ask:face_example");
  assert.deepEqual(face.args.request, { op: "face_example", path: "/home/ana/Desktop/rex.png", limit: 120 });
  await page.waitForSelector(".toast:text('no face in the picture')");
  await waitCalls(page, "ask:example", 2);
  await done(p);
});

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

// Where the search view's parts are, for a collection of real size: what
// runs past the view or under the preview, and whether cards keep their size.
const searchLayout = (page) => page.evaluate(() => {
  const box = (e) => e.getBoundingClientRect();
  const view = document.querySelector(".search-view");
  const grid = view.querySelector(".grid");
  const left = box(document.querySelector(".sidebar")).right;
  const preview = document.querySelector(".content.with-preview > .preview");
  const right = preview ? box(preview).left : box(view).right;
  const past = (e) => box(e).left < left - 0.5 || box(e).right > right + 0.5;
  const cards = [...grid.querySelectorAll(".card")];
  const before = grid.scrollTop;
  grid.scrollTop = 400;
  const scrolled = grid.scrollTop > before;
  grid.scrollTop = before;
  return {
    overflow: view.scrollWidth - view.clientWidth,
    outside: [".toolbar .meta", ".toolbar .save", ".kinds .pill", ".timeline", ".grid"].flatMap((s) => [...view.querySelectorAll(s)]).concat(cards)
      .filter((e) => e.offsetParent && past(e)).map((e) => e.className || e.tagName),
    // A card's designed height: its padding, a 4:3 picture, the gap and the text.
    short: cards.filter((c) => {
      const thumb = c.querySelector(".thumb");
      const text = c.querySelector(".text");
      return box(thumb).height < 1 || box(thumb).height < box(thumb).width * 0.75 - 1 || box(c).height < box(thumb).height + box(text).height + 23;
    }).length,
    scrolled,
    gridInView: box(grid).bottom <= box(view).bottom + 0.5,
    bars: view.querySelectorAll(".timeline .bar").length,
    timelineFits: view.querySelector(".timeline") ? box(view.querySelector(".timeline")).right <= right + 0.5 : null,
    labelsApart: [...view.querySelectorAll(".timeline .bar span")].filter((s) => s.getClientRects().length > 0).map(box).every((b, i, all) => i === 0 || all[i - 1].right <= b.left),
    timelineScroll: view.querySelector(".timeline") ? view.querySelector(".timeline").scrollWidth - view.querySelector(".timeline").clientWidth : null,
    pillLines: new Set([...view.querySelectorAll(".kinds .pill")].map((e) => Math.round(box(e).top))).size,
  };
});

test("a collection of real size: nothing runs under the preview, cards keep their size, the grid scrolls", async () => {
  const many = realSizes(hit, 84);
  // A word with 53 hits, and a search by a picture (as the sketch sends) with 28.
  const states = [
    { name: "word", hits: 53, start: (p) => typed(p.page, "sunset") },
    { name: "picture", hits: 28, start: async (p) => {
      await p.page.evaluate(() => globalThis.__mock.drop("drop", ["/home/ana/Desktop/sketch.png"]));
      await p.page.waitForSelector(".grid .card");
    } },
  ];
  const files = new Map([["/thumbs/t.png", { body: png(320, 240) }], ...many.map((h) => [h.path, { body: png(64, 48) }])]);
  for (const theme of ["light", "dark"]) {
    for (const language of ["en", "vi"]) {
      for (const state of states) {
        const hits = many.slice(0, state.hits);
        const p = await main({ answers: { get_config: { ...defaultConfig, theme, language }, "ask:search": reply(hits), "ask:example": reply(hits), thumbnail: "/thumbs/t.png" }, files, scheme: theme });
        const { page } = p;
        await state.start(p);
        await page.waitForSelector(".content.with-preview .preview .title h3");
        await animationsDone(page);
        const where = `${state.name}, ${theme}, ${language}`;
        const shown = await searchLayout(page);
        assert.equal(shown.bars, 24, where);
        assert.deepEqual({ ...shown, bars: undefined }, { overflow: 0, outside: [], short: 0, scrolled: true, gridInView: true, timelineFits: true, labelsApart: true, timelineScroll: 0, pillLines: 1, bars: undefined }, where);
        await screenshot(page, `main-many-${state.name}-${theme}-${language}`);
        await done(p);
      }
    }
  }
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
  await page.context().addInitScript(keepSettings);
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
    const p = await openPage(browser, { window, viewport: size, still: false, answers: { "ask:search": reply(many) } });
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

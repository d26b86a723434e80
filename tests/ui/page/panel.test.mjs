// The search panel in a real browser over the mock shell.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { animationsDone, answer, calls, emit, hit, launch, limit, openPage, reply, screenshot, texts, violations, waitCalls, pauseClock } from "../harness.mjs";
import { png, realSizes } from "../fixtures.mjs";

let browser;
before(async () => (browser = await launch()));
after(() => browser?.close());

const five = [hit(1), hit(2), hit(3), hit(4, { kind: "pdf", path: "/home/ana/Docs/lease.pdf", segment_kind: "page", loc: 4, info: { pages: 9 }, excerpt: "no «pets» allowed" }), hit(5, { kind: "audio", path: "/home/ana/Talks/sleep.wav", segment_kind: "sound", loc: 75, info: { duration: 300 } })];

async function panel(options = {}) {
  const opened = await openPage(browser, { ...options, window: "panel", answers: { "ask:search": reply(five), ...(options.answers ?? {}) } });
  opened.input = opened.page.locator(".panel input.query");
  return opened;
}

const selectedId = (page) => page.$eval('.results [aria-selected="true"]', (e) => e.id).catch(() => null);

async function typed(page, text) {
  const before = (await calls(page, "ask:search")).length;
  await page.locator(".panel input.query").fill(text);
  await waitCalls(page, "ask:search", before + 1);
  await page.waitForSelector(".results .row");
}

async function done({ page, context, errors }) {
  assert.deepEqual(await violations(page), []);
  assert.deepEqual(errors, []);
  await context.close();
}

test("typing waits 70 ms, sends typing searches, and drops late replies", async () => {
  const p = await panel({ clock: true, hold: ["ask:search"] });
  const { page } = p;
  // Time stands still from here; only runFor moves it.
  await pauseClock(page);
  await p.input.press("d");
  await page.clock.runFor(69);
  assert.equal((await calls(page, "ask:search")).length, 0);
  await page.clock.runFor(1);
  await p.input.press("o");
  await page.clock.runFor(70);
  const sent = await calls(page, "ask:search");
  assert.deepEqual(sent.map((c) => c.args.request), [
    { op: "search", q: "d", typing: true, limit: 24 },
    { op: "search", q: "do", typing: true, limit: 24 },
  ]);
  assert.equal(await page.$eval(".searchbox", (e) => e.classList.contains("busy")), true);
  // The newer reply first, then the older one, which must change nothing.
  await page.evaluate((hits) => globalThis.__mock.release(1, { hits, ms: 3, filters: {} }), [hit(7), hit(8)]);
  await page.waitForSelector("#hit-7");
  await page.evaluate((hits) => globalThis.__mock.release(0, { hits, ms: 3, filters: {} }), [hit(1)]);
  await page.clock.runFor(1);
  assert.deepEqual(await page.$$eval(".results .row", (rows) => rows.map((r) => r.id)), ["hit-7", "hit-8"]);
  assert.equal(await page.$eval(".searchbox", (e) => e.classList.contains("busy")), false);
  await done(p);
});

test("an empty query shows the idle screen and sends nothing", async () => {
  const p = await panel();
  assert.equal(await p.page.locator(".empty h2").textContent(), "Describe it. Find it.");
  assert.deepEqual(await texts(p.page, ".tries .pill"), ["a dog on the beach", "the clause about pets in the lease", "payment declined error", "where they talk about sleep", "kind:video after:30d"]);
  await p.page.click(".tries .pill >> nth=2");
  const sent = await waitCalls(p.page, "ask:search");
  assert.deepEqual(sent[0].args.request, { op: "search", q: "payment declined error", typing: false, limit: 24 });
  await p.input.fill("");
  await p.page.waitForSelector(".tries");
  assert.equal((await calls(p.page, "ask:search")).length, 1);
  await done(p);
});

test("with no folders the idle screen offers to choose them", async () => {
  const p = await panel({ answers: { get_config: { roots: [], theme: "light", accent: "gold", language: "en", setup_done: true } } });
  assert.equal(await p.page.locator(".empty h2").textContent(), "No folders are chosen yet");
  await p.page.click(".empty .button.primary");
  const [call] = await waitCalls(p.page, "open_main");
  assert.deepEqual(call.args, { view: "settings", query: null });
  await done(p);
});

test("the keys of the result list", async () => {
  const p = await panel();
  const { page, input } = p;
  await typed(page, "dog");
  assert.equal(await selectedId(page), "hit-1");
  const steps = [["ArrowDown", "hit-2"], ["ArrowUp", "hit-1"], ["PageDown", "hit-5"], ["ArrowDown", "hit-5"], ["PageUp", "hit-1"], ["ArrowUp", "hit-1"], ["ArrowDown", "hit-2"]];
  for (const [key, id] of steps) {
    await input.press(key);
    assert.equal(await selectedId(page), id, key);
  }
  // ArrowRight in a one-column list moves the caret, not the selection.
  await input.press("ArrowRight");
  assert.equal(await selectedId(page), "hit-2");

  await input.press("Enter");
  assert.deepEqual((await waitCalls(page, "open_result"))[0].args, { path: five[1].path, page: null, second: null });
  await input.press("PageDown");
  await input.press("ArrowUp");
  await input.press("Enter");
  assert.deepEqual((await waitCalls(page, "open_result", 2))[1].args, { path: "/home/ana/Docs/lease.pdf", page: 4, second: null });
  await input.press("ArrowDown");
  await input.press("Control+Enter");
  assert.deepEqual((await waitCalls(page, "reveal"))[0].args, { path: "/home/ana/Talks/sleep.wav" });

  // Ctrl+C copies the file, unless text is selected in the input.
  await input.press("Control+c");
  assert.deepEqual((await waitCalls(page, "copy_files"))[0].args, { paths: ["/home/ana/Talks/sleep.wav"] });
  await page.waitForSelector(".toast:text('Copied')");
  await input.press("Control+a");
  await page.waitForFunction(() => {
    const box = document.querySelector(".panel input.query");
    return box.selectionStart === 0 && box.selectionEnd === box.value.length;
  });
  // The copy would be sent as the key is handled; the window is for a late one.
  await input.press("Control+c");
  await page.waitForTimeout(limit(50));
  assert.equal((await calls(page, "copy_files")).length, 1);

  // Space opens the lightbox once the selection was moved; Space closes it.
  await input.press("End");
  await input.press("Space");
  await page.waitForSelector(".lightbox audio");
  await page.keyboard.press("Space");
  assert.equal(await page.$(".lightbox"), null);
  assert.equal(await input.inputValue(), "dog");
  await done(p);
});

test("Space types a space until the selection is moved", async () => {
  const p = await panel();
  await typed(p.page, "dog");
  await p.input.press("End");
  await p.input.press("Space");
  assert.equal(await p.input.inputValue(), "dog ");
  assert.equal(await p.page.$(".lightbox"), null);
  await done(p);
});

test("Tab searches by likeness; Backspace and Escape clear step by step", async () => {
  const p = await panel({ answers: { "ask:similar": reply([hit(9), hit(10)]) } });
  const { page, input } = p;
  await typed(page, "dog");
  await input.press("ArrowDown");
  await input.press("Tab");
  const [similar] = await waitCalls(page, "ask:similar");
  assert.deepEqual(similar.args.request, { op: "similar", file: 2, q: "", limit: 24 });
  assert.equal(await input.inputValue(), "");
  assert.equal(await page.locator(".example-chip .label").textContent(), "photo-2.jpg");
  await page.waitForSelector("#hit-9");
  // Backspace in the empty input removes the chip and searches again: idle.
  await input.press("Backspace");
  assert.equal(await page.$(".example-chip"), null);
  await page.waitForSelector(".tries");
  // With no chip Backspace does nothing special.
  await input.press("Backspace");
  await page.waitForSelector(".tries");

  // Escape: first the chip, then the text, then the panel hides.
  await typed(page, "cat");
  await input.press("Tab");
  await waitCalls(page, "ask:similar", 2);
  await input.fill("cat");
  await page.evaluate(() => document.querySelector(".panel input.query").dispatchEvent(new Event("input")));
  await input.press("Escape");
  assert.equal(await page.$(".example-chip"), null);
  assert.equal(await input.inputValue(), "cat");
  await input.press("Escape");
  assert.equal(await input.inputValue(), "");
  await page.waitForSelector(".tries");
  assert.equal((await calls(page, "hide_panel")).length, 0);
  await input.press("Escape");
  await waitCalls(page, "hide_panel");
  await done(p);
});

test("page keys: Ctrl+O opens the window on the query, typing elsewhere goes to the input", async () => {
  const p = await panel();
  const { page, input } = p;
  await typed(page, "lease");
  await input.press("Control+o");
  assert.deepEqual((await waitCalls(page, "open_main"))[0].args, { view: "search", query: "lease" });
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press("x");
  assert.equal(await input.inputValue(), "leasex");
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press("Escape");
  await waitCalls(page, "hide_panel");
  await done(p);
});

test("filter pills come from the reply's filters, kinds under the worker's key", async () => {
  const after = new Date(2024, 0, 5).getTime() / 1000;
  const filters = { kind: ["image", "pdf"], folders: ["Trips"], extensions: ["pdf"], after, before: null, negative: ["cats"], phrases: ["red car"] };
  const p = await panel({ answers: { "ask:search": reply([hit(1)], { filters }) } });
  await typed(p.page, "x");
  const pills = await texts(p.page, ".filters .pill");
  assert.equal(pills.length, 7);
  assert.deepEqual(pills.slice(0, 4), ["Photos", "PDFs", "in Trips", ".pdf"]);
  assert.match(pills[4], /^after .*2024/);
  assert.deepEqual(pills.slice(5), ["not cats", "“red car”"]);
  await done(p);
});

test("weaker matches: a label before the first weak hit only when both kinds are there", async () => {
  const cases = [
    [[hit(1), hit(2), hit(3, { strong: false })], 1, 2],
    [[hit(1, { strong: false }), hit(2, { strong: false })], 0, -1],
    [[hit(1), hit(2)], 0, -1],
  ];
  for (const [hits, labels, at] of cases) {
    const p = await panel({ answers: { "ask:search": reply(hits) } });
    await typed(p.page, "x");
    assert.equal((await p.page.$$(".section-label")).length, labels);
    const order = await p.page.$$eval(".results > :not(.lens)", (els) => els.map((e) => (e.classList.contains("section-label") ? "label" : e.id)));
    assert.equal(order.indexOf("label"), at);
    assert.equal(await p.page.$$eval(".results .row.weak", (r) => r.length), hits.filter((h) => !h.strong).length);
    await done(p);
  }
});

test("the selection follows its file through a new reply after arrow moves, not after typing", async () => {
  const p = await panel();
  const { page, input } = p;
  await typed(page, "dog");
  await input.press("ArrowDown");
  await input.press("ArrowDown");
  assert.equal(await selectedId(page), "hit-3");
  await answer(page, "ask:search", (r) => ({ hits: values.map((h) => ({ ...h })), ms: 2, filters: {} }), [hit(8), hit(1), hit(2), hit(3)]);
  await emit(page, "index-finished");
  await page.waitForSelector("#hit-8");
  assert.equal(await selectedId(page), "hit-3");
  await typed(page, "dogs");
  assert.equal(await selectedId(page), "hit-8");
  await done(p);
});

test("dropped files: the first picture or recording is searched by, others give a notice", async () => {
  const p = await panel({ answers: { "ask:example": reply([hit(4)]) } });
  const { page } = p;
  await page.evaluate(() => globalThis.__mock.drop("enter"));
  assert.equal(await page.evaluate(() => document.body.classList.contains("dropping")), true);
  await page.evaluate(() => globalThis.__mock.drop("drop", ["/home/ana/notes.txt", "/home/ana/Beach.JPG", "/home/ana/b.png"]));
  assert.equal(await page.evaluate(() => document.body.classList.contains("dropping")), false);
  const [call] = await waitCalls(page, "ask:example");
  assert.deepEqual(call.args.request, { op: "example", path: "/home/ana/Beach.JPG", q: "", limit: 24 });
  assert.equal(await page.locator(".example-chip .label").textContent(), "Beach.JPG");
  await page.evaluate(() => globalThis.__mock.drop("drop", ["/home/ana/notes.txt"]));
  await page.waitForSelector(".toast:text('Drop or paste a picture to search by it')");
  assert.equal((await calls(page, "ask:example")).length, 1);
  await done(p);
});

test("a pasted picture is saved and searched by; other pastes type", async () => {
  const p = await panel({ answers: { save_example: "/home/ana/.cache/quenzo/example.png", "ask:example": reply([hit(3)]) } });
  const { page, input } = p;
  await input.fill("red");
  const bytes = [...png(4, 3)];
  for (const [type, extension] of [["image/png", "png"], ["image/jpeg", "jpg"]]) {
    await page.evaluate(([b, t]) => {
      const data = new DataTransfer();
      data.items.add(new File([new Uint8Array(b)], "pasted", { type: t }));
      document.querySelector(".panel input.query").dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, [bytes, type]);
    const saved = await waitCalls(page, "save_example", extension === "png" ? 1 : 2);
    assert.equal(saved.at(-1).args.extension, extension);
    assert.deepEqual(saved.at(-1).args.bytes, bytes);
  }
  const examples = await waitCalls(page, "ask:example");
  assert.deepEqual(examples[0].args.request, { op: "example", path: "/home/ana/.cache/quenzo/example.png", q: "red", limit: 24 });
  const prevented = await page.evaluate(() => {
    const data = new DataTransfer();
    data.setData("text/plain", "words");
    const e = new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true });
    document.querySelector(".panel input.query").dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(prevented, false);
  await done(p);
});

test("a failed search shows its error and keeps the results", async () => {
  const p = await panel();
  const { page } = p;
  await typed(page, "dog");
  await answer(page, "ask:search", () => {
    throw "the helper stopped unexpectedly";
  });
  await page.locator(".panel input.query").fill("dogs");
  await page.waitForSelector(".toast:text('the helper stopped unexpectedly')");
  assert.equal((await page.$$(".results .row")).length, 5);
  await done(p);
});

// A word typed key by key, each key's search sent and answered before the next.
async function typeEach(page, input, word) {
  for (const key of word) {
    const before = (await calls(page, "ask:search")).length;
    await input.press(key);
    await waitCalls(page, "ask:search", before + 1);
    await page.waitForFunction(() => !document.querySelector(".panel .searchbox.busy"));
  }
}

test("a search while the model is missing shows one notice in the list, no toasts, and its button downloads the model", async () => {
  const errors = [
    "the model isn't downloaded yet: no /home/ana/.local/share/quenzo/models/embeddinggemma-2-Q8_0.gguf",
    "the image and audio encoders aren't downloaded yet: no /home/ana/.local/share/quenzo/models/mmproj-embeddinggemma-2-f16.gguf",
  ];
  for (const [n, error] of errors.entries()) {
    // The first page learns it only from the error, the second also from the index state.
    const status = n === 0 ? { counts: { files: 0 } } : { counts: { files: 0 }, model_ready: false, index_state: { running: false, waiting_for: "model" } };
    const p = await panel({ answers: { status } });
    const { page } = p;
    await answer(page, "ask:search", () => Promise.reject(values), error);
    await page.evaluate(() => {
      globalThis.__toasts = [];
      new MutationObserver((changes) => {
        for (const change of changes) for (const node of change.addedNodes) if (node.classList?.contains("toast")) globalThis.__toasts.push(node.textContent);
      }).observe(document.body, { childList: true });
    });
    await typeEach(page, p.input, "dog");
    assert.equal(await page.locator(".results .model-notice").count(), 1);
    assert.equal(await page.locator(".model-notice").count(), 1);
    assert.deepEqual(await page.evaluate(() => globalThis.__toasts), []);
    const [results, notice] = await Promise.all([".results", ".model-notice"].map((s) => page.$eval(s, (e) => e.getBoundingClientRect().toJSON())));
    assert.ok(notice.top >= results.top && notice.bottom <= results.bottom + 1, JSON.stringify({ results, notice }));
    await page.click(".model-notice .model-action");
    await waitCalls(page, "model_download");
    await emit(page, "model", { event: "progress", file: "embeddinggemma-2-Q8_0.gguf", done: 100 * 1024 * 1024, total: 800 * 1024 * 1024 });
    await page.waitForFunction(() => document.querySelector(".model-notice .model-line")?.textContent === "Downloading · 100 MB of 800 MB");
    await emit(page, "model", { error: "can't download embeddinggemma-2-Q8_0.gguf: Couldn't connect to server", event: "error" });
    await page.waitForFunction(() => document.querySelector(".model-notice .model-action")?.textContent === "Try again");
    assert.equal(await page.textContent(".model-notice .model-detail"), "can't download embeddinggemma-2-Q8_0.gguf: Couldn't connect to server");
    await page.click(".model-notice .model-action");
    await waitCalls(page, "model_download", 2);
    await emit(page, "model", { event: "finished", total: 865 * 1024 * 1024 });
    await page.waitForFunction(() => document.querySelector(".model-notice h2")?.textContent === "The model is ready");
    assert.deepEqual(await page.evaluate(() => globalThis.__toasts), []);
    await done(p);
  }
});

test("the status line follows the index", async () => {
  const p = await panel();
  const { page } = p;
  assert.equal(await page.locator(".status .text").textContent(), "1,234 files");
  const cases = [
    [{ running: true, phase: "reading", done: 5, total: 1200 }, "Reading 5 of 1,200", "status working"],
    [{ running: true, phase: "deepening", done: 30, total: 20 }, "Finishing long files · 20 of 20", "status working"],
    [{ running: true, phase: "deepening", done: 38, total: 39, step: { kind: "pdf", done: 1200, total: 4000 } }, "Finishing long files · 38 of 39 · page 1,200 of 4,000", "status working"],
    [{ running: true, phase: "reading", done: 2, total: 9, step: { kind: "doc", done: 12, total: 40 } }, "Reading 2 of 9 · passage 12 of 40", "status working"],
    [{ running: true, phase: "deepening", done: 0, total: 1, step: { kind: "video", done: 150, total: 600 } }, "Finishing long files · 0 of 1 · minute 3 of 10", "status working"],
    [{ running: true, phase: "deepening", done: 0, total: 1, step: { kind: "audio", done: 0, total: 0 } }, "Finishing long files · 0 of 1", "status working"],
    [{ running: true, phase: "crawling" }, "Looking through your folders", "status working"],
    [{ running: true, phase: "reading", waiting_for: "model" }, "The model isn't downloaded", "status waiting"],
    [{ running: true, paused: true }, "Paused", "status waiting"],
    [{ running: false, waiting_for: "battery" }, "Waiting for power", "status waiting"],
    [{ running: false }, "1,234 files", "status"],
  ];
  for (const [state, text, className] of cases) {
    await emit(page, "index", state);
    assert.equal(await page.locator(".status .text").textContent(), text);
    assert.equal(await page.$eval(".footer .status", (e) => e.className), className);
  }
  await done(p);
});

test("a window without the focus rests its endless decorations where they are, and they go on with the focus", async () => {
  const p = await panel({ still: false, answers: { get_config: { roots: [{ path: "/home/ana" }], theme: "dark", accent: "gold", language: "en", setup_done: true } } });
  const { page } = p;
  const states = () => page.evaluate(() => Object.fromEntries(document.getAnimations()
    .filter((a) => ["aurora", "rim", "bob", "sweep"].includes(a.animationName))
    .map((a) => [a.animationName, a.playState])));
  const running = { aurora: "running", rim: "running", bob: "running", sweep: "running" };
  // The idle screen's own loops start with its first style pass.
  await page.waitForFunction(() => document.getAnimations().filter((a) => a.animationName === "bob" || a.animationName === "sweep").length === 2);
  // Someone at the window: a page left alone for 8 s rests as well.
  await page.mouse.move(100, 100);
  await page.mouse.move(110, 110);
  assert.deepEqual(await states(), running);
  // The window manager's word stands in through hasFocus and the events.
  const focus = (has) => page.evaluate((has) => {
    document.hasFocus = () => has;
    dispatchEvent(new Event(has ? "focus" : "blur"));
  }, has);
  await focus(false);
  assert.deepEqual(await states(), { aurora: "paused", rim: "paused", bob: "paused", sweep: "paused" });
  // The search box's input still works while the window rests.
  await typed(page, "dog");
  await focus(true);
  // New results hold them for their entrance.
  await page.waitForFunction(() => !document.documentElement.hasAttribute("data-settle"));
  // The idle screen went with the search; the window's own loops go on.
  assert.deepEqual(await states(), { aurora: "running", rim: "running" });
  await done(p);
});

test("screenshots of the panel in both themes", async () => {
  for (const theme of ["light", "dark"]) {
    const config = { roots: [{ path: "/home/ana" }], theme, accent: "gold", language: "en", setup_done: true };
    const files = new Map([[five[0].path, { body: png(320, 240) }], ["/thumbs/4.png", { body: png(120, 160, [250, 250, 250], [200, 200, 210]) }]]);
    const p = await panel({ answers: { get_config: config, thumbnail: "/thumbs/4.png" }, files, scheme: theme });
    await screenshot(p.page, `panel-idle-${theme}`);
    await typed(p.page, "dog on the beach");
    await p.page.waitForSelector(".preview .stage img");
    await screenshot(p.page, `panel-results-${theme}`);
    await done(p);
  }
});

test("screenshots of the panel's model notice in both themes", async () => {
  for (const theme of ["light", "dark"]) {
    const config = { roots: [{ path: "/home/ana" }], theme, accent: "gold", language: "en", setup_done: true };
    const p = await panel({ answers: { get_config: config, status: { counts: { files: 0 }, model_ready: false } }, scheme: theme });
    await answer(p.page, "ask:search", () => Promise.reject("the model isn't downloaded yet: no /models/embeddinggemma-2-Q8_0.gguf"));
    await p.input.fill("dog");
    await p.page.waitForSelector(".model-notice .model-action");
    await animationsDone(p.page);
    await screenshot(p.page, `panel-notice-missing-${theme}`);
    await emit(p.page, "model", { event: "progress", file: "embeddinggemma-2-Q8_0.gguf", done: 300 * 1024 * 1024, total: 865 * 1024 * 1024 });
    await p.page.waitForSelector(".model-notice .meter");
    await animationsDone(p.page);
    await screenshot(p.page, `panel-notice-downloading-${theme}`);
    await done(p);
  }
});

// Where the panel's footer is against the panel and the last row in sight.
const footerLayout = (page) => page.evaluate(() => {
  const box = (e) => e.getBoundingClientRect();
  const panel = box(document.querySelector(".panel"));
  const footer = box(document.querySelector(".panel .footer"));
  const results = box(document.querySelector(".panel .results"));
  const rows = [...document.querySelectorAll(".panel .results .row")].map(box).filter((r) => r.top < results.bottom);
  const status = document.querySelector(".footer .status .text");
  const hints = [...document.querySelectorAll(".footer .hint")].filter((h) => box(h).top < footer.bottom && box(h).bottom > footer.top);
  return {
    atBottom: Math.abs(footer.bottom - panel.bottom) <= 1,
    height: Math.round(footer.height),
    belowRows: rows.every((r) => Math.min(r.bottom, results.bottom) <= footer.top + 0.5),
    statusWhole: status.scrollWidth <= status.clientWidth,
    // A key hint is shown whole or not at all.
    hintsWhole: hints.every((h) => box(h).right <= footer.right && box(h).left >= box(status).right),
  };
});

test("the footer stays at the bottom, full height, in every state; the status is never cut", async () => {
  const many = realSizes(hit, 30, { kind: "doc", path: "/home/ana/Documents/Quarterly reports and the receipts that go with them/notes.txt", excerpt: "the «sunset» over the bay" });
  const states = [
    ["idle", null, ".tries"],
    ["nothing", reply([]), ".empty.nothing"],
    ["results", reply(many), ".results .row"],
  ];
  // A document's thumbnail is the tall icon of its type.
  const files = new Map([["/thumbs/doc.png", { body: png(256, 256, [250, 250, 250], [200, 200, 210]) }]]);
  for (const theme of ["light", "dark"]) {
    for (const language of ["en", "vi"]) {
      const config = { roots: [{ path: "/home/ana" }], theme, accent: "gold", language, setup_done: true };
      const p = await panel({ answers: { get_config: config, thumbnail: "/thumbs/doc.png" }, files, scheme: theme });
      const { page } = p;
      await emit(page, "index", { running: true, phase: "deepening", done: 12345, total: 123456 });
      for (const [name, answered, shown] of states) {
        if (answered) {
          await answer(page, "ask:search", () => values, answered);
          await p.input.fill(name);
        }
        await page.waitForSelector(shown);
        if (name === "results") await page.waitForSelector(".preview .stage:not(.loading) img");
        await animationsDone(page);
        const where = `${name}, ${theme}, ${language}`;
        assert.deepEqual(await footerLayout(page), { atBottom: true, height: 36, belowRows: true, statusWhole: true, hintsWhole: true }, where);
        if (name === "results") {
          const [stage, picture] = await Promise.all([".preview .stage", ".preview .stage img"].map((s) => page.$eval(s, (e) => e.getBoundingClientRect().toJSON())));
          assert.ok(picture.bottom <= stage.bottom + 0.5 && picture.top >= stage.top - 0.5, `the type icon is cut: ${JSON.stringify({ stage, picture })}`);
        }
        await screenshot(page, `panel-footer-${name}-${theme}-${language}`);
      }
      await done(p);
    }
  }
});

test("the example chip names what the search is by, and an empty reply to no words says nothing is close", async () => {
  const paste = (page) => page.evaluate((b) => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array(b)], "pasted", { type: "image/png" }));
    document.querySelector(".panel input.query").dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  }, [...png(4, 3)]);
  const likeness = async (page, input) => {
    await typed(page, "dog");
    await input.press("ArrowDown");
    await input.press("Tab");
  };
  const drop = (page) => page.evaluate(() => globalThis.__mock.drop("drop", ["/home/ana/Beach.JPG"]));
  const nothing = ["Nothing close to it", "No other file is near enough to it yet."];
  const cases = [
    ["More like this", likeness, "photo-2.jpg", nothing],
    ["a pasted picture", paste, "The pasted picture", nothing],
    ["a dropped picture", drop, "Beach.JPG", nothing],
  ];
  for (const [name, act, label, shown] of cases) {
    const p = await panel({ answers: { save_example: "/home/ana/.cache/quenzo/example-6c01016d8e2f.png", "ask:example": reply([]), "ask:similar": reply([]) } });
    const { page, input } = p;
    await act(page, input);
    await page.waitForSelector(".empty.nothing");
    assert.equal(await page.locator(".example-chip .label").textContent(), label, name);
    assert.equal(await page.locator(".example-chip").getAttribute("title"), `Searching by ${label}`, name);
    assert.deepEqual([await page.textContent(".empty.nothing h2"), await page.textContent(".empty.nothing p")], shown, name);
    // Words typed with the example: other words may help.
    await input.fill("red");
    await page.waitForFunction(() => document.querySelector(".empty.nothing h2")?.textContent === "Nothing matches that");
    assert.equal(await page.textContent(".empty.nothing p"), "Try other words, or say what it shows or what it's about.");
    await done(p);
  }
});

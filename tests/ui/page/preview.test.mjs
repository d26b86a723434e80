// The preview pane and the lightbox in a real browser over the mock shell.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { answer, calls, cover, defaultConfig, hit, launch, limit, openPage, reply, screenshot, texts, violations, waitCalls, withoutBlur } from "../harness.mjs";
import { mediaFiles, png } from "../fixtures.mjs";

let browser;
let media;
before(async () => {
  browser = await launch();
  media = mediaFiles();
});
after(() => browser?.close());

const video = (over = {}) => hit(20, { kind: "video", path: "/home/ana/Videos/clip.webm", segment_kind: "frame", loc: 75, info: { duration: 90, width: 160, height: 90 }, ...over });
const sound = (over = {}) => hit(21, { kind: "audio", path: "/home/ana/Talks/talk.wav", segment_kind: "sound", loc: 30, loc_end: 40, info: { duration: 90 }, ...over });
const pdf = (file, over = {}) => hit(file, { kind: "pdf", path: `/home/ana/Docs/doc-${file}.pdf`, segment_kind: "page", loc: 2, info: { pages: 5 }, excerpt: "the «lease» text", ...over });
const doc = (over = {}) => hit(23, { kind: "doc", path: "/home/ana/Docs/notes.docx", segment_kind: "chunk", loc: 2, info: { passages: 6 }, excerpt: "about «sleep»", ...over });

async function withHits(window, hits, answers = {}, files) {
  const all = new Map([
    ["/home/ana/Videos/clip.webm", { body: media.video, type: "video/webm" }],
    ["/home/ana/Talks/talk.wav", { body: media.sound, type: "audio/wav" }],
    ["/pages/p.png", { body: png(420, 594, [255, 255, 255], [230, 230, 230]) }],
    ["/thumbs/t.png", { body: png(200, 150) }],
    [hit(1).path, { body: png(400, 300) }],
    ...(files ?? []),
  ]);
  const opened = await openPage(browser, { window, files: all, answers: { "ask:search": reply(hits), ...answers } });
  const input = window === "panel" ? ".panel input.query" : ".titlebar input.query";
  await opened.page.fill(input, "sleep");
  await opened.page.waitForSelector('[role="listbox"] [aria-selected="true"]');
  opened.input = opened.page.locator(input);
  return opened;
}

const near = (a, b) => assert.ok(Math.abs(a - b) < 0.01, `${a} is not ${b}`);

async function done({ page, context, errors }) {
  assert.deepEqual(await violations(page), []);
  assert.deepEqual(errors, []);
  await context.close();
}

test("a picture: the file itself, with its facts", async () => {
  const p = await withHits("main", [hit(1, { info: { width: 400, height: 300, taken: "2023:07:04 10:11:12", camera: "Pixel 7" } }), hit(2, { info: {} })]);
  const { page } = p;
  await page.waitForSelector(".preview .stage img");
  assert.equal(await page.$eval(".preview .stage img", (i) => i.src), `http://files.test${hit(1).path}`);
  assert.equal(await page.$eval(".preview .stage", (s) => s.classList.contains("loading")), false);
  const facts = await texts(page, ".preview .facts .pill");
  assert.equal(facts.length, 7);
  assert.deepEqual(facts.slice(0, 4), ["Photo", "Matches by meaning", "400 × 300", "195 KB"]);
  assert.deepEqual(facts.slice(5), ["2023-07-04", "Pixel 7"]);
  assert.equal(await page.locator(".preview h3").textContent(), "photo-1.jpg");
  assert.equal(await page.locator(".preview .path").textContent(), hit(1).path);
  // A photo without EXIF data: kind, why, size and date only.
  await page.click("#hit-2");
  await page.waitForFunction(() => document.querySelector(".preview h3")?.textContent === "photo-2.jpg");
  assert.equal((await texts(page, ".preview .facts .pill")).length, 4);
  await done(p);
});

test("a PDF page is rendered at its page; a failed render shows the thumbnail; a late page is dropped", async () => {
  const p = await withHits("main", [pdf(30), pdf(31, { loc: null })], { "ask:page": { path: "/pages/p.png" }, thumbnail: "/thumbs/t.png" });
  const { page } = p;
  const [first] = await waitCalls(page, "ask:page");
  assert.deepEqual(first.args.request, { op: "page", path: "/home/ana/Docs/doc-30.pdf", page: 2, side: 1100 });
  await page.waitForSelector(".preview .stage.page img");
  assert.equal(await page.$eval(".preview .stage img", (i) => i.src), "http://files.test/pages/p.png");
  // A page with no place renders page 1; when it fails the thumbnail at 512 stands in.
  await answer(page, "ask:page", () => {
    throw "poppler could not open it";
  });
  await page.click("#hit-31");
  // The preview's own renders (the cards ask theirs at 480).
  await page.waitForFunction(() => globalThis.__mock.callsOf("ask:page").filter((c) => c.args.request.side === 1100).length === 2);
  const pages = (await calls(page, "ask:page")).filter((c) => c.args.request.side === 1100);
  assert.equal(pages[1].args.request.page, 1);
  await page.waitForFunction(() => globalThis.__mock.callsOf("thumbnail").some((c) => c.args.side === 512 && c.args.path.endsWith("doc-31.pdf")));
  await page.waitForSelector(".preview .stage:not(.page) img");
  // Another hit chosen while the page renders never shows that page.
  await page.evaluate(() => {
    globalThis.__mock.on("ask:page", () => ({ path: "/pages/p.png" }));
    globalThis.__mock.hold("ask:page");
  });
  await page.click("#hit-30");
  await page.waitForFunction(() => globalThis.__mock.pending.length === 1);
  await page.click("#hit-31");
  await page.waitForFunction(() => globalThis.__mock.pending.length === 2);
  await page.evaluate(() => globalThis.__mock.release(0));
  // By the page's next turn the late reply has been handled; the window is
  // for its page, which was loaded before, to show if it were kept.
  await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
  await page.waitForTimeout(limit(150));
  assert.equal(await page.locator(".preview h3").textContent(), "doc-31.pdf");
  assert.equal(await page.$(".preview .stage.page"), null);
  await done(p);
});

test("a video opens at its moment, with the moments bar; no moment opens at 0", async () => {
  const moments = { moments: [{ segment: 1, kind: "frame", loc: 10, loc_end: null, z: 3 }, { segment: 2, kind: "frame", loc: 75, loc_end: null, z: 2 }, { segment: 3, kind: "frame", loc: 50, loc_end: null, z: 0.55 }] };
  const p = await withHits("main", [video(), video({ file: 22, loc: null })], { "ask:moments": moments });
  const { page } = p;
  const media = page.locator(".preview .stage video");
  assert.equal(await media.getAttribute("src"), "http://files.test/home/ana/Videos/clip.webm#t=75");
  await page.waitForFunction(() => document.querySelector(".preview video")?.readyState >= 2);
  assert.ok(Math.abs((await media.evaluate((v) => v.currentTime)) - 75) < 1.5);
  assert.equal(await page.$eval(".preview .stage", (s) => s.classList.contains("loading")), false);
  const [m] = await waitCalls(page, "ask:moments");
  assert.deepEqual(m.args.request, { op: "moments", file: 20, q: "sleep" });
  await page.waitForSelector(".preview .moments .bar");
  // The third moment is too weak to draw.
  const bars = await page.$$eval(".preview .moments .bar", (b) => b.map((x) => [x.title, parseFloat(x.style.left), parseFloat(x.style.height)]));
  assert.deepEqual(bars.map((b) => b[0]), ["0:10", "1:15"]);
  near(bars[0][1], (10 / 90) * 100);
  near(bars[0][2], 100);
  near(bars[1][1], (75 / 90) * 100);
  // Strength (2 - 0.5) / (3 - 0.5) of the strongest.
  near(bars[1][2], 12 + 88 * 0.6);
  assert.deepEqual(await texts(page, ".preview .moments-caption span"), ["0:00", "1:30"]);
  await page.click(".preview .moments .bar >> nth=0");
  await page.waitForFunction(() => Math.abs(document.querySelector(".preview video").currentTime - 10) < 1);
  await page.click("#hit-22");
  await page.waitForFunction(() => document.querySelector(".preview video")?.getAttribute("src")?.endsWith("#t=0"));
  await done(p);
});

test("a recording plays below the stage; a blank query or a single moment draws no bar", async () => {
  const p = await withHits("panel", [sound(), sound({ file: 24 })], { "ask:moments": { moments: [{ segment: 1, kind: "sound", loc: 30, loc_end: 40, z: 3 }] } });
  const { page } = p;
  await page.waitForSelector(".preview .stage svg.icon");
  const src = await page.$eval(".preview audio", (a) => a.getAttribute("src"));
  assert.equal(src, "http://files.test/home/ana/Talks/talk.wav#t=30");
  // The reply is handled in the turn it was asked in; the window is for a
  // late bar.
  await waitCalls(page, "ask:moments");
  await page.waitForTimeout(limit(100));
  assert.equal(await page.$(".preview .moments"), null);
  // With two moments the bar shows; sound moments span their length.
  await answer(page, "ask:moments", () => ({ moments: [{ segment: 1, kind: "sound", loc: 30, loc_end: 45, z: 3 }, { segment: 2, kind: "sound", loc: 60, loc_end: null, z: 2.5 }] }));
  await p.input.press("ArrowDown");
  await page.waitForSelector(".preview .moments .bar.sound");
  const widths = await page.$$eval(".preview .moments .bar", (b) => b.map((x) => x.style.width));
  assert.match(widths[0], /^max\(3px, 16\.66\d*%\)$/);
  assert.match(widths[1], /^max\(3px, 33\.33\d*%\)$/);
  // A blank query asks for no moments.
  const before = (await calls(page, "ask:moments")).length;
  await page.evaluate(() => globalThis.__mock.on("ask:similar", () => ({ hits: [{ ...globalThis.__lastHit }], ms: 1, filters: {} })));
  await page.evaluate((h) => (globalThis.__lastHit = h), sound({ file: 25 }));
  await p.input.press("Tab");
  // Moments would be asked as the selected hit is shown; the window is for
  // a late ask.
  await page.waitForSelector("#hit-25[aria-selected='true']");
  await page.waitForTimeout(limit(100));
  assert.equal((await calls(page, "ask:moments")).length, before);
  await done(p);
});

test("a document shows its thumbnail and the whole passage, cut at 2400 characters", async () => {
  const passage = "word ".repeat(300) + "sleep well " + "x".repeat(2600);
  const p = await withHits("main", [doc()], { "ask:text": { text: passage }, thumbnail: "/thumbs/t.png" });
  const { page } = p;
  assert.deepEqual((await waitCalls(page, "ask:text"))[0].args.request, { op: "text", segment: 230 });
  await page.waitForFunction(() => document.querySelector(".preview .quote")?.textContent.endsWith("…"));
  const quote = await page.locator(".preview .quote").textContent();
  assert.equal(quote, passage.slice(0, 2400) + "…");
  assert.deepEqual(await texts(page, ".preview .quote mark"), ["sleep"]);
  assert.equal(await page.$eval(".preview .stage", (s) => s.classList.contains("document")), true);
  assert.ok((await calls(page, "thumbnail")).some((c) => c.args.side === 256 && c.args.path === "/home/ana/Docs/notes.docx"));
  // The lightbox reads the whole text.
  await p.input.press("ArrowDown");
  await p.input.press("Space");
  await page.waitForFunction(() => document.querySelector(".lightbox .reader")?.textContent.length === 300 * 5 + 11 + 2600);
  assert.deepEqual(await texts(page, ".lightbox .reader mark"), ["sleep"]);
  await page.keyboard.press("Escape");
  assert.equal(await page.$(".lightbox"), null);
  await done(p);
});

test("the actions", async () => {
  const p = await withHits("main", [pdf(30), sound()], { "ask:page": { path: "/pages/p.png" }, "ask:similar": reply([hit(5)]) });
  const { page } = p;
  const click = (name) => page.click(`.preview .actions button:has-text("${name}")`);
  await click("Open");
  assert.deepEqual((await waitCalls(page, "open_result"))[0].args, { path: "/home/ana/Docs/doc-30.pdf", page: 2, second: null });
  await click("Show in folder");
  assert.deepEqual((await waitCalls(page, "reveal"))[0].args, { path: "/home/ana/Docs/doc-30.pdf" });
  await click("Copy file");
  assert.deepEqual((await waitCalls(page, "copy_files"))[0].args, { paths: ["/home/ana/Docs/doc-30.pdf"] });
  await page.waitForSelector(".toast:text('Copied')");
  await page.click("#hit-21");
  await page.waitForFunction(() => document.querySelector(".preview h3")?.textContent === "talk.wav");
  await answer(page, "open_result", () => {
    throw "no program opens .wav files";
  });
  await click("Open");
  assert.deepEqual((await waitCalls(page, "open_result", 2))[1].args, { path: "/home/ana/Talks/talk.wav", page: null, second: 30 });
  await page.waitForSelector(".toast:text('no program opens .wav files')");
  await click("More like this");
  assert.deepEqual((await waitCalls(page, "ask:similar"))[0].args.request, { op: "similar", file: 21, q: "", limit: 120 });
  await done(p);
});

test("the panel's preview has no Thread button", async () => {
  const p = await withHits("panel", [hit(1)]);
  assert.deepEqual(await texts(p.page, ".preview .actions button span"), ["Open", "Show in folder", "More like this", "Copy file"]);
  await done(p);
});

test("the lightbox for each kind, closed by Escape, Space or its backdrop", async () => {
  // In the panel's single column each arrow moves by one.
  const p = await withHits("panel", [hit(1), pdf(30), video()], { "ask:page": { path: "/pages/p.png" } });
  const { page, input } = p;
  await input.press("ArrowDown");
  await input.press("ArrowUp");
  await input.press("Space");
  await page.waitForSelector(".lightbox img.content");
  assert.equal(await page.$eval(".lightbox img", (i) => i.src), `http://files.test${hit(1).path}`);
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains("lightbox")), true);
  await screenshot(page, "lightbox-picture");
  await page.mouse.click(5, 5);
  assert.equal(await page.$(".lightbox"), null);
  await input.press("ArrowDown");
  await input.press("Space");
  const pages = await waitCalls(page, "ask:page", 3);
  assert.deepEqual(pages.at(-1).args.request, { op: "page", path: "/home/ana/Docs/doc-30.pdf", page: 2, side: 2000 });
  await page.waitForSelector(".lightbox img.page[src='http://files.test/pages/p.png']");
  await page.keyboard.press("Escape");
  await input.press("ArrowDown");
  await input.press("Space");
  await page.waitForSelector(".lightbox video");
  assert.equal(await page.$eval(".lightbox video", (v) => v.getAttribute("src")), "http://files.test/home/ana/Videos/clip.webm#t=75");
  assert.equal(await page.$eval(".lightbox video", (v) => v.autoplay), true);
  await page.keyboard.press("Space");
  assert.equal(await page.$$eval(".lightbox", (l) => l.length), 0);
  await done(p);
});

test("without the blur the glass still hides what is behind it: buttons, the search box, the lightbox reader", async () => {
  const passage = "A long passage about sleep. ".repeat(40);
  for (const theme of ["light", "dark"]) {
    for (const language of ["en", "vi"]) {
      const p = await withHits("main", [doc()], { get_config: { ...defaultConfig, theme, language }, "ask:text": { text: passage }, thumbnail: "/thumbs/t.png" });
      const { page } = p;
      await withoutBlur(page);
      await page.waitForSelector(".preview .actions .button");
      const surfaces = [".titlebar .searchbox", ".preview .actions .button:not(.primary)", ".index-card"];
      for (const selector of surfaces) {
        const c = await cover(page, selector);
        assert.ok(c >= 0.85, `${theme} ${selector}: ${c.toFixed(2)} hidden`);
      }
      await p.input.press("ArrowDown");
      await p.input.press("Space");
      await page.waitForFunction(() => document.querySelector(".lightbox .reader")?.textContent.includes("sleep"));
      const c = await cover(page, ".lightbox .reader");
      assert.ok(c >= 0.85, `${theme} reader: ${c.toFixed(2)} hidden`);
      await page.waitForFunction(() => document.querySelector(".lightbox").getAnimations().every((a) => a.playState === "finished"));
      await screenshot(page, `glass-noblur-reader-${theme}-${language}`);
      await page.keyboard.press("Escape");
      await screenshot(page, `glass-noblur-main-${theme}-${language}`);
      await done(p);
    }
  }
});

test("moving the selection never shows two showings at once: a picture takes the stage only decoded, and the earlier player lets go", async () => {
  const files = [[hit(2).path, { body: png(2400, 1600, [40, 160, 90], [40, 160, 90]) }]];
  const p = await withHits("main", [hit(1), hit(2), video()], {}, files);
  const { page } = p;
  await page.waitForSelector(".preview .stage img");
  // Decoding is held: the new picture has loaded, but is not decoded yet.
  await page.evaluate(() => {
    const decode = HTMLImageElement.prototype.decode;
    globalThis.__decodes = [];
    HTMLImageElement.prototype.decode = function () {
      return new Promise((resolve, reject) => globalThis.__decodes.push(() => decode.call(this).then(resolve, reject)));
    };
  });
  await page.click("#hit-2");
  await page.waitForFunction(() => document.querySelector(".preview h3")?.textContent === "photo-2.jpg");
  await page.waitForFunction(() => globalThis.__decodes.length === 1);
  // Meanwhile the stage waits, empty: neither the earlier picture nor the
  // one being decoded is drawn.
  const waiting = await page.$eval(".preview .stage", (s) => ({ loading: s.classList.contains("loading"), pictures: s.querySelectorAll("img").length }));
  assert.deepEqual(waiting, { loading: true, pictures: 0 });
  assert.equal(await page.locator(".preview .stage").count(), 1);
  await page.evaluate(() => globalThis.__decodes.shift()());
  await page.waitForFunction(() => document.querySelector(".preview .stage img")?.src.endsWith("photo-2.jpg"));
  assert.equal(await page.$eval(".preview .stage", (s) => s.classList.contains("loading")), false);
  await page.evaluate(() => (HTMLImageElement.prototype.decode = function () { return Promise.resolve(); }));
  // A video shown, then another hit: the player is stopped and emptied.
  await page.click("#hit-20");
  await page.waitForSelector(".preview video");
  await page.evaluate(() => (globalThis.__player = document.querySelector(".preview video")));
  await page.click("#hit-1");
  await page.waitForFunction(() => document.querySelector(".preview h3")?.textContent === "photo-1.jpg");
  assert.deepEqual(await page.evaluate(() => ({ src: globalThis.__player.getAttribute("src"), paused: globalThis.__player.paused, inPage: globalThis.__player.isConnected })), { src: null, paused: true, inPage: false });
  await done(p);
});

// Names that aren't UTF-8 come from the worker as text with U+FFFD and their
// bytes beside it. Two such files whose text is the same stay two files: each
// is shown readably, and every command and file address carries its own bytes.
test("names that aren't UTF-8 are shown readably and reach their own file", async () => {
  const b64 = (bytes) => Buffer.from(bytes, "latin1").toString("base64");
  const shown = "/home/ana/Old/caf\uFFFD.jpg";
  const e9 = b64("/home/ana/Old/caf\xe9.jpg");
  const e8 = b64("/home/ana/Old/caf\xe8.jpg");
  const fffe = b64("/home/ana/Old/bad\xff\xfe.pdf");
  const hits = [
    hit(40, { path: shown, path_bytes: e9 }),
    hit(41, { path: shown, path_bytes: e8 }),
    pdf(42, { path: "/home/ana/Old/bad\uFFFD\uFFFD.pdf", path_bytes: fffe }),
  ];
  const p = await withHits("main", hits, { "ask:page": { path: "/pages/p.png" }, thumbnail: "/thumbs/t.png" }, [
    ["/home/ana/Old/caf%E9.jpg", { body: png(400, 300) }],
    ["/home/ana/Old/caf%E8.jpg", { body: png(400, 300, [90, 200, 90], [20, 60, 20]) }],
  ]);
  const { page } = p;
  const click = (name) => page.click(`.preview .actions button:has-text("${name}")`);
  await page.waitForSelector(".preview .stage img");
  assert.equal(await page.$eval(".preview .stage img", (i) => i.src), "http://files.test/home/ana/Old/caf%E9.jpg");
  await page.waitForFunction(() => document.querySelector(".preview .stage img")?.naturalWidth === 400);
  assert.equal(await page.locator(".preview h3").textContent(), "caf\uFFFD.jpg");
  assert.equal(await page.locator(".preview .path").textContent(), shown);
  assert.equal(await page.locator(".preview .path").getAttribute("title"), shown);
  assert.deepEqual(await texts(page, '[role="listbox"] .name'), ["caf\uFFFD.jpg", "caf\uFFFD.jpg", "bad\uFFFD\uFFFD.pdf"]);
  await screenshot(page, "preview-names-not-utf8");
  await click("Open");
  assert.deepEqual((await waitCalls(page, "open_result"))[0].args, { path: shown, path_bytes: e9, page: null, second: null });
  await click("Show in folder");
  assert.deepEqual((await waitCalls(page, "reveal"))[0].args, { path: shown, path_bytes: e9 });
  await click("Copy file");
  assert.deepEqual((await waitCalls(page, "copy_files"))[0].args, { paths: [shown], paths_bytes: [e9] });
  // The other file of the same text is its own file everywhere.
  await page.click("#hit-41");
  await page.waitForFunction(() => document.querySelector(".preview .stage img")?.src.endsWith("%E8.jpg"));
  await click("Open");
  assert.deepEqual((await waitCalls(page, "open_result", 2))[1].args, { path: shown, path_bytes: e8, page: null, second: null });
  // A PDF's page is asked for by its bytes, and its thumbnail too.
  // (Its card asks for the same page, smaller, by the same bytes.)
  await page.click("#hit-42");
  let pages = [];
  for (let tries = 0; tries < 100 && !pages.some((c) => c.args.request.side === 1100); tries++) {
    await page.waitForTimeout(50);
    pages = await calls(page, "ask:page");
  }
  const asked = pages.find((c) => c.args.request.side === 1100);
  assert.deepEqual(asked?.args.request, { op: "page", path: "/home/ana/Old/bad\uFFFD\uFFFD.pdf", path_bytes: fffe, page: 2, side: 1100 });
  assert.ok(pages.every((c) => c.args.request.path_bytes === fffe));
  const thumbs = await calls(page, "thumbnail");
  for (const bytes of [e9, e8]) assert.ok(thumbs.some((c) => c.args.path_bytes === bytes), `no thumbnail asked for ${bytes}`);
  // None went by the shown text alone.
  assert.ok(thumbs.every((c) => "path_bytes" in c.args));
  await done(p);
});

test("a new showing starts at the top of the pane, and sets no scroll position where the pane was never scrolled", async () => {
  const p = await openPage(browser, { window: "main", viewport: { width: 1280, height: 420 }, answers: { "ask:search": reply([doc(), doc({ file: 24, path: "/home/ana/Docs/more.docx" })]) } });
  const { page } = p;
  // Every position the page sets on the pane, counted; setting one lays the
  // page out at once, and a showing comes just after the results changed.
  await page.waitForSelector(".content > aside.preview", { state: "attached" });
  await page.evaluate(() => {
    const pane = document.querySelector(".content > aside.preview");
    const own = Object.getOwnPropertyDescriptor(Element.prototype, "scrollTop");
    window.__sets = 0;
    Object.defineProperty(pane, "scrollTop", { get: () => own.get.call(pane), set: (v) => (window.__sets++, own.set.call(pane, v)) });
  });
  await page.fill(".titlebar input.query", "sleep");
  await page.waitForSelector(".preview h3");
  await page.click("#hit-24");
  await page.waitForFunction(() => document.querySelector(".preview h3")?.textContent === "more.docx");
  assert.equal(await page.evaluate(() => window.__sets), 0);
  const pane = page.locator(".content > aside.preview");
  assert.ok(await pane.evaluate((e) => e.scrollHeight > e.clientHeight), "the pane is taller than its window");
  await pane.evaluate((e) => (e.scrollTop = 120));
  await page.waitForFunction(() => document.querySelector(".content > aside.preview").scrollTop > 0);
  await page.click("#hit-23");
  await page.waitForFunction(() => document.querySelector(".preview h3")?.textContent === "notes.docx");
  assert.equal(await pane.evaluate((e) => e.scrollTop), 0);
  await done(p);
});

// The passage under a tall PDF page shrank to a line or two, and a passage
// scrolled to its match (an HTML page's, say) opened on a line cut in half.
// It keeps its own height (the pane scrolls instead) and opens between lines.
const quoteShape = (page) => page.evaluate(() => {
  const quote = document.querySelector(".preview .quote");
  const box = quote.getBoundingClientRect();
  const range = document.createRange();
  range.selectNodeContents(quote.querySelector("span"));
  // Line boxes of the text that cross the box's top edge.
  const cut = [...range.getClientRects()].filter((r) => r.height > 0 && r.top < box.top - 0.5 && r.bottom > box.top + 0.5).length;
  const mark = quote.querySelector("mark").getBoundingClientRect();
  return {
    squeezed: quote.clientHeight < Math.min(quote.scrollHeight, 220) - 1,
    lines: Math.floor(quote.clientHeight / parseFloat(getComputedStyle(quote).lineHeight)),
    cut,
    markShown: mark.top >= box.top && mark.bottom <= box.bottom,
    scrolled: quote.scrollTop > 0,
  };
});
const longText = (before) => "A line about the evening's plans, and then some more words to fill it.\n".repeat(before) + "We should all sleep early tonight.\n" + "Then another line that goes on past the match.\n".repeat(30);
const quoteCases = [
  { name: "a tall PDF page above a long passage", hit: pdf(30, { segment: 300 }), text: longText(0), page: true, scrolled: false },
  { name: "a tall PDF page, its match deep in the passage", hit: pdf(31, { segment: 310 }), text: longText(23), page: true, scrolled: true },
  { name: "an HTML page's passage, its match deep in it", hit: doc({ path: "/home/ana/Docs/page.html", segment: 230 }), text: longText(17), page: false, scrolled: true },
  { name: "an HTML page's passage, its match a few lines in", hit: doc({ path: "/home/ana/Docs/other.html", segment: 230 }), text: longText(7), page: false, scrolled: true },
];
test("the passage keeps its height under a tall page and opens on a whole line", async () => {
  for (const [width, height] of [[1280, 800], [900, 700]]) {
    for (const c of quoteCases) {
      const tall = png(420, 1200, [255, 255, 255], [230, 230, 230]);
      const p = await openPage(browser, {
        window: "main",
        viewport: { width, height },
        files: new Map([["/pages/tall.png", { body: tall }], ["/thumbs/t.png", { body: png(200, 150) }]]),
        answers: { "ask:search": reply([c.hit]), "ask:page": { path: "/pages/tall.png" }, "ask:text": { text: c.text }, thumbnail: "/thumbs/t.png" },
      });
      const { page } = p;
      await page.fill(".titlebar input.query", "sleep");
      await page.waitForSelector(".preview .quote mark");
      if (c.page) await page.waitForSelector(".preview .stage.page img");
      const where = `${c.name}, ${width} px`;
      const shape = await quoteShape(page);
      assert.deepEqual({ ...shape, lines: undefined }, { squeezed: false, cut: 0, markShown: true, scrolled: c.scrolled, lines: undefined }, where);
      assert.ok(shape.lines >= 8, `${where}: ${shape.lines} lines`);
      if (c.page) await screenshot(page, `preview-quote-under-page-${width}`);
      await done(p);
    }
  }
});

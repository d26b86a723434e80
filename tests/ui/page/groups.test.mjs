// The group views in the page: tidy heaps and bursts, albums, duplicates and
// the thread, over the mock shell.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { answer, calls, defaultConfig, hit, launch, limit, openPage, reply, screenshot, violations } from "../harness.mjs";
import { pictureFiles } from "./pictures.mjs";

let browser;
before(async () => (browser = await launch()));
after(() => browser?.close());

const card = (file, over = {}) => ({
  file,
  path: `/home/ana/Pictures/trip/img-${file}.jpg`,
  kind: "image",
  size: 1000 * file,
  modified: 1700000000 + file * 86400,
  ...over,
});
const cards = (from, n, over) => Array.from({ length: n }, (_, i) => card(from + i, typeof over === "function" ? over(i) : over));

async function show(page, view) {
  await page.click(`.nav-item[data-view="${view}"]`);
  await page.waitForFunction(() => !document.querySelector(".groups > .empty p")?.textContent.startsWith("…"));
}

test("tidy: 12 tiles then +N, which reveals the rest; bursts mark the file to keep", async () => {
  const answers = {
    "ask:tidy": {
      heaps: [{ name: "blurry", files: cards(1, 13) }, { name: "screens", files: [] }],
      bursts: [{ keep: 32, files: cards(31, 3) }],
    },
    "ask:reveal": null,
  };
  for (const scheme of ["light", "dark"]) {
    // Thumbnails for every file but the first; its tile keeps the kind's icon.
    const thumbs = Array.from({ length: 40 }, (_, i) => `/cache/thumbs/${i + 2}.png`);
    const { page, context, errors } = await openPage(browser, { answers: { ...answers, get_config: { ...defaultConfig, theme: scheme } }, files: pictureFiles(thumbs) });
    await answer(page, "thumbnail", (args) => {
      const n = Number(args.path.match(/img-(\d+)/)[1]);
      if (n === 1) throw "no thumbnail";
      return `/cache/thumbs/${n}.png`;
    });
    await show(page, "tidy");
    await page.waitForFunction(() => document.querySelectorAll(".member .thumb img.ready").length >= 14);
    // The first tile's thumbnail was asked and refused; the window is for a
    // picture or another side that must not come.
    await page.waitForFunction(() => globalThis.__mock.callsOf("thumbnail").some((c) => c.args.path.endsWith("/img-1.jpg")));
    await page.waitForTimeout(limit(300));
    assert.equal(await page.locator(".member").first().locator(".thumb svg").count(), 1);
    assert.deepEqual((await calls(page, "thumbnail")).map((c) => c.args.side).filter((s) => s !== 256), []);
    const heap = page.locator(".group-card").first();
    assert.equal(await heap.locator("h3").textContent(), "Probably blurry");
    assert.deepEqual(await heap.locator(".pill").allTextContents(), ["13 files", "88.9 KB"]);
    assert.equal(await heap.locator(".member:not(.more)").count(), 12);
    assert.equal(await heap.locator(".member.more").textContent(), "+1");
    // An empty heap gets no card.
    assert.equal(await page.locator(".group-card").count(), 2);
    const burst = page.locator(".group-card").nth(1);
    assert.equal(await burst.locator("h3").textContent(), "Taken one after another");
    assert.deepEqual(await burst.locator(".member .keep").allTextContents(), ["keep"]);
    assert.equal(await burst.locator(".member[data-keep] .thumb img").count(), 1);
    assert.equal(await burst.locator('.member[data-keep] .name').textContent(), "img-32.jpg");
    await screenshot(page, `tidy-${scheme}`);
    await heap.locator(".member.more").click();
    assert.equal(await heap.locator(".member").count(), 13);
    assert.equal(await heap.locator(".member.more").count(), 0);
    assert.equal(await heap.locator(".member").nth(12).locator(".name").textContent(), "img-13.jpg");
    await heap.locator(".member").nth(12).click();
    assert.deepEqual((await calls(page, "reveal")).map((c) => c.args.path), ["/home/ana/Pictures/trip/img-13.jpg"]);
    assert.deepEqual(await violations(page), []);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test("tidy: nothing to tidy, and a failure shows its text and the done state", async () => {
  for (const [answer, toast] of [[{ heaps: [], bursts: [] }, null], [{ error: "the index is busy" }, "the index is busy"]]) {
    const { page, context } = await openPage(browser, { answers: { "ask:tidy": answer } });
    await show(page, "tidy");
    assert.equal(await page.locator(".groups .empty p").textContent(), "Nothing to tidy.");
    if (toast) assert.equal(await page.locator(".toast").textContent(), toast);
    await context.close();
  }
});

test("albums: names by language, the folder rule, the month pill, 8 visible, empty albums skipped", async () => {
  const day = 86400;
  const inFolder = (folder) => (i) => ({ path: `/home/ana/Pictures/${folder[i % folder.length]}/p${i}.jpg` });
  const albums = [
    // Most files in one folder: its name joins the title; two months.
    { name: { en: "Beach days", vi: "Những ngày biển" }, files: cards(1, 10, (i) => ({ ...inFolder(["Hoi An", "Hoi An", "Hoi An", "x"])(i), modified: 1700000000 + i * 6 * day })) },
    // Three folders, none over half: the name alone; one month.
    { name: { en: "Dogs", vi: "Chó" }, files: cards(20, 3, (i) => ({ ...inFolder(["a", "b", "c"])(i), modified: 1700000000 + i * 60 })) },
    // All files gone: no card, and the view does not break.
    { name: { en: "Gone", vi: "Mất" }, files: [] },
    { name: null, files: cards(40, 2, { path: "/home/ana/Pictures/x/y.jpg" }) },
  ];
  for (const language of ["en", "vi"]) {
    const { page, context, errors } = await openPage(browser, { answers: { "ask:albums": { albums }, get_config: { ...defaultConfig, language, theme: language === "vi" ? "dark" : "light" } } });
    await show(page, "albums");
    const titles = await page.locator(".group-card h3").allTextContents();
    if (language === "en") {
      assert.deepEqual(titles, ["Beach days · Hoi An", "Dogs", "Album · x"]);
      const pills = await page.locator(".group-card").first().locator(".pill").allTextContents();
      assert.deepEqual(pills, ["Nov 2023 – Jan 2024", "10 files"]);
      assert.deepEqual(await page.locator(".group-card").nth(1).locator(".pill").allTextContents(), ["Nov 2023", "3 files"]);
      assert.equal(await page.locator(".group-card").first().locator(".member:not(.more)").count(), 8);
      assert.equal(await page.locator(".group-card").first().locator(".member.more").textContent(), "+2");
    } else {
      assert.deepEqual(titles, ["Những ngày biển · Hoi An", "Chó", "Album · x"]);
      assert.match(await page.locator(".group-card").first().locator(".pill").last().textContent(), /^10 tệp$/);
    }
    await screenshot(page, `albums-${language}`);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test("duplicates: identical only when the worker reports one content for the whole group", async () => {
  const groups = [
    cards(1, 2, { size: 5000 }), // same size, same content
    cards(3, 2, { size: 5000 }), // same size, pictures that differ slightly
    cards(5, 3, (i) => ({ size: 100 * (i + 1) })),
    cards(8, 14),
  ];
  const { page, context, errors } = await openPage(browser, { answers: { "ask:duplicates": { groups, identical: [true, false, false, false] } } });
  await show(page, "duplicates");
  const head = async (i) => [await page.locator(".group-card h3").nth(i).textContent(), await page.locator(".group-card").nth(i).locator(".pill").allTextContents()];
  assert.deepEqual(await head(0), ["2 alike", ["identical", "9.8 KB"]]);
  assert.deepEqual(await head(1), ["2 alike", ["9.8 KB"]]);
  assert.deepEqual(await head(2), ["3 alike", ["600 B"]]);
  // Every tile shows: no "+" tile.
  assert.equal(await page.locator(".group-card").nth(3).locator(".member").count(), 14);
  assert.equal(await page.locator(".member.more").count(), 0);
  await screenshot(page, "duplicates");
  assert.deepEqual(errors, []);
  await context.close();

  // An older worker without the hash match never says identical.
  const old = await openPage(browser, { answers: { "ask:duplicates": { groups: [cards(1, 2, { size: 5000 })] } } });
  await show(old.page, "duplicates");
  assert.deepEqual(await old.page.locator(".group-card .pill").allTextContents(), ["9.8 KB"]);
  await old.context.close();

  const none = await openPage(browser, { answers: { "ask:duplicates": { groups: [], identical: [] } } });
  await show(none.page, "duplicates");
  assert.equal(await none.page.locator(".groups .empty p").textContent(), "No duplicates found.");
  await none.context.close();
});

async function openThread(thread) {
  const opened = await openPage(browser, { answers: { "ask:search": reply([hit(1), hit(2)]), "ask:thread": thread } });
  const { page } = opened;
  await page.fill("input.query", "boats");
  await page.locator(".card").first().click();
  await page.locator(".preview button", { hasText: "Thread" }).click();
  await page.waitForSelector(".group-view");
  await page.waitForFunction(() => !document.querySelector(".groups > .empty p")?.textContent.startsWith("…"));
  return opened;
}

test("thread: the start first, nearness as a percentage, tiles coming in one after another, back to the search", async () => {
  const thread = { thread: [card(1, { nearness: 1 }), card(7, { nearness: 0.834 }), card(9, {})] };
  const { page, context, errors } = await openThread(thread);
  assert.equal(await page.locator(".heading h2").textContent(), "The thread from photo-1.jpg");
  assert.deepEqual((await calls(page, "ask:thread")).map((c) => c.args.request.file), [1]);
  assert.deepEqual(await page.locator(".thread .member .sub").allTextContents(), ["… › Pictures › trip", "83% · … › Pictures › trip", "0% · … › Pictures › trip"]);
  assert.deepEqual(await page.locator(".thread .member").evaluateAll((els) => els.map((e) => e.style.animationDelay)), ["0ms", "70ms", "140ms"]);
  await screenshot(page, "thread");
  await page.locator("button.back").click();
  await page.waitForSelector(".search-view");
  assert.deepEqual(errors, []);
  await context.close();

  const alone = await openThread({ thread: [card(1, { nearness: 1 })] });
  assert.equal(await alone.page.locator(".groups .empty p").textContent(), "Nothing else is about this.");
  await alone.context.close();
});

// What each tile caption shows and holds: its text, the whole text, and
// whether its text overflows the box.
const captions = (page) => page.$$eval(".member:not(.more) .name, .member:not(.more) .sub", (els) => els.map((e) => ({
  shown: e.textContent,
  whole: e.fullText,
  overflows: e.scrollWidth > e.clientWidth,
})));

test("tile captions are cut with an ellipsis, after a whole word when one ends near the edge, in every group view and both languages", async () => {
  const long = (file, folder, name) => card(file, { path: `/home/ana/Pictures/${folder}/${name}`, size: 10854 * file });
  const files = [
    long(1, "Misc downloads from the old laptop", "Icons for the new website header.png"),
    long(2, "Wallpapers and backgrounds", "IMG_20240101_123456_HDR_panorama_final.jpg"),
    long(3, "Tài liệu học tập của tôi", "Ảnh chụp màn hình lúc nửa đêm.png"),
    long(4, "a", "b.jpg"),
  ];
  const answers = {
    "ask:tidy": { heaps: [{ name: "memes", files }], bursts: [] },
    "ask:albums": { albums: [{ name: { en: "Icons", vi: "Biểu tượng" }, files }] },
    "ask:duplicates": { groups: [files], identical: [false] },
  };
  for (const [language, theme] of [["en", "light"], ["vi", "dark"]]) {
    const { page, context, errors } = await openPage(browser, { answers: { ...answers, get_config: { ...defaultConfig, language, theme } }, scheme: theme });
    for (const view of ["tidy", "albums", "duplicates"]) {
      await show(page, view);
      await page.waitForSelector(".member .name");
      // Cut once laid out, again once the fonts are in.
      await page.evaluate(() => document.fonts.ready);
      await page.waitForFunction(() => [...document.querySelectorAll(".member .sub")].some((e) => e.textContent.endsWith("…")));
      const all = await captions(page);
      assert.ok(all.length >= 8, `${view}: ${all.length} captions`);
      for (const c of all) {
        const where = `${language} ${view}: ${JSON.stringify(c)}`;
        assert.equal(c.overflows, false, where);
        if (c.shown === c.whole) continue;
        assert.ok(c.shown.endsWith("…"), where);
        const kept = c.shown.slice(0, -1);
        assert.ok(c.whole.startsWith(kept), where);
        // After a whole word: what follows in the whole text is a space or a
        // separator, unless the word ending nearest is far from the edge.
        const next = c.whole.slice(kept.length);
        const lastSpace = kept.lastIndexOf(" ");
        assert.ok(/^[\s·›]/u.test(next) || lastSpace < 0.6 * kept.length, where);
      }
      // The short caption is whole.
      assert.ok(all.some((c) => c.shown === "b.jpg"), `${view}: b.jpg whole`);
      await screenshot(page, `captions-${view}-${language}-${theme}`);
    }
    assert.deepEqual(await violations(page), []);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

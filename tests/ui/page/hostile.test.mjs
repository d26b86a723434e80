// Names from the user's disk, excerpts and error texts are shown as text in
// every place they appear, never as markup, and long ones stay in their box.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { answer, defaultConfig, emit, hit, launch, openPage, reply, screenshot, violations, waitCalls } from "../harness.mjs";

let browser;
before(async () => (browser = await launch()));
after(() => browser?.close());

const evil = `<img src=x onerror="globalThis.__pwned=1">"'\u202Eevil`;
const long = "n".repeat(5000);
// A name holds no "/", so the tags stay unclosed.
const folder = `<b onclick="globalThis.__pwned=2">${evil}`;
const name = `${evil}${long}.jpg`;
const path = `/home/ana/${folder}/sub/${name}`;

const hostileHits = [
  hit(1, { path, excerpt: `«${evil}» and <script>globalThis.__pwned=3</script>`, info: { camera: evil, taken: evil } }),
  hit(2, { path: `/home/ana/${folder}/sub/two.jpg` }),
  hit(3, { path: `/home/ana/${folder}/sub/three.jpg`, kind: "doc", segment_kind: "chunk", excerpt: evil }),
];
const filters = { kind: [], folders: [evil], extensions: [evil], after: null, before: null, negative: [evil], phrases: [evil] };

async function noMarkup(page) {
  assert.equal(await page.evaluate(() => globalThis.__pwned), undefined);
  assert.equal(await page.$$eval("[onerror], [onclick], script:not([src]), b[onclick]", (e) => e.length), 0);
  assert.equal(await page.$$eval("img", (imgs) => imgs.filter((i) => i.getAttribute("src") === "x").length), 0);
}

async function done({ page, context, errors }) {
  await noMarkup(page);
  assert.deepEqual(await violations(page), []);
  assert.deepEqual(errors.filter((e) => !/__pwned/.test(e)), []);
  await context.close();
}

test("the panel: rows, sub lines, pills, chip, preview, passage, lightbox and toasts", async () => {
  const p = await openPage(browser, { window: "panel", answers: { "ask:search": reply(hostileHits, { filters }), "ask:text": { text: `${evil} the passage ${evil}` }, "ask:similar": reply(hostileHits) } });
  const { page } = p;
  const input = page.locator(".panel input.query");
  await input.fill("evil");
  await page.waitForSelector("#hit-1");
  await noMarkup(page);
  const row = await page.$eval("#hit-1", (r) => ({ name: r.querySelector(".name").textContent, sub: r.querySelector(".sub").textContent, html: r.querySelector(".sub").innerHTML }));
  assert.equal(row.name, name);
  assert.equal(row.sub, `${evil} and <script>globalThis.__pwned=3</script>`);
  assert.match(row.html, /^<mark>&lt;img/);
  assert.equal(await page.$eval("#hit-2 .where", (w) => w.textContent), `… › ${folder} › sub`);
  assert.deepEqual(await page.$$eval(".filters .pill", (p) => p.map((x) => x.textContent)), [`in ${evil}`, `.${evil}`, `not ${evil}`, `“${evil}”`]);
  // Long names stay inside the list and the preview.
  assert.ok(await page.$eval(".results", (r) => r.scrollWidth <= r.clientWidth + 1));
  assert.ok(await page.$eval(".preview", (r) => r.scrollWidth <= r.clientWidth + 1));
  assert.equal(await page.locator(".preview h3").textContent(), name);
  assert.equal(await page.locator(".preview .path").textContent(), path);
  const facts = await page.$$eval(".preview .facts .pill", (p) => p.map((x) => x.textContent));
  assert.ok(facts.includes(evil));
  assert.ok(facts.includes(evil.slice(0, 10).replace(/:/g, "-")));
  await screenshot(page, "panel-hostile");
  // A passage, the lightbox reader and the chip of a likeness search.
  await input.press("ArrowDown");
  await input.press("ArrowDown");
  await waitCalls(page, "ask:text");
  await page.waitForFunction(() => document.querySelector(".preview .quote")?.textContent.includes("the passage"));
  assert.equal(await page.locator(".preview .quote").textContent(), `${evil} the passage ${evil}`);
  await input.press("Space");
  await page.waitForFunction(() => document.querySelector(".lightbox .reader")?.textContent.includes("the passage"));
  assert.equal(await page.locator(".lightbox .reader").textContent(), `${evil} the passage ${evil}`);
  await noMarkup(page);
  await page.keyboard.press("Escape");
  await input.press("ArrowUp");
  await input.press("ArrowUp");
  await input.press("Tab");
  await page.waitForSelector(".example-chip");
  assert.equal(await page.locator(".example-chip .label").textContent(), name);
  assert.equal(await page.locator(".example-chip").getAttribute("title"), `Searching by ${name}`);
  assert.ok(await page.$eval(".example-chip", (c) => c.getBoundingClientRect().width < 260));
  // An error text shows word for word.
  await answer(page, "ask:similar", (r) => {
    throw values;
  }, evil);
  await input.press("Escape");
  await input.fill("evil");
  await page.waitForSelector("#hit-1");
  await input.press("Tab");
  await page.waitForSelector(".toast");
  assert.equal(await page.locator(".toast").textContent(), evil);
  await done(p);
});

test("the main window: cards, belongs-in, the index card and the update notice", async () => {
  const p = await openPage(browser, {
    window: "main",
    answers: { get_config: { ...defaultConfig, updates: true }, "ask:update_check": { newer: true, latest: evil }, "ask:example": reply(hostileHits) },
  });
  const { page } = p;
  await page.evaluate((x) => globalThis.__mock.drop("drop", [x]), `/home/ana/${evil}.png`);
  await page.waitForSelector(".card#hit-1");
  assert.equal(await page.locator("#hit-1 .name").textContent(), name);
  assert.ok(await page.$eval("#hit-1", (c) => c.querySelector(".name").getBoundingClientRect().right <= c.getBoundingClientRect().right + 1));
  assert.equal(await page.locator(".example-chip .label").textContent(), `${evil}.png`);
  const belongs = page.locator(".insight .belongs:has(b)");
  assert.equal(await belongs.locator("b").textContent(), "sub");
  assert.equal(await belongs.getAttribute("title"), `… › ${folder} › sub`);
  await page.waitForSelector(".nav-item.update");
  assert.equal(await page.locator(".nav-item.update span").textContent(), `Version ${evil} is out`);
  await emit(page, "index", { running: true, phase: "reading", done: 1, total: 2, current: path });
  assert.equal(await page.locator(".index-card .current").textContent(), path);
  assert.ok(await page.$eval(".sidebar", (s) => s.scrollWidth <= s.clientWidth + 1));
  await screenshot(page, "main-hostile");
  await done(p);
});

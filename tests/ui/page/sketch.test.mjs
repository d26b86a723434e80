// The sketch overlay in a real browser over the mock shell.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { calls, cover, defaultConfig, launch, openPage, reply, hit, screenshot, violations, waitCalls, withoutBlur } from "../harness.mjs";
import { settle } from "../stored.mjs";

let browser;
before(async () => (browser = await launch()));
after(() => browser?.close());

async function sketch(options = {}) {
  const opened = await openPage(browser, {
    ...options,
    answers: { "ask:collections": { collections: [] }, save_example: "/home/ana/.cache/app.quenzo.search/Cache/examples/e1.png", "ask:example": reply([hit(1), hit(2)]), ...(options.answers ?? {}) },
  });
  await opened.page.click(".titlebar .draw");
  await opened.page.waitForSelector(".veil .sketch canvas");
  // The veil rises into place; points are read against where it settles.
  await risen(opened.page);
  return opened;
}

const risen = (page) => page.waitForFunction(() => document.querySelector(".veil")?.getAnimations().every((a) => a.playState === "finished"));

async function done({ page, context, errors }) {
  assert.deepEqual(await violations(page), []);
  assert.deepEqual(errors, []);
  await context.close();
}

// Draws through points given as fractions of the canvas's displayed box.
async function draw(page, points) {
  const box = await page.locator(".sketch canvas").boundingBox();
  const at = ([fx, fy]) => [box.x + fx * box.width, box.y + fy * box.height];
  await page.mouse.move(...at(points[0]));
  await page.mouse.down();
  for (const p of points.slice(1)) await page.mouse.move(...at(p), { steps: 6 });
  await page.mouse.up();
}

// The colour of the drawing at a point of its 560 by 400 pixels.
// Strokes are smoothed at their edges, so colours are compared loosely.
function near(got, want, where) {
  assert.ok(got.every((c, i) => Math.abs(c - want[i]) <= 16), `${where}: ${got} is not near ${want}`);
}

// The most inked pixel within 3 pixels of a point (mouse steps land on
// whole screen pixels, so a stroke may pass a little beside it).
const inked = (page, x, y) =>
  page.$eval(".sketch canvas", (c, [x, y]) => {
    const d = c.getContext("2d").getImageData(x - 3, y - 3, 7, 7).data;
    let best = [255, 255, 255];
    for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] < best[0] + best[1] + best[2]) best = [d[i], d[i + 1], d[i + 2]];
    return best;
  }, [x, y]);

const pixel = (page, x, y) => page.$eval(".sketch canvas", (c, [x, y]) => [...c.getContext("2d").getImageData(x, y, 1, 1).data.slice(0, 3)], [x, y]);

test("Find on an untouched canvas, or after Clear, does nothing", async () => {
  const p = await sketch();
  const { page } = p;
  await page.click(".sketch .find");
  await draw(page, [[0.2, 0.2], [0.8, 0.8]]);
  await page.click(".sketch .clear");
  assert.deepEqual(await pixel(page, 280, 200), [255, 255, 255]);
  await page.click(".sketch .find");
  // A save would follow an encode of the canvas: once one begun after the
  // click has ended, so would one the click had begun.
  await page.$eval(".sketch canvas", (c) => new Promise((r) => c.toBlob((b) => b.arrayBuffer().then(r), "image/png")));
  await settle(page);
  assert.equal((await calls(page, "save_example")).length, 0);
  assert.equal(await page.locator(".veil").count(), 1);
  await done(p);
});

test("Find saves the drawing as a PNG of 560 by 400 and searches by it; the overlay closes", async () => {
  const p = await sketch();
  const { page } = p;
  await draw(page, [[0.1, 0.5], [0.9, 0.5]]);
  await page.click(".sketch .find");
  const [saved] = await waitCalls(page, "save_example");
  assert.equal(saved.args.extension, "png");
  const bytes = Buffer.from(saved.args.bytes);
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.deepEqual([bytes.readUInt32BE(16), bytes.readUInt32BE(20)], [560, 400]);
  const [search] = await waitCalls(page, "ask:example");
  assert.equal(search.args.request.path, "/home/ana/.cache/app.quenzo.search/Cache/examples/e1.png");
  await page.waitForSelector("#hit-1");
  assert.equal(await page.locator(".veil").count(), 0);
  await done(p);
});

test("a canvas shown smaller than 560 px keeps the drawing's proportions; inks colour what comes next", async () => {
  const p = await sketch({ viewport: { width: 520, height: 640 } });
  const { page } = p;
  const box = await page.locator(".sketch canvas").boundingBox();
  assert.ok(box.width < 560 && Math.abs(box.width / box.height - 1.4) < 0.02, JSON.stringify(box));
  // A stroke along the displayed diagonal lands on the picture's diagonal.
  await draw(page, [[0.05, 0.05], [0.95, 0.95]]);
  for (const [x, y] of [[56, 40], [280, 200], [504, 360]]) near(await inked(page, x, y), [17, 17, 17], `${x},${y}`);
  assert.deepEqual(await pixel(page, 504, 40), [255, 255, 255]);
  await page.click('.sketch .ink[aria-label="#d23b3b"]');
  await draw(page, [[0.5, 0.2], [0.5, 0.3]]);
  near(await inked(page, 280, 100), [0xd2, 0x3b, 0x3b], "red");
  // The pointer is captured: the stroke reaches the edge, and a release
  // outside the canvas still ends it.
  await page.click('.sketch .ink[aria-label="#2f6fd8"]');
  const edge = await page.locator(".sketch canvas").boundingBox();
  await page.mouse.move(edge.x + edge.width * 0.6, edge.y + edge.height * 0.8);
  await page.mouse.down();
  await page.mouse.move(edge.x + edge.width + 30, edge.y + edge.height * 0.8, { steps: 8 });
  await page.mouse.up();
  near(await inked(page, 555, 320), [0x2f, 0x6f, 0xd8], "blue at the edge");
  await page.mouse.move(edge.x + edge.width * 0.3, edge.y + edge.height * 0.95, { steps: 8 });
  assert.deepEqual(await inked(page, 168, 380), [255, 255, 255]);
  await done(p);
});

test("the close button and a press on the veil close without searching", async () => {
  const p = await sketch();
  const { page } = p;
  await draw(page, [[0.3, 0.3], [0.6, 0.6]]);
  await page.click(".sketch .close");
  assert.equal(await page.locator(".veil").count(), 0);
  await page.click(".titlebar .draw");
  await risen(page);
  await draw(page, [[0.3, 0.3], [0.6, 0.6]]);
  // A press inside the sketch but off the canvas keeps it open.
  await page.mouse.click((await page.locator(".sketch header").boundingBox()).x + 40, (await page.locator(".sketch header").boundingBox()).y + 10);
  assert.equal(await page.locator(".veil").count(), 1);
  await page.mouse.click(5, 400);
  assert.equal(await page.locator(".veil").count(), 0);
  await settle(page);
  assert.equal((await calls(page, "save_example")).length, 0);
  assert.equal((await calls(page, "ask:example")).length, 0);
  await done(p);
});

test("a refused save shows its error and leaves the overlay open", async () => {
  const p = await sketch({ answers: { save_example: { error: "the example is too large" } } });
  const { page } = p;
  await draw(page, [[0.3, 0.3], [0.6, 0.6]]);
  await page.click(".sketch .find");
  await page.waitForSelector('.toast:text-is("the example is too large")');
  assert.equal(await page.locator(".veil").count(), 1);
  assert.equal((await calls(page, "ask:example")).length, 0);
  await done(p);
});

test("screenshots of the sketch in both themes", async () => {
  for (const scheme of ["light", "dark"]) {
    const p = await sketch({ answers: { get_config: { roots: [{ path: "/home/ana/Pictures", exclude: [] }], theme: scheme, accent: "gold", language: "en", setup_done: true, updates: false } } });
    await p.page.click('.sketch .ink[aria-label="#2f9e5b"]');
    await draw(p.page, [[0.2, 0.7], [0.35, 0.3], [0.5, 0.7], [0.65, 0.3], [0.8, 0.7]]);
    await screenshot(p.page, `sketch-${scheme}`);
    await done(p);
  }
});

test("the chip of a sketch search says it is your sketch, not the saved file's name", async () => {
  const cases = [["light", "en", "Your sketch", "Searching by Your sketch"], ["dark", "vi", "Bản vẽ của bạn", null]];
  for (const [theme, language, label, title] of cases) {
    const p = await sketch({ answers: { get_config: { ...defaultConfig, theme, language }, save_example: "/home/ana/.cache/app.quenzo.search/Cache/examples/example-6c01016d8e2f.png" }, scheme: theme });
    const { page } = p;
    await draw(page, [[0.1, 0.5], [0.9, 0.5]]);
    await page.click(".sketch .find");
    await waitCalls(page, "ask:example");
    await page.waitForSelector("#hit-1");
    assert.equal(await page.locator(".example-chip .label").textContent(), label);
    if (title) assert.equal(await page.locator(".example-chip").getAttribute("title"), title);
    assert.doesNotMatch(await page.locator(".searchbox").textContent(), /example-/);
    await screenshot(page, `sketch-chip-${theme}-${language}`);
    await done(p);
  }
});

test("without the blur the sketch card and its header hide the page behind, in both themes", async () => {
  for (const [theme, language] of [["light", "en"], ["dark", "en"], ["dark", "vi"]]) {
    const p = await sketch({ answers: { get_config: { ...defaultConfig, theme, language } }, scheme: theme });
    const { page } = p;
    await withoutBlur(page);
    for (const selector of [".sketch", ".sketch .clear"]) {
      const c = await cover(page, selector);
      assert.ok(c >= 0.85, `${theme} ${selector}: ${c.toFixed(2)} hidden`);
    }
    await screenshot(page, `sketch-noblur-${theme}-${language}`);
    await done(p);
  }
});

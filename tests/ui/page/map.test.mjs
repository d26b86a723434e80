// The map view in the page: clusters, legend, hover tips, drag against
// click, zoom around the pointer and its limits, the empty state.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { calls, defaultConfig, frames, launch, limit, openPage, reply, screenshot, violations } from "../harness.mjs";

let browser;
before(async () => (browser = await launch()));
after(() => browser?.close());

const folders = ["Beach", "Tax", "Recipes"];
const kinds = ["image", "pdf", "doc", "audio", "video", "screenshot"];
// Three groups of linked files around three centres, and a few loose ones.
export function sampleMap(n = 60) {
  const points = [];
  const links = [];
  for (let i = 0; i < n; i++) {
    const g = i % 3;
    const a = i * 2.39996;
    const r = 0.3 + 0.25 * ((i * 7) % 11) / 11;
    points.push({
      file: i + 1,
      x: [-2, 2, 0][g] + r * Math.cos(a),
      y: [-1, -1, 2][g] + r * Math.sin(a),
      kind: g === 0 ? (i % 2 ? "image" : "video") : kinds[(g + i) % kinds.length],
      path: `/home/ana/${folders[g]}/file-${i + 1}.${g === 0 ? "jpg" : "pdf"}`,
    });
    if (i >= 3) links.push([i + 1, i - 2, 0.5 + ((i * 13) % 10) / 20]);
  }
  return { points, links };
}

// Counts the pointer events the page has handled: the document hears each
// one after the map's canvas.
const countInput = (page) => page.addInitScript(() => {
  globalThis.__heard = { pointermove: 0, pointerup: 0 };
  for (const type of Object.keys(globalThis.__heard)) document.addEventListener(type, () => (globalThis.__heard[type] += 1));
});

async function openMap(answers = {}, options = {}) {
  const opened = await openPage(browser, { answers: { "ask:map": sampleMap(), "ask:similar": reply([]), ...answers }, prepare: countInput, ...options });
  await opened.page.click('.nav-item[data-view="map"]');
  await opened.page.waitForSelector(".map-view[data-ready], .map-view > .empty");
  // The map grows in for 1100 ms from the moment it is ready, which was
  // before this.
  opened.readyAt = await opened.page.evaluate(() => performance.now());
  return opened;
}

// Once the map has grown in: its grow time has passed on the page's clock,
// and the frames after that have drawn it whole.
async function grown({ page, readyAt }) {
  await page.waitForFunction((end) => performance.now() >= end, readyAt + 1100);
  await frames(page);
}

// Does what act does with the mouse and waits until the page has handled
// the pointer event of that type it causes.
async function handled(page, type, act) {
  const before = await page.evaluate((t) => globalThis.__heard[t], type);
  await act();
  await page.waitForFunction(([t, n]) => globalThis.__heard[t] > n, [type, before]);
}

const zoomIs = (page, zoom) => page.waitForFunction((z) => document.querySelector(".map").mapState().zoom === z, zoom);

const state = (page) => page.evaluate(() => {
  const s = document.querySelector(".map").mapState();
  return { ...s, screen: undefined };
});
async function pointOf(page, file) {
  return page.evaluate((f) => {
    const map = document.querySelector(".map");
    const p = map.mapState().screen(f);
    const box = map.querySelector("canvas").getBoundingClientRect();
    return { x: box.left + p.x, y: box.top + p.y };
  }, file);
}

test("the map asks for 6,000 points, lays them out, names its clusters and shows in both themes", async () => {
  for (const scheme of ["light", "dark"]) {
    const opened = await openMap({ get_config: { ...defaultConfig, theme: scheme } });
    const { page, context, errors } = opened;
    assert.deepEqual((await calls(page, "ask:map")).map((c) => c.args.request), [{ op: "map", limit: 6000 }]);
    const s = await state(page);
    assert.equal(s.nodes.length, 60);
    assert.deepEqual(s.clusters.map((c) => [c.name, c.size]), [["Beach", 20], ["Tax", 20], ["Recipes", 20]]);
    assert.deepEqual(await page.locator(".legend .pill").allTextContents(), ["Photos", "Screenshots", "PDFs", "Documents", "Audio", "Video"]);
    assert.equal(await page.locator(".map-hint").textContent(), "Scroll to zoom · drag to move · click a kind to hide it");
    await grown(opened);
    await screenshot(page, `map-${scheme}`);
    assert.deepEqual(await violations(page), []);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test("hovering a dot shows its tip and ties; a click searches for files like it", async () => {
  const opened = await openMap();
  const { page, context, errors } = opened;
  // Once the map has grown in, so the dots sit where the tip is placed.
  await grown(opened);
  const p = await pointOf(page, 10);
  await page.mouse.move(p.x, p.y);
  await page.waitForSelector(".map .tip:not([hidden])");
  assert.equal(await page.locator(".map .tip b").textContent(), "file-10.jpg");
  assert.equal(await page.locator(".map .tip .trail").textContent(), "… › ana › Beach");
  assert.equal(await page.locator(".map .tip .related").textContent(), "Tied to 2 related");
  assert.equal((await state(page)).hovered, 10);
  await screenshot(page, "map-hover");
  // A move of 2 px between press and release is still a click.
  await page.mouse.down();
  await page.mouse.move(p.x + 1, p.y + 1);
  await page.mouse.up();
  await page.waitForSelector(".search-view");
  await page.waitForFunction(() => globalThis.__mock.callsOf("ask:similar").length > 0);
  assert.equal((await calls(page, "ask:similar"))[0].args.request.file, 10);
  assert.deepEqual(errors, []);
  await context.close();
});

test("a drag pans the map and, ending on a dot, is no click", async () => {
  const { page, context } = await openMap();
  const a = await pointOf(page, 5);
  const b = await pointOf(page, 6);
  const before = (await state(page)).pan;
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(a.x + 3, a.y + 3, { steps: 1 });
  await page.mouse.move(b.x, b.y, { steps: 6 });
  await handled(page, "pointerup", () => page.mouse.up());
  const after = (await state(page)).pan;
  assert.ok(Math.abs(after.x - before.x - (b.x - a.x)) < 1.5 && Math.abs(after.y - before.y - (b.y - a.y)) < 1.5, JSON.stringify({ before, after }));
  // A click would have searched at the release; the window is for a late one.
  await page.waitForTimeout(limit(100));
  assert.equal((await calls(page, "ask:similar")).length, 0);
  assert.equal(await page.locator(".map-view").count(), 1);
  await context.close();
});

test("the wheel zooms around the pointer and stops at 0.6 and 40", async () => {
  const { page, context } = await openMap();
  const p = await pointOf(page, 7);
  await page.mouse.move(p.x, p.y);
  await page.mouse.wheel(0, -300);
  await page.waitForFunction(() => document.querySelector(".map").mapState().zoom !== 1);
  const s = await state(page);
  assert.ok(Math.abs(s.zoom - Math.exp(0.45)) < 1e-6, String(s.zoom));
  const q = await pointOf(page, 7);
  assert.ok(Math.hypot(q.x - p.x, q.y - p.y) < 0.5, "the point under the pointer stays put");
  for (let i = 0; i < 20; i++) await page.mouse.wheel(0, -1000);
  await zoomIs(page, 40);
  assert.equal((await state(page)).zoom, 40);
  await screenshot(page, "map-zoomed");
  for (let i = 0; i < 20; i++) await page.mouse.wheel(0, 1000);
  await zoomIs(page, 0.6);
  assert.equal((await state(page)).zoom, 0.6);
  await context.close();
});

test("the legend hides and shows kinds; hiding every kind leaves the legend", async () => {
  const { page, context } = await openMap();
  const pdf = page.locator('.legend .pill[data-kind="pdf"]');
  await pdf.click();
  assert.equal(await pdf.getAttribute("class"), "pill off");
  // A hidden kind's dot is not hit.
  const p = await pointOf(page, 6); // a pdf
  // The hover is set as the move is handled.
  await handled(page, "pointermove", () => page.mouse.move(p.x, p.y));
  const hovered = (await state(page)).hovered;
  assert.notEqual(hovered, 6);
  await pdf.click();
  assert.equal(await pdf.getAttribute("class"), "pill");
  for (const pill of await page.locator(".legend .pill").all()) await pill.click();
  assert.equal(await page.locator(".legend .pill.off").count(), 6);
  await page.mouse.move(10, 10);
  await screenshot(page, "map-all-hidden");
  await context.close();
});

test("fewer than 3 points, and a failed map, give the empty state", async () => {
  for (const [answer, toast] of [[{ points: sampleMap().points.slice(0, 2), links: [] }, null], [{ error: "no vectors yet" }, "no vectors yet"]]) {
    const { page, context, errors } = await openMap({ "ask:map": answer });
    assert.equal(await page.locator(".map-view .empty p").textContent(), "The map appears once a few files are read.");
    assert.equal(await page.locator(".map").count(), 0);
    if (toast) assert.equal(await page.locator(".toast").textContent(), toast);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

// What the map's own canvas is told to draw, frame by frame: its texts with
// where and in what font, and its dots (sprites and filled arcs), in order.
const recordDrawing = (page) => page.addInitScript(() => {
  const proto = CanvasRenderingContext2D.prototype;
  const frames = (globalThis.__drawn = { last: [], now: [] });
  const own = (g) => g.canvas.isConnected && g.canvas.closest?.(".map");
  const clear = proto.clearRect;
  proto.clearRect = function (...a) {
    if (own(this)) {
      frames.last = frames.now;
      frames.now = [];
    }
    return clear.apply(this, a);
  };
  const text = proto.fillText;
  proto.fillText = function (t, x, y, ...a) {
    if (own(this)) frames.now.push({ op: "text", text: t, x, y, font: this.font, width: this.measureText(t).width });
    return text.call(this, t, x, y, ...a);
  };
  for (const name of ["drawImage", "fill"]) {
    const f = proto[name];
    proto[name] = function (...a) {
      if (own(this)) frames.now.push({ op: "dot" });
      return f.apply(this, a);
    };
  }
});
const lastFrame = async (page) => {
  await frames(page);
  return page.evaluate(() => globalThis.__drawn.last);
};

test("cluster names are written over the dots, also when held at the top edge", async () => {
  const opened = await openMap({}, { prepare: async (page) => ((await countInput(page)), await recordDrawing(page)) });
  const { page, context, errors } = opened;
  await grown(opened);
  const names = (drawn) => drawn.flatMap((d, i) => (d.op === "text" && d.font.startsWith("10px") ? [[d.text, d.y, i]] : []));
  const cases = [["as laid out", null], ["dragged up off the top", -260]];
  for (const [name, drag] of cases) {
    if (drag) {
      await page.mouse.move(640, 500);
      await page.mouse.down();
      await page.mouse.move(640, 500 + drag, { steps: 5 });
      await handled(page, "pointerup", () => page.mouse.up());
    }
    const drawn = await lastFrame(page);
    const lastDot = drawn.findLastIndex((d) => d.op === "dot");
    const written = names(drawn);
    assert.deepEqual(written.map(([t]) => t).sort(), ["BEACH · 20", "RECIPES · 20", "TAX · 20"], name);
    for (const [text, , i] of written) assert.ok(i > lastDot, `${name}: ${text} is written before a dot`);
    if (drag) assert.ok(written.some(([, y]) => y === 14), `${name}: a name held at the top edge`);
  }
  await screenshot(page, "map-names-top-edge");
  assert.deepEqual(errors, []);
  await context.close();
});

test("the names of a hovered dot's ties never overlap, however close the ties sit", async () => {
  // One hub with ten ties crowded in a row under it, and three groups far off.
  const base = sampleMap(30);
  const points = [...base.points, { file: 100, x: 0, y: 0, kind: "pdf", path: "/home/ana/Tax/hub.pdf" }];
  const links = [...base.links];
  for (let k = 0; k < 10; k++) {
    points.push({ file: 101 + k, x: -0.1 + 0.02 * k, y: 0.15 + 0.005 * (k % 2), kind: "doc", path: `/home/ana/Tax/tied note ${k + 1}.docx` });
    links.push([100, 101 + k, 0.9]);
  }
  for (const scheme of ["light", "dark"]) {
    const opened = await openMap({ get_config: { ...defaultConfig, theme: scheme }, "ask:map": { points, links } }, { prepare: async (page) => ((await countInput(page)), await recordDrawing(page)) });
    const { page, context, errors } = opened;
    await grown(opened);
    const p = await pointOf(page, 100);
    await page.mouse.move(p.x, p.y);
    await page.waitForFunction(() => document.querySelector(".map").mapState().hovered === 100);
    const labels = (await lastFrame(page)).filter((d) => d.op === "text" && d.font.startsWith("12px"));
    assert.ok(labels.length >= 3, `only ${labels.length} names written`);
    const boxes = labels.map((l) => ({ text: l.text, x0: l.x - l.width / 2, x1: l.x + l.width / 2, y0: l.y - 10, y1: l.y + 2 }));
    for (const [i, a] of boxes.entries()) {
      for (const b of boxes.slice(i + 1)) {
        const apart = a.x1 <= b.x0 || b.x1 <= a.x0 || a.y1 <= b.y0 || b.y1 <= a.y0;
        assert.ok(apart, `${a.text} overlaps ${b.text}`);
      }
    }
    await screenshot(page, `map-ties-${scheme}`);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test("a map of 6,000 points keeps the worker's layout, pans and hovers over its still layer", async () => {
  const big = sampleMap(6000);
  const opened = await openMap({ "ask:map": big });
  const { page, context, errors } = opened;
  await grown(opened);
  const s = await state(page);
  assert.equal(s.nodes.length, 6000);
  await screenshot(page, "map-6000");
  const p = await pointOf(page, 4000);
  await page.mouse.move(p.x, p.y);
  await page.waitForSelector(".map .tip:not([hidden])");
  assert.equal((await state(page)).hovered !== null, true);
  await screenshot(page, "map-6000-hover");
  await page.mouse.move(20, 20);
  await page.mouse.move(p.x + 200, p.y + 40);
  await page.mouse.down();
  await page.mouse.move(p.x + 100, p.y, { steps: 5 });
  await handled(page, "pointerup", () => page.mouse.up());
  const after = await state(page);
  assert.ok(Math.abs(after.pan.x + 100) < 1.5 && Math.abs(after.pan.y + 40) < 1.5, JSON.stringify(after.pan));
  await screenshot(page, "map-6000-panned");
  assert.deepEqual(errors, []);
  await context.close();
});

// The map view in the page: clusters, legend, hover tips, drag against
// click, zoom around the pointer and its limits, the empty state.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { calls, cover, defaultConfig, frames, launch, limit, openPage, reply, screenshot, violations } from "../harness.mjs";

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
  await reachProbe(opened.page);
  return opened;
}

// The map's state as the view offers it to tests (lib/probe.js), as
// mapState() in the page, so the page's own waits can read it.
const reachProbe = (page) => page.evaluate(async () => {
  const { probe } = await import("/lib/probe.js");
  globalThis.mapState = () => probe("map");
});

// Once the map has grown in: its grow time, from the moment it was ready,
// has passed on the page's clock, and the frames after that have drawn it
// whole.
async function grown({ page }) {
  await page.waitForFunction(() => performance.now() >= mapState().grownAt);
  await frames(page);
}

// Does what act does with the mouse and waits until the page has handled
// the pointer event of that type it causes.
async function handled(page, type, act) {
  const before = await page.evaluate((t) => globalThis.__heard[t], type);
  await act();
  await page.waitForFunction(([t, n]) => globalThis.__heard[t] > n, [type, before]);
}

const zoomIs = (page, zoom) => page.waitForFunction((z) => mapState().zoom === z, zoom);

const state = (page) => page.evaluate(() => {
  const s = mapState();
  return { ...s, screen: undefined };
});
async function pointOf(page, file) {
  return page.evaluate((f) => {
    const map = document.querySelector(".map");
    const p = mapState().screen(f);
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
  // Pointer events carry whole pixels: the point under the pointer stays
  // put, and the dot beside it moves away by its distance times the zoom.
  const m = { x: Math.round(p.x), y: Math.round(p.y) };
  await page.mouse.move(m.x, m.y);
  await page.mouse.wheel(0, -300);
  await page.waitForFunction(() => mapState().zoom !== 1);
  const s = await state(page);
  assert.ok(Math.abs(s.zoom - Math.exp(0.45)) < 1e-6, String(s.zoom));
  const q = await pointOf(page, 7);
  const k = s.zoom;
  assert.ok(Math.hypot(q.x - (m.x + (p.x - m.x) * k), q.y - (m.y + (p.y - m.y) * k)) < 0.05, `the point under the pointer stays put: ${JSON.stringify([p, q])}`);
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
    const boxes = await page.evaluate(() => mapState().names);
    for (const b of boxes) assert.ok(b.y0 >= 6, `${name}: ${b.text} touches the top edge (${b.y0})`);
    if (drag) assert.ok(boxes.some((b) => b.y0 === 6), `${name}: a name held at the top edge ${JSON.stringify(boxes)}`);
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
    await page.waitForFunction(() => mapState().hovered === 100);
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

// Clusters as a real collection gives them: two "Wallpapers" groups side by
// side (their names ran together), one at the very top, a crowd of small
// groups, and dots spread down to the lower edge.
function crowdedMap() {
  const points = [];
  const links = [];
  const groups = [
    ["Wallpapers", -0.25, -0.2, "image"], ["Wallpapers", 0.25, -0.2, "image"], ["Icons", 0, -1.3, "screenshot"],
    ["Manuals", -1.2, 0.9, "pdf"], ["Notes", 1.2, 0.95, "doc"], ["Recordings", -0.9, 1.25, "audio"], ["Clips", 0.9, 1.3, "video"],
    ["Taxes", -1.4, -0.8, "pdf"], ["Recipes", 1.4, -0.8, "doc"],
  ];
  let file = 0;
  for (const [g, [folder, cx, cy, kind]] of groups.entries()) {
    const first = file + 1;
    for (let k = 0; k < 4 + (g % 3); k++) {
      file += 1;
      points.push({ file, x: cx + 0.12 * Math.cos(k * 2.4), y: cy + 0.12 * Math.sin(k * 2.4), kind, path: `/home/ana/${folder}/item-${file}.${kind === "pdf" ? "pdf" : "jpg"}` });
      if (file > first) links.push([file, file - 1, 0.8]);
    }
  }
  return { points, links };
}

test("at 900x600 the names stay apart and inside, and the legend and the hint stay readable over the dots", async () => {
  for (const [theme, language] of [["light", "en"], ["dark", "en"], ["light", "vi"], ["dark", "vi"]]) {
    const where = `${theme}, ${language}`;
    const opened = await openMap({ "ask:map": crowdedMap(), get_config: { ...defaultConfig, theme, language } }, { viewport: { width: 900, height: 600 } });
    const { page, context, errors } = opened;
    await grown(opened);
    const s = await page.evaluate(() => {
      const map = document.querySelector(".map");
      const state = mapState();
      const origin = map.querySelector("canvas").getBoundingClientRect();
      // The hint lets the pointer through; for this look it is hit like the pills.
      const hint = map.querySelector(".map-hint");
      hint.style.pointerEvents = "auto";
      const local = (e) => {
        const r = e.getBoundingClientRect();
        return { x0: r.left - origin.left, y0: r.top - origin.top, x1: r.right - origin.left, y1: r.bottom - origin.top, on: document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2)?.closest(".legend .pill, .map-hint") === e };
      };
      const seen = { names: state.names, dots: state.dots, w: origin.width, h: origin.height, pills: [...map.querySelectorAll(".legend .pill")].map(local), hint: local(hint) };
      hint.style.pointerEvents = "";
      return seen;
    });
    const apart = (a, b) => a.x1 <= b.x0 || b.x1 <= a.x0 || a.y1 <= b.y0 || b.y1 <= a.y0;
    assert.equal(s.names.length, 9, `${where}: every cluster is named ${JSON.stringify(s.names)}`);
    for (const [i, a] of s.names.entries()) {
      assert.ok(a.x0 >= 0 && a.y0 >= 4 && a.x1 <= s.w && a.y1 <= s.h, `${where}: ${a.text} leaves the canvas`);
      for (const b of s.names.slice(i + 1)) assert.ok(apart(a, b), `${where}: ${a.text} overlaps ${b.text}`);
      for (const c of [...s.pills, s.hint]) assert.ok(apart(a, c), `${where}: ${a.text} lies on the legend or the hint`);
    }
    const under = (c) => s.dots.filter((d) => d.x + d.r > c.x0 && d.x - d.r < c.x1 && d.y + d.r > c.y0 && d.y - d.r < c.y1).length;
    for (const c of [...s.pills, s.hint]) {
      assert.ok(c.on, `${where}: the legend or the hint is not on top`);
      assert.equal(under(c), 0, `${where}: dots under the legend or the hint`);
    }
    for (const p of s.pills) assert.ok(apart(p, s.hint), `${where}: the legend runs under the hint`);
    for (const selector of [".legend .pill", ".map-hint"]) assert.ok((await cover(page, selector)) >= 0.85, `${where}: ${selector} has no ground of its own`);
    await screenshot(page, `map-900-${theme}-${language}`);
    // Dragged so dots lie under the legend: its ground still hides them.
    await page.mouse.move(450, 300);
    await page.mouse.down();
    await page.mouse.move(450, 440, { steps: 5 });
    await page.mouse.up();
    await frames(page);
    const moved = await page.evaluate(() => mapState().names);
    for (const [i, a] of moved.entries()) for (const b of moved.slice(i + 1)) assert.ok(apart(a, b), `${where}, panned: ${a.text} overlaps ${b.text}`);
    await screenshot(page, `map-900-panned-${theme}-${language}`);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

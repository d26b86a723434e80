// Where the map writes its cluster names, over a table of crowded layouts:
// no two names overlap, none leaves the canvas or touches the legend or the
// hint, and a name finds the place clear of dots when there is one.
import assert from "node:assert/strict";
import { test } from "node:test";
import { edgeMargin, placeNames } from "../../../app/ui/views/map-labels.js";

// A fixed pseudo-random sequence, so every run lays out the same maps.
function random(seed) {
  let s = seed >>> 0;
  return () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
}

// A cluster of dots in a ring around (x, y) and its name of width w, as
// the map measures them (10 px text: 9 above the baseline, 3 below).
function cluster(x, y, spread, w, count = 5) {
  const dots = Array.from({ length: count }, (_, i) => ({ x: x + spread * Math.cos(i * 2.4), y: y + spread * Math.sin(i * 2.4), r: 6 }));
  const name = {
    width: w,
    ascent: 9,
    descent: 3,
    x: dots.reduce((s, d) => s + d.x, 0) / count,
    top: Math.min(...dots.map((d) => d.y - d.r)),
    bottom: Math.max(...dots.map((d) => d.y + d.r)),
    left: Math.min(...dots.map((d) => d.x - d.r)),
    right: Math.max(...dots.map((d) => d.x + d.r)),
  };
  return { name, dots };
}

function layoutOf(clusters, extra = []) {
  return { names: clusters.map((c) => c.name), dots: [...clusters.flatMap((c) => c.dots), ...extra] };
}

const legend = { x0: 12, y0: 396, x1: 460, y1: 422 };
const hint = { x0: 330, y0: 400, x1: 652, y1: 420 };

// name of the case, canvas, clusters, stray dots, boxes to avoid, least
// names placed, names that must be clear of every dot (by index).
const cases = [
  ["two clusters side by side, one name each (the names ran together)", [662, 430], [cluster(300, 200, 20, 92), cluster(340, 200, 20, 92)], [], [], 2, [0, 1]],
  ["a cluster at the top edge", [662, 430], [cluster(330, 4, 14, 120)], [], [], 1, [0]],
  ["clusters in the four corners", [662, 430], [cluster(4, 4, 10, 110), cluster(658, 4, 10, 110), cluster(4, 426, 10, 110), cluster(658, 426, 10, 110)], [], [], 4, []],
  ["a name wider than its room beside the edge", [662, 430], [cluster(640, 200, 10, 300)], [], [], 1, []],
  ["another cluster's dots fill the space above", [662, 430], [cluster(330, 220, 16, 100), cluster(330, 170, 30, 60, 14)], [], [], 2, [0]],
  ["a cluster right above the legend and the hint", [662, 430], [cluster(120, 360, 14, 90), cluster(500, 370, 14, 90)], [], [legend, hint], 2, [0, 1]],
  ["ten clusters stacked in one small spot", [662, 430], Array.from({ length: 10 }, (_, i) => cluster(300 + (i % 3) * 6, 200 + i * 4, 12, 96)), [], [], 6, []],
  ["a dense field of stray dots everywhere", [662, 430], [cluster(200, 150, 16, 90), cluster(420, 260, 16, 90)],
    Array.from({ length: 900 }, (_, i) => ({ x: (i % 45) * 15 + 3, y: Math.floor(i / 45) * 22 + 3, r: 3 })), [], 2, []],
];

// Every invariant of a placement.
function check(what, placed, names, [w, h], avoid) {
  const boxes = placed.filter(Boolean).map((p) => p.box);
  for (const [i, p] of placed.entries()) {
    if (!p) continue;
    const b = p.box;
    assert.ok(b.x0 >= edgeMargin - 1e-9 && b.y0 >= edgeMargin - 1e-9 && b.x1 <= w - edgeMargin + 1e-9 && b.y1 <= h - edgeMargin + 1e-9, `${what}: name ${i} leaves the canvas ${JSON.stringify(b)}`);
    assert.ok(Math.abs(b.x1 - b.x0 - names[i].width) < 1e-9, `${what}: name ${i} keeps its width`);
    assert.ok(Math.abs((p.x - b.x0) - names[i].width / 2) < 1e-9 && Math.abs(p.y - b.y0 - names[i].ascent) < 1e-9, `${what}: name ${i} is written in its box`);
    for (const a of avoid) assert.ok(b.x1 <= a.x0 || a.x1 <= b.x0 || b.y1 <= a.y0 || a.y1 <= b.y0, `${what}: name ${i} over the legend or hint`);
  }
  for (const [i, a] of boxes.entries()) {
    for (const b of boxes.slice(i + 1)) assert.ok(a.x1 <= b.x0 || b.x1 <= a.x0 || a.y1 <= b.y0 || b.y1 <= a.y0, `${what}: two names overlap ${JSON.stringify([a, b])}`);
  }
}

test("crowded layouts: names apart, inside the canvas, off the legend and the hint, clear of dots where they can be", () => {
  for (const [what, [w, h], clusters, stray, avoid, least, clear] of cases) {
    const { names, dots } = layoutOf(clusters, stray);
    const placed = placeNames(names, { width: w, height: h, dots, avoid });
    check(what, placed, names, [w, h], avoid);
    assert.ok(placed.filter(Boolean).length >= least, `${what}: only ${placed.filter(Boolean).length} of ${names.length} placed`);
    for (const i of clear) assert.equal(placed[i]?.dots, 0, `${what}: name ${i} is written over dots`);
  }
});

test("a name that fits nowhere is left out; one wider than the canvas is never written", () => {
  const [w, h] = [200, 40];
  const clusters = Array.from({ length: 8 }, (_, i) => cluster(100, 20, 4, 150 + i));
  const { names, dots } = layoutOf(clusters);
  const placed = placeNames(names, { width: w, height: h, dots });
  check("a strip too small for all", placed, names, [w, h], []);
  assert.ok(placed.filter(Boolean).length >= 1 && placed.some((p) => p === null));
  assert.equal(placeNames([{ ...names[0], width: 400 }], { width: w, height: h })[0], null);
  assert.deepEqual(placeNames([], { width: w, height: h }), []);
});

test("random crowded maps keep every invariant", () => {
  for (let seed = 1; seed <= 40; seed++) {
    const r = random(seed);
    const [w, h] = [[662, 430], [420, 300], [1000, 640]][seed % 3];
    const clusters = Array.from({ length: 4 + Math.floor(r() * 40) }, () => cluster(r() * w, r() * h, 4 + r() * 40, 40 + r() * 160, 3 + Math.floor(r() * 9)));
    const stray = Array.from({ length: Math.floor(r() * 400) }, () => ({ x: r() * w, y: r() * h, r: 3 + r() * 6 }));
    const avoid = seed % 2 ? [{ x0: 12, y0: h - 38, x1: w * 0.6, y1: h - 12 }] : [];
    const { names, dots } = layoutOf(clusters, stray);
    const placed = placeNames(names, { width: w, height: h, dots, avoid });
    check(`seed ${seed}`, placed, names, [w, h], avoid);
    // The first name always finds a place: nothing was taken before it.
    if (names[0].width + 2 * edgeMargin <= w) assert.ok(placed[0], `seed ${seed}: the first name left out`);
  }
});

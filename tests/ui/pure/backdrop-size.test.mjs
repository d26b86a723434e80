// The backdrop canvas's size: at most 2 device pixels per layout pixel and
// 3,000,000 pixels, each quality level a smaller factor.
import assert from "node:assert/strict";
import { test } from "node:test";
import { LEVELS, MAX_PIXELS, Pacing, canvasSize } from "../../../app/ui/backdrop/pacing.js";

test("the canvas keeps to the ratio and pixel caps", () => {
  const cases = [
    // w, h, dpr, scale, level, width, height
    [1280, 800, 1, 1, 0, 1280, 800],
    [800, 500, 3, 1, 0, 1600, 1000],
    [800, 500, 1.25, 1, 0, 1000, 625],
    [1280, 800, 1, 1, 2, 922, 576],
    [1000, 600, 2, 1.5, 0, 2236, 1342],
    [0, 0, 2, 1, 0, 1, 1],
  ];
  for (const [w, h, dpr, scale, level, width, height] of cases) {
    const got = canvasSize(w, h, dpr, scale, level);
    assert.deepEqual([got.width, got.height], [width, height], JSON.stringify([w, h, dpr, scale, level]));
  }
  const uhd = canvasSize(3840, 2160, 2);
  assert.ok(uhd.width * uhd.height <= MAX_PIXELS * 1.001 && uhd.width * uhd.height > MAX_PIXELS * 0.998, `${uhd.width} x ${uhd.height}`);
  assert.equal(Math.round((uhd.width / uhd.height) * 100), Math.round((3840 / 2160) * 100));
  assert.deepEqual(LEVELS, [1, 0.85, 0.72, 0.6]);
});

test("drawings dearer than the page's thread can spare are spaced by their median cost", () => {
  const cases = [
    { costs: [], spacing: 0 },
    { costs: [1, 2, 1], spacing: 5 },
    // One drawing that compiled the programs does not space the rest.
    { costs: [900, 150, 170, 160, 180], spacing: 850 },
    // Only the last five count.
    { costs: [400, 400, 400, 2, 2, 2, 2, 2], spacing: 10 },
  ];
  for (const { costs, spacing } of cases) {
    const pacing = new Pacing();
    for (const ms of costs) pacing.spent(ms);
    assert.equal(pacing.spacing(), spacing, `costs ${costs}`);
  }
});

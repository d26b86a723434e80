// The page at rest: the endless decorations (aurora, the search box's rim,
// the empty heading's sweep and its orb, the primary button's shine) run
// while someone is at the window, rest where they are after 8 s without a
// pointer or a key, and come back with the next input; under reduced motion
// they never run.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { defaultConfig, hit, launch, openPage, reply, violations, pauseClock } from "../harness.mjs";

let browser;
before(async () => (browser = await launch()));
after(() => browser?.close());

const REST = 8000;
// No folders: the idle screen then has the orb, the heading and a primary button.
const bare = { ...defaultConfig, roots: [], theme: "dark" };
const five = ["aurora", "bob", "rim", "shine", "sweep"];

// The endless animations by name with their play state.
const endless = (page) => page.evaluate(() => Object.fromEntries(document.getAnimations()
  .filter((a) => a.effect?.getComputedTiming().iterations === Infinity)
  .map((a) => [a.animationName, a.playState])));
const all = (state) => Object.fromEntries(five.map((n) => [n, state]));

async function open(window, options = {}) {
  const p = await openPage(browser, { window, clock: true, still: false, answers: { get_config: bare }, ...options });
  await p.page.waitForFunction((n) => document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations === Infinity).length >= n, five.length);
  // The page's clock stands still from here; only runFor moves it.
  await pauseClock(p.page);
  return p;
}

async function done({ page, context, errors }) {
  assert.deepEqual(await violations(page), []);
  assert.deepEqual(errors, []);
  await context.close();
}

for (const window of ["panel", "main"]) {
  test(`${window}: the endless decorations rest after 8 s without input, where they are, and a pointer or a key brings them back`, async () => {
    const p = await open(window);
    const { page } = p;
    await page.mouse.move(100, 100);
    await page.mouse.move(110, 105);
    assert.deepEqual(await endless(page), all("running"));
    // Someone who only looks for a while still sees them move.
    await page.clock.runFor(REST - 1000);
    assert.deepEqual(await endless(page), all("running"));
    assert.equal(await page.evaluate(() => document.documentElement.hasAttribute("data-rest")), false);
    await page.clock.runFor(1100);
    assert.deepEqual(await endless(page), all("paused"));
    // Paused, not ended: each keeps the place it had reached.
    const times = () => page.evaluate(() => document.getAnimations()
      .filter((a) => a.effect?.getComputedTiming().iterations === Infinity).map((a) => a.currentTime));
    await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.ready)));
    const at = await times();
    await page.waitForTimeout(300);
    assert.deepEqual(await times(), at);

    await page.mouse.move(200, 150);
    await page.mouse.move(220, 160);
    assert.deepEqual(await endless(page), all("running"));
    // Input keeps them going: the 8 s count from the last of it.
    await page.clock.runFor(REST - 2000);
    await page.mouse.move(240, 170);
    await page.clock.runFor(REST - 2000);
    assert.deepEqual(await endless(page), all("running"));
    await page.clock.runFor(2100);
    assert.deepEqual(await endless(page), all("paused"));

    await page.keyboard.press("Shift");
    assert.deepEqual(await endless(page), all("running"));
    await page.clock.runFor(REST + 100);
    assert.deepEqual(await endless(page), all("paused"));
    // A wheel reaches the page after the compositor has seen it.
    await page.mouse.wheel(0, 40);
    await page.waitForFunction(() => !document.documentElement.hasAttribute("data-rest"));
    assert.deepEqual(await endless(page), all("running"));
    await done(p);
  });
}

test("new results come in with the loops held where they stand for their entrance, then they go on", async () => {
  const many = Array.from({ length: 60 }, (_, i) => hit(i + 1));
  for (const [window, input] of [["main", ".titlebar input.query"], ["panel", ".panel input.query"]]) {
    const p = await openPage(browser, { window, clock: true, still: false, answers: { get_config: { ...defaultConfig, theme: "dark" }, "ask:search": reply(many) } });
    const { page } = p;
    await page.waitForFunction(() => document.getAnimations().some((a) => a.animationName === "aurora"));
    await pauseClock(page);
    await page.mouse.move(100, 100);
    await page.mouse.move(110, 105);
    const loops = () => page.evaluate(() => [...new Set(document.getAnimations()
      .filter((a) => ["aurora", "rim"].includes(a.animationName)).map((a) => a.playState))]);
    assert.deepEqual(await loops(), ["running"], window);
    await page.locator(input).fill("dog");
    await page.clock.runFor(400);
    await page.waitForFunction(() => document.querySelectorAll(".card, .row").length >= 20);
    assert.deepEqual(await loops(), ["paused"], `${window}: the loops ran on while the results came in`);
    await page.clock.runFor(600);
    assert.deepEqual(await loops(), ["running"], `${window}: the loops stayed held`);
    await done(p);
  }
});

test("the loops of both windows (all but the empty heading's sweep) move by transform alone, so the compositor moves them without painting", async () => {
  for (const window of ["panel", "main"]) {
    const p = await open(window);
    const moved = await p.page.evaluate(() => Object.fromEntries(document.getAnimations()
      .filter((a) => a.effect?.getComputedTiming().iterations === Infinity && a.animationName !== "sweep")
      .map((a) => [a.animationName, [...new Set(a.effect.getKeyframes().flatMap((k) => Object.keys(k)
        .filter((key) => !["offset", "computedOffset", "easing", "composite"].includes(key))))].sort().join(" ")])));
    assert.deepEqual(moved, { aurora: "transform", bob: "transform", rim: "transform", shine: "transform" }, window);
    await done(p);
  }
});

test("under reduced motion no endless decoration runs, at load, after input or at rest", async () => {
  for (const window of ["panel", "main"]) {
    const p = await openPage(browser, { window, clock: true, still: false, reducedMotion: "reduce", answers: { get_config: bare } });
    const { page } = p;
    await page.waitForSelector(".empty h2");
    await pauseClock(page);
    assert.deepEqual(await endless(page), {}, window);
    await page.mouse.move(200, 150);
    await page.keyboard.press("Shift");
    assert.deepEqual(await endless(page), {}, window);
    await page.clock.runFor(REST + 100);
    assert.deepEqual(await endless(page), {}, window);
    await done(p);
  }
});

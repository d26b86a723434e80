// From a key press in the search box to the hits painted, in headless
// chromium over the mock shell, which answers every search at once: 200
// queries of 120 hits in the main window and of 24 in the panel. Set against
// an empty animation-frame round after a key press (Shift, which searches
// nothing) in the same window with its results shown, in the same run.
// The designed 70 ms typing pause is taken out: the figures run from the
// search being sent, and from the key press less 70 ms.
//   node bench/ui/search_paint.mjs [queries]
import { hit, launch, openPage } from "../../tests/ui/harness.mjs";
import { quantile } from "./figures.mjs";

const queries = Number(process.argv[2] ?? 200);
const pauseMs = 70;

// Installed in the page: the time of each key press and of each search
// sent, and when the frame after it (or after the new hits went in) was
// painted: an animation frame, then a message after it.
function probe(selector) {
  const state = (globalThis.__bench = { pressed: 0, sent: 0, expect: null, empty: false, rounds: [] });
  const painted = () =>
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        const now = performance.now();
        state.rounds.push({ key: now - state.pressed, sent: now - state.sent });
      };
      channel.port2.postMessage(0);
    });
  document.addEventListener("keydown", (e) => {
    state.pressed = e.timeStamp;
    if (state.empty) painted();
  }, true);
  new MutationObserver(() => {
    const first = document.querySelector(`${selector} [data-index="0"]`);
    if (state.expect && first?.id === state.expect) {
      state.expect = null;
      painted();
    }
  }).observe(document.querySelector(selector), { childList: true });
}

async function run(browser, window, limit) {
  const { page, context } = await openPage(browser, {
    window,
    still: false,
    answers: { get_config: { roots: [{ path: "/home/ana" }], theme: "dark", accent: "gold", language: "en", setup_done: true, updates: false } },
  });
  const selector = window === "panel" ? ".results" : ".grid";
  const template = hit(0, { excerpt: "a «dog» running on the beach at sunset" });
  await page.evaluate(probe, selector);
  await page.evaluate(([t, n]) => {
    let round = 0;
    globalThis.__mock.on("ask:search", () => {
      round += 1;
      const hits = [];
      for (let i = 0; i < n; i++) hits.push({ ...t, file: round * 1000 + i, path: `/home/ana/Pictures/trip/photo-${round}-${i}.jpg`, strong: i < n * 0.8 });
      globalThis.__bench.sent = performance.now();
      globalThis.__bench.expect = `hit-${round * 1000}`;
      return { hits, ms: 3, filters: {} };
    });
  }, [template, limit]);
  await page.focus(window === "panel" ? ".panel input.query" : ".titlebar input.query");
  await page.keyboard.type("dog");
  await page.waitForFunction(() => globalThis.__bench.rounds.length > 0);
  await page.waitForTimeout(300);

  const collect = async (key, empty) => {
    await page.evaluate((e) => Object.assign(globalThis.__bench, { rounds: [], empty: e }), empty);
    for (let i = 0; i < queries; i++) {
      await page.keyboard.press(typeof key === "function" ? key(i) : key);
      await page.waitForFunction((n) => globalThis.__bench.rounds.length > n, i, { polling: 5 });
      // Lets the cards' entrance settle a little, as between real key presses.
      await page.waitForTimeout(20);
    }
    return page.evaluate(() => globalThis.__bench.rounds);
  };
  const empty = (await collect("Shift", true)).map((r) => r.key);
  const rounds = await collect((i) => (i % 2 ? "Backspace" : "s"), false);
  await context.close();
  return { empty, key: rounds.map((r) => r.key - pauseMs), sent: rounds.map((r) => r.sent) };
}

const figure = (t) => `p50 ${quantile(t, 0.5).toFixed(1)} ms, p95 ${quantile(t, 0.95).toFixed(1)} ms`;

const browser = await launch();
try {
  console.log(`${queries} queries each; the mock answers at once; the ${pauseMs} ms typing pause taken out`);
  for (const [name, window, limit] of [["main window, 120 hits", "main", 120], ["panel, 24 hits", "panel", 24]]) {
    const r = await run(browser, window, limit);
    const e95 = quantile(r.empty, 0.95);
    const s95 = quantile(r.sent, 0.95);
    console.log(`${name}:`);
    console.log(`  empty frame after a key press   ${figure(r.empty)}`);
    console.log(`  search sent to hits painted     ${figure(r.sent)}`);
    console.log(`  key press to hits painted       ${figure(r.key)}`);
    console.log(`  added by the page at p95: ${(s95 - e95).toFixed(1)} ms (${(s95 / e95).toFixed(2)}x the empty frame)`);
  }
} finally {
  await browser.close();
}

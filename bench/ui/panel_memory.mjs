// What the panel's page keeps after searches: 300 searches in headless
// chromium over the mock shell (7 hits each, one of them a PDF page, the
// input cleared in between), with the garbage collected twice before each
// reading of the JavaScript heap and of the DOM nodes still alive. Set the
// input's value as the real-window benchmark does: typing through the
// browser's editing keeps each replaced text node in the input's undo
// history, which is the browser's, not the page's.
//   node bench/ui/panel_memory.mjs [searches]
import { hit, launch, openPage } from "../../tests/ui/harness.mjs";

const searches = Number(process.argv[2] ?? 300);
const browser = await launch();
const { page, context } = await openPage(browser, {
  own: true,
  window: "panel",
  still: false,
  answers: { get_config: { roots: [{ path: "/home/ana" }], theme: "dark", accent: "gold", language: "en", setup_done: true, updates: false } },
});
const cdp = await context.newCDPSession(page);
await cdp.send("HeapProfiler.enable");
await page.evaluate((t) => {
  let round = 0;
  globalThis.__mock.on("ask:search", () => {
    round += 1;
    const hits = [];
    for (let i = 0; i < 7; i++) {
      const pdf = i === 3;
      hits.push({ ...t, file: (round % 10) * 100 + i, path: `/home/ana/Pictures/trip/photo-${round % 10}-${i}.${pdf ? "pdf" : "jpg"}`,
        kind: pdf ? "pdf" : "image", segment_kind: pdf ? "page" : "image", loc: pdf ? 2 : null });
    }
    return { hits, ms: 1 };
  });
}, hit(0, { excerpt: "a «dog» running on the beach at sunset" }));

const type = (text) => page.evaluate((text) => {
  const input = document.querySelector(".panel input.query");
  input.value = text;
  input.dispatchEvent(new Event("input", { bubbles: true }));
}, text);

async function reading() {
  // The mock's own record of every call is not the page's.
  await page.evaluate(() => globalThis.__mock.calls.splice(0));
  await cdp.send("HeapProfiler.collectGarbage");
  await cdp.send("HeapProfiler.collectGarbage");
  const { usedSize } = await cdp.send("Runtime.getHeapUsage");
  const { nodes, jsEventListeners } = await cdp.send("Memory.getDOMCounters");
  return { heap: usedSize / 1e6, nodes, listeners: jsEventListeners };
}

const readings = [];
for (let n = 1; n <= searches; n++) {
  await type("");
  await page.waitForTimeout(90);
  await type(`dog ${n}`);
  await page.waitForFunction((n) => document.querySelector(".results .row") && document.querySelector(".panel input.query").value === `dog ${n}`, n);
  await page.waitForTimeout(30);
  if (n % 50 === 0) {
    // Sparks and the lens settle before the count.
    await page.waitForTimeout(1500);
    const r = await reading();
    readings.push(r);
    console.log(`after ${n} searches: ${r.heap.toFixed(2)} MB of JavaScript heap, ${r.nodes} DOM nodes alive, ${r.listeners} listeners`);
  }
}
if (readings.length >= 2) {
  const [first, last] = [readings[0], readings.at(-1)];
  const span = (readings.length - 1) * 50;
  const signed = (v, digits = 0) => `${v >= 0 ? "+" : ""}${v.toFixed(digits)}`;
  console.log(`from search 50 to ${searches}: heap ${signed(((last.heap - first.heap) * 1e6) / span / 1024, 2)} KB a search, ` +
    `DOM nodes ${signed(last.nodes - first.nodes)}, listeners ${signed(last.listeners - first.listeners)} (goal: no growth)`);
}
await browser.close();

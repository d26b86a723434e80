// The map view in headless chromium: the layout of 1,400 nodes with its
// relaxation, the first paint after it, and the drawing time per frame while
// panning 6,000 points, each against an empty canvas frame of the same size
// measured in the same run.
import { launch, openPage } from "../../tests/ui/harness.mjs";
import { quantile } from "./figures.mjs";

function sampleMap(n) {
  const points = [];
  const links = [];
  const kinds = ["image", "screenshot", "pdf", "doc", "audio", "video"];
  let s = 7;
  const r = () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
  for (let i = 0; i < n; i++) {
    const g = i % 12;
    points.push({ file: i + 1, x: Math.cos(g) * 3 + r() - 0.5, y: Math.sin(g) * 3 + r() - 0.5, kind: kinds[g % 6], path: `/home/ana/group-${g}/file-${i}.jpg` });
    for (let k = 1; k <= 3 && i - k * 12 >= 0; k++) links.push([i + 1, i + 1 - k * 12, 0.5 + r() * 0.4]);
  }
  return { points, links };
}

const fmt = (x) => x.toFixed(2);

const browser = await launch();
try {
  // Layout and first paint of 1,400 nodes.
  const small = sampleMap(1400);
  const { page, context } = await openPage(browser, { still: false, answers: { "ask:map": small } });
  const timing = await page.evaluate(async (reply) => {
    const { layout } = await import("/views/map-layout.js");
    const runs = [];
    for (let i = 0; i < 5; i++) {
      const t = performance.now();
      layout(reply);
      runs.push(performance.now() - t);
    }
    runs.sort((a, b) => a - b);
    return runs[2];
  }, small);
  const firstPaint = await page.evaluate(() => new Promise((resolve) => {
    const t = performance.now();
    document.querySelector('.nav-item[data-view="map"]').click();
    const wait = () => {
      if (document.querySelector(".map-view[data-ready]")) requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - t)));
      else setTimeout(wait, 0);
    };
    wait();
  }));
  // An empty canvas frame of the map's size: sizing, clearing, nothing drawn.
  const empty = await page.evaluate(async () => {
    const source = document.querySelector(".map canvas");
    const canvas = document.createElement("canvas");
    Object.assign(canvas.style, { position: "fixed", left: 0, top: 0, width: `${source.clientWidth}px`, height: `${source.clientHeight}px`, opacity: 0 });
    document.body.append(canvas);
    const times = [];
    for (let i = 0; i < 120; i++) {
      await new Promise((r) => requestAnimationFrame(r));
      const t = performance.now();
      canvas.width = canvas.clientWidth;
      canvas.height = canvas.clientHeight;
      const g = canvas.getContext("2d");
      g.setTransform(1, 0, 0, 1, 0, 0);
      g.clearRect(0, 0, canvas.width, canvas.height);
      g.getImageData(0, 0, 1, 1);
      times.push(performance.now() - t);
    }
    canvas.remove();
    times.sort((a, b) => a - b);
    return { p50: times[60], p95: times[114] };
  });
  await context.close();

  // Panning 6,000 points: a drag across the canvas, one step a frame.
  const big = sampleMap(6000);
  const opened = await openPage(browser, { still: false, answers: { "ask:map": big } });
  await opened.page.click('.nav-item[data-view="map"]');
  await opened.page.waitForSelector(".map-view[data-ready]");
  await opened.page.waitForTimeout(1200);
  // Each step: the pointer moves, the map draws on the next frame, and the
  // canvas is read back so its drawing is really done, not only recorded.
  await opened.page.mouse.move(640, 420);
  await opened.page.mouse.down();
  const frameTimes = await opened.page.evaluate(async () => {
    const { probe } = await import("/lib/probe.js");
    const canvas = document.querySelector(".map canvas");
    const g = canvas.getContext("2d");
    const box = canvas.getBoundingClientRect();
    const times = [];
    for (let i = 0; i < 240; i++) {
      const angle = (i / 240) * Math.PI * 4;
      const clientX = box.left + box.width / 2 + Math.cos(angle) * 200;
      const clientY = box.top + box.height / 2 + Math.sin(angle) * 120;
      canvas.dispatchEvent(new PointerEvent("pointermove", { clientX, clientY, bubbles: true, pointerId: 1, pointerType: "mouse" }));
      const flush = await new Promise((r) => requestAnimationFrame(() => {
        const t = performance.now();
        g.getImageData(0, 0, 1, 1);
        r(performance.now() - t);
      }));
      times.push(probe("map").drawMs + flush);
    }
    return times;
  });
  await opened.page.mouse.up();
  const moved = await opened.page.evaluate(async () => (await import("/lib/probe.js")).probe("map").pan);
  if (Math.hypot(moved.x, moved.y) < 1) throw new Error("the drag did not pan the map");
  await opened.context.close();

  const p50 = quantile(frameTimes, 0.5);
  const p95 = quantile(frameTimes, 0.95);
  console.log(`map layout of 1,400 nodes (relaxation, 90 rounds): ${fmt(timing)} ms = ${fmt(timing / empty.p50)} x an empty canvas frame (${fmt(empty.p50)} ms)`);
  console.log(`map first paint of 1,400 nodes from the click: ${fmt(firstPaint)} ms = ${fmt(firstPaint / empty.p50)} x an empty canvas frame`);
  console.log(`panning 6,000 points, drawing per frame: p50 ${fmt(p50)} ms, p95 ${fmt(p95)} ms = ${fmt(p95 / empty.p95)} x an empty canvas frame at p95 (${fmt(empty.p95)} ms); goal p95 < 16 ms: ${p95 < 16 ? "met" : "missed"}`);
} finally {
  await browser.close();
}

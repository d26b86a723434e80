// Text on the search panel stays readable whatever lies behind the window:
// every text and kind icon keeps a contrast of at least 4.5:1 (other icons
// 3:1, as graphics) against the pixels
// behind it, measured with the page drawn over pure white (the brightest a
// backdrop streak can be) and over pure black (the darkest window material).
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { animationsDone, defaultConfig, hit, launch, openPage, reply, screenshot } from "../harness.mjs";
import { png } from "../fixtures.mjs";

let browser;
before(async () => (browser = await launch()));
after(() => browser?.close());

const hits = [
  hit(1, { kind: "pdf", path: "/home/ana/Manuals/apt/The apt package manager guide.pdf", segment_kind: "page", loc: 1, info: { pages: 196 }, excerpt: "The apt tool suite also includes the «package» cache" }),
  hit(2, { kind: "audio", path: "/home/ana/Talks/sleep and the package.wav", segment_kind: "sound", loc: 75, info: { duration: 300 } }),
  hit(3, { kind: "doc", path: "/home/ana/Notes/Tệp tin và thư mục/notes.txt", segment_kind: "chunk", loc: 3, info: { passages: 9 } }),
  hit(4, { kind: "video", path: "/home/ana/Clips/harbour.mp4", segment_kind: "frame", loc: 12, info: { duration: 40 }, strong: false }),
  hit(5, { kind: "pdf", path: "/home/ana/Manuals/dpkg.pdf", segment_kind: "page", loc: 24, info: { pages: 85 }, strong: false, excerpt: "a «package» is an archive" }),
];
const filters = { kinds: ["pdf"], folders: ["Manuals"], extensions: [], after: null, before: null, negative: [], phrases: ["package"] };

// What lies behind the window: the stage and the aurora give way to one
// flat colour, so every pixel behind a text is at its worst.
const underlay = (colour) => `
  html, body, :root[data-theme] body { background: ${colour} !important; }
  body::before, .desk-stage { display: none !important; }`;
// Texts and icons drawn in no colour, so a screenshot shows only what is behind them.
const unlettered = `
  * { color: transparent !important; -webkit-text-fill-color: transparent !important; text-shadow: none !important; caret-color: transparent !important; }
  ::placeholder { color: transparent !important; }`;

// Every element that writes text, or an icon, on the panel: where its
// letters are, their colour with the opacity of the element and its
// ancestors, and a name for the report.
const writers = (page) => page.evaluate(() => {
  const out = [];
  const parse = (text) => {
    const m = text.match(/rgba?\(([^)]*)\)/);
    if (!m) return null;
    const p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
  };
  for (const element of document.querySelectorAll(".panel *")) {
    const style = getComputedStyle(element);
    if (style.visibility !== "visible") continue;
    // The search box's spark and the idle orb are the accent's decorations
    // and say nothing; every other icon is measured.
    if (element.closest(".spark, .orb")) continue;
    const icon = element.matches("svg.icon");
    const own = [...element.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
    const typed = element.matches("input") && element.value;
    if (!icon && !own.length && !typed) continue;
    let boxes;
    if (icon) boxes = [element.getBoundingClientRect()];
    else if (typed) {
      // The typed text's line, not the input's whole box to the rounded ends.
      const b = element.getBoundingClientRect();
      const middle = (b.top + b.bottom) / 2;
      const size = parseFloat(style.fontSize);
      boxes = [{ left: b.left + 2, right: b.right - 2, top: middle - 0.7 * size, bottom: middle + 0.7 * size }];
    }
    else {
      boxes = own.flatMap((n) => {
        const range = document.createRange();
        range.selectNodeContents(n);
        return [...range.getClientRects()];
      });
    }
    // Only what is inside the window and not scrolled out of its box.
    const clip = element.closest(".results, .preview, .quote")?.getBoundingClientRect();
    boxes = boxes.map((b) => {
      let { left, top, right, bottom } = b;
      if (clip) [left, top, right, bottom] = [Math.max(left, clip.left), Math.max(top, clip.top), Math.min(right, clip.right), Math.min(bottom, clip.bottom)];
      return { left: Math.max(0, left), top: Math.max(0, top), right: Math.min(innerWidth, right), bottom: Math.min(innerHeight, bottom) };
    }).filter((b) => b.right - b.left >= 1 && b.bottom - b.top >= 1);
    if (!boxes.length) continue;
    const colour = parse(style.color);
    let opacity = 1;
    for (let e = element; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
    // Text filled with a gradient (the idle heading) has no colour of its own.
    if (!colour || colour.a === 0 || style.webkitTextFillColor?.includes("0)") && style.backgroundClip === "text") continue;
    const name = `${element.tagName.toLowerCase()}.${[...element.classList].join(".")} in .${element.parentElement?.className?.baseVal ?? element.parentElement?.className} "${(element.textContent || element.value || "").trim().slice(0, 30)}"`;
    // Icons beside no text are graphics (3:1); the kinds' icons on the rows
    // stand for words and are read as text.
    const need = icon && !element.closest(".side") ? 3 : 4.5;
    out.push({ name, boxes, need, colour: { ...colour, a: colour.a * opacity } });
  }
  return out;
});

// The lowest contrast of each writer's colour over the pixels behind it.
const contrasts = (page, shot, list) => page.evaluate(async ([data, list]) => {
  const img = new Image();
  img.src = `data:image/png;base64,${data}`;
  await img.decode();
  const canvas = document.createElement("canvas");
  canvas.width = img.width;
  canvas.height = img.height;
  const g = canvas.getContext("2d");
  g.drawImage(img, 0, 0);
  const pixels = g.getImageData(0, 0, img.width, img.height).data;
  const lin = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  const lum = (r, gr, b) => 0.2126 * lin(r) + 0.7152 * lin(gr) + 0.0722 * lin(b);
  return list.map(({ name, boxes, colour, need }) => {
    let worst = Infinity;
    for (const b of boxes) {
      for (let y = Math.floor(b.top); y < Math.ceil(b.bottom); y++) {
        for (let x = Math.floor(b.left); x < Math.ceil(b.right); x++) {
          const i = (y * img.width + x) * 4;
          const [r, gr, bl] = [pixels[i], pixels[i + 1], pixels[i + 2]];
          const t = [colour.r * colour.a + r * (1 - colour.a), colour.g * colour.a + gr * (1 - colour.a), colour.b * colour.a + bl * (1 - colour.a)];
          const [l1, l2] = [lum(...t), lum(r, gr, bl)];
          worst = Math.min(worst, (Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05));
        }
      }
    }
    return { name, need, ratio: Math.round(worst * 100) / 100 };
  });
}, [shot.toString("base64"), list]);

async function measure(page, where) {
  const list = await writers(page);
  assert.ok(list.length > 10, `${where}: only ${list.length} texts found`);
  const low = [];
  for (const colour of ["#ffffff", "#000000"]) {
    const tags = [await page.addStyleTag({ content: underlay(colour) })];
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await screenshot(page, `contrast-${where.replace(/[ ,]+/g, "-")}-over-${colour === "#ffffff" ? "white" : "black"}`);
    tags.push(await page.addStyleTag({ content: unlettered }));
    const shot = await page.screenshot();
    for (const { name, ratio, need } of await contrasts(page, shot, list)) if (ratio < need) low.push(`${name} ${ratio} over ${colour}`);
    for (const tag of tags) await tag.evaluate((e) => e.remove());
  }
  return low;
}

test("every text and icon on the panel keeps 4.5:1 over white and black behind it, in both themes and languages", async () => {
  const files = new Map([["/thumbs/a.png", { body: png(120, 90) }]]);
  for (const theme of ["dark", "light"]) {
    for (const language of ["en", "vi"]) {
      const { page, context, errors } = await openPage(browser, {
        window: "panel",
        scheme: theme,
        files,
        answers: { get_config: { ...defaultConfig, theme, language }, thumbnail: "/thumbs/a.png", "ask:search": reply(hits, { filters }) },
      });
      const low = [];
      await page.waitForSelector(".tries");
      await animationsDone(page);
      low.push(...(await measure(page, `panel idle ${theme} ${language}`)));
      await page.locator(".panel input.query").fill("package");
      await page.waitForSelector(".results .row.weak");
      await page.waitForSelector(".preview .path");
      await page.waitForSelector(".filters .pill");
      await animationsDone(page);
      low.push(...(await measure(page, `panel results ${theme} ${language}`)));
      assert.deepEqual(low, [], `${theme}, ${language}`);
      assert.deepEqual(errors, []);
      await context.close();
    }
  }
});

// Pieces shared by the panel and the search view: the result row, the
// thumbnail tile, the sub line, the idle screen and the index status line.
import { fileUrl, openMain, ops, pageUrl, thumbnailUrl } from "../lib/commands.js";
import { makeElement, makeIcon, markExcerpt } from "../lib/dom.js";
import { fileName, folderTrail, formatNumber, placeLabel } from "../lib/format.js";
import { translate, translateCount } from "../lib/text.js";
import { showError } from "../lib/toast.js";

const framed = new Set(["image", "screenshot", "video", "pdf"]);

export function thumbTile(hit, side) {
  const tile = makeElement("div.thumb", makeIcon(hit.kind, side > 100 ? 34 : 22));
  if (!framed.has(hit.kind)) tile.classList.add("contain");
  const thumbnail = () => thumbnailUrl(hit.path, side);
  // A card shows the moment or the page that matched, as its badge says;
  // the thumbnail is the first frame or page.
  const page = Number(hit.loc);
  const source =
    hit.kind === "video" && hit.segment_kind === "frame" && hit.loc != null && side > 100
      ? ops.frame({ path: hit.path, second: hit.loc, side: 480 }).then((r) => (r?.path ? fileUrl(r.path) : thumbnail()), thumbnail)
      : hit.kind === "pdf" && hit.segment_kind === "page" && Number.isInteger(page) && page > 1 && side > 100
        ? pageUrl(hit.path, page, 480, () => tile.isConnected).then((url) => url, () => (tile.isConnected ? thumbnail() : null))
        : thumbnail();
  source.then(
    (url) => {
      if (!url) return;
      const img = makeElement("img", { alt: "", decoding: "async" });
      img.onload = () => {
        tile.querySelector("svg.icon")?.remove();
        requestAnimationFrame(() => img.classList.add("ready"));
      };
      img.src = url;
      tile.append(img);
    },
    () => {},
  );
  return tile;
}

export function subLine(hit) {
  return hit.excerpt
    ? makeElement("div.sub", { html: markExcerpt(hit.excerpt) })
    : makeElement("div.sub", makeElement("span.where", folderTrail(hit.path)));
}

export function resultRow(hit, i) {
  const place = placeLabel(hit);
  return makeElement(hit.strong ? "div.row" : "div.row.weak", {
    role: "option",
    id: `hit-${hit.file}`,
    "data-index": i,
    style: { animationDelay: `${Math.min(i, 12) * 14}ms` },
  },
  thumbTile(hit, 96),
  makeElement("div.text", makeElement("div.name", fileName(hit.path)), subLine(hit)),
  makeElement("div.side", place && makeElement("span.place", place), makeIcon(hit.kind, 16)));
}

// The search box's text field, the same in the panel and the title bar.
export function queryInput() {
  return makeElement("input.query", {
    type: "text",
    spellcheck: false,
    autocomplete: "off",
    placeholder: translate("search.placeholder"),
    "aria-label": translate("search.placeholder"),
  });
}

// The search box's glowing rim, its last child (see .searchbox > .rim).
export function searchRim() {
  return makeElement("span.rim", { "aria-hidden": "true" });
}

export function idleContent(hasFolders, setQuery) {
  if (!hasFolders) {
    return makeElement("div.empty",
      makeElement("div.orb.glass", makeIcon("folder", 30)),
      makeElement("h2", translate("search.empty.noFolders")),
      makeElement("button.button.primary", {
        type: "button",
        onclick: () => openMain("settings", null).catch(showError),
      }, translate("search.empty.choose")));
  }
  const tries = makeElement("div.tries");
  for (let n = 1; n <= 5; n++) {
    const text = translate(`example.${n}`);
    tries.append(makeElement("button.pill", { type: "button", onclick: () => setQuery(text) }, text));
  }
  return makeElement("div.empty",
    makeElement("div.orb.glass", { "data-light": true }, makeIcon("quenzo", 30)),
    makeElement("h2", translate("search.empty.title")),
    makeElement("p", translate("search.empty.body")),
    tries,
    makeElement("div.drop-hint", makeIcon("drop", 15), makeElement("span", translate("search.empty.drop"))));
}

// How far the long file in hand has got: its pages, passages or minutes.
function stepText(step) {
  if (!(step?.total > 0)) return "";
  const done = Math.min(step.done ?? 0, step.total);
  if (step.kind === "pdf" || step.kind === "doc") {
    return translate(`status.step.${step.kind}`, { done: formatNumber(done), total: formatNumber(step.total) });
  }
  if (step.kind === "audio" || step.kind === "video") {
    const minutes = Math.max(1, Math.ceil(step.total / 60));
    return translate("status.step.media", { done: formatNumber(Math.min(minutes, Math.floor(done / 60) + 1)), total: formatNumber(minutes) });
  }
  return "";
}

// The share of a pass that is done, the file in hand's steps counted in.
export function passShare(state) {
  const s = state ?? {};
  if (!(s.total > 0)) return 0;
  const inFile = s.step?.total > 0 ? Math.min(s.step.done ?? 0, s.step.total) / s.step.total : 0;
  return Math.min(1, (Math.min(s.done ?? 0, s.total) + inFile) / s.total);
}

// The index status as a text and a mood ("waiting", "working" or "").
export function statusLine(state, files) {
  const s = state ?? {};
  const counts = () => ({ done: formatNumber(Math.min(s.done ?? 0, s.total ?? 0)), total: formatNumber(s.total ?? 0) });
  if (s.waiting_for === "model") return { text: translate("status.model"), mood: "waiting" };
  if (s.paused || s.waiting_for === "paused") return { text: translate("status.paused"), mood: "waiting" };
  if (s.waiting_for === "battery") return { text: translate("status.battery"), mood: "waiting" };
  if (s.running) {
    if (s.phase === "crawling") return { text: translate("status.crawling"), mood: "working" };
    if (s.phase === "loading") return { text: translate("status.loading"), mood: "working" };
    const line = translate(s.phase === "deepening" ? "status.deepening" : "status.reading", counts());
    const step = stepText(s.step);
    return { text: step ? `${line} · ${step}` : line, mood: "working" };
  }
  if (files == null) return { text: translate("status.upToDate"), mood: "" };
  return { text: translateCount("status.files", files, { n: formatNumber(files) }), mood: "" };
}

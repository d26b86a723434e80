// A hit as the panel and the search view show it: its row, its thumbnail
// tile and its sub line.
import { fileUrl, ops, pageUrl, thumbnailUrl } from "../lib/commands.js";
import { makeElement, makeIcon, markExcerpt } from "../lib/dom.js";
import { fileName, folderTrail, placeLabel } from "../lib/format.js";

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

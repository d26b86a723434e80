// What the group views share: the view frame, the done state, the file tile
// that reveals its file, and the group card that shows its first tiles and a
// "+N" tile for the rest.
import { reveal, thumbnailUrl } from "../lib/commands.js";
import { makeElement, makeIcon } from "../lib/dom.js";
import { fitLine } from "../lib/fit.js";
import { fileName, folderTrail, formatNumber, formatSize } from "../lib/format.js";
import { shownPath } from "../lib/paths.js";
import { translate, translateCount } from "../lib/text.js";
import { showError } from "../lib/toast.js";

export const waiting = () => makeElement("div.empty", makeElement("p", "…"));

// The content becomes a view with a heading and a groups container that
// waits with "…" until the reply is there. Returns { view, groups }.
export function viewFrame(title, text, ...between) {
  const groups = makeElement("div.groups", waiting());
  const view = makeElement("section.view.group-view",
    makeElement("div.heading", makeElement("h2", title), makeElement("p", text)),
    ...between,
    groups);
  return { view, groups };
}

export function doneState(text) {
  return makeElement("div.empty", makeElement("div.orb.glass", makeIcon("check", 30)), makeElement("p", text));
}

const kindIcon = (kind) => (kind === "image" || kind === "screenshot" || kind === "pdf" || kind === "doc" || kind === "audio" || kind === "video" ? kind : "doc");

// A file card as a tile. onClick, when given, stands in for revealing.
export function fileTile(card, sub = null, keep = null, onClick = null) {
  const thumb = makeElement("div.thumb", makeIcon(kindIcon(card.kind), 26));
  const tile = makeElement("button.member", {
    type: "button",
    title: shownPath(card.path),
    onclick: onClick ?? (() => reveal(card.path).catch(showError)),
  }, thumb,
  fitLine(makeElement("div.name"), fileName(card.path)),
  fitLine(makeElement("div.sub"), sub ?? `${formatSize(card.size)} · ${folderTrail(card.path)}`));
  const label = keep != null ? makeElement("span.keep", String(keep)) : null;
  if (label) {
    tile.dataset.keep = String(keep);
    thumb.append(label);
  }
  thumbnailUrl(card.path, 256).then(
    (url) => {
      const img = makeElement("img", { src: url, alt: "", draggable: false });
      img.addEventListener("load", () => {
        thumb.replaceChildren(img, ...(label ? [label] : []));
        requestAnimationFrame(() => img.classList.add("ready"));
      }, { once: true });
    },
    () => {},
  );
  return tile;
}

// A group card: a header with the title and pills, then the tiles up to the
// visible count and a "+N" tile that brings the rest.
export function groupCard(title, pills, tiles, visible = 12) {
  const members = makeElement("div.members", ...tiles.slice(0, visible));
  if (tiles.length > visible) {
    const hidden = tiles.slice(visible);
    const more = makeElement("button.member.more", {
      type: "button",
      onclick: () => more.replaceWith(...hidden),
    }, makeElement("span", `+${hidden.length}`));
    members.append(more);
  }
  return makeElement("div.group-card.glass",
    makeElement("header", makeElement("h3", title), ...pills.map((text) => makeElement("span.pill", text))),
    members);
}

export function totalSize(files) {
  return formatSize(files.reduce((sum, f) => sum + (Number(f.size) || 0), 0));
}

export const filesPill = (n) => translateCount("tidy.files", n, { n: formatNumber(n) });

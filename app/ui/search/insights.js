// The search view's insight row: the timeline of the hits, the folder the
// hits of an example belong in, and the face toggle (the arithmetic is in
// periods.js).
import { reveal } from "../lib/commands.js";
import { makeElement, makeIcon } from "../lib/dom.js";
import { formatNumber } from "../lib/format.js";
import { locale, translate, translateCount } from "../lib/text.js";
import { showError } from "../lib/toast.js";
import { periodQuery, timelineBuckets } from "./periods.js";

const two = (n) => String(n).padStart(2, "0");

export function timeline(hits, query, setQuery) {
  const buckets = timelineBuckets(hits);
  if (!buckets) return null;
  const row = makeElement("div.timeline");
  for (const b of buckets) {
    const label = b.years
      ? String(b.year)
      : new Date(b.year, b.month - 1, 1).toLocaleDateString(locale(), { month: "short" }) + " " + two(b.year % 100);
    row.append(makeElement("button.bar", {
      type: "button",
      title: `${label} · ${b.count}`,
      disabled: b.count === 0,
      onclick: () => setQuery(periodQuery(query(), b)),
    }, makeElement("i", { style: { height: `${b.height}%` } }), makeElement("span", label)));
  }
  return row;
}

export function belongsButton(group) {
  const last = group.trail.split(/›|\//).pop().trim() || group.trail;
  return makeElement("button.belongs.glass", {
    type: "button",
    title: group.trail,
    onclick: () => reveal(group.first).catch(showError),
  },
  makeIcon("folder", 15),
  makeElement("span", translate("belongs.label")),
  makeElement("b", last),
  makeElement("span.pill", translateCount("tidy.files", group.count, { n: formatNumber(group.count) })));
}

export function faceToggle(byFace, flip) {
  return makeElement("button.belongs.glass", { type: "button", onclick: flip },
    makeIcon(byFace ? "similar" : "people", 15),
    makeElement("span", translate(byFace ? "face.looks" : "face.find")));
}

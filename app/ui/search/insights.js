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
  // Its width while the bars fit: --bars of --bar each.
  row.style.setProperty("--bars", String(buckets.length));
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
  new ResizeObserver(() => fitTimeline(row)).observe(row);
  return row;
}

// Room between two labels, and at least this much bar per label (px).
const LABEL_GAP = 6;
const WIDEST_BAR = 40;

// The bars share the row's width, however many months a broad search
// spans: each is as wide as its label while they all fit, narrower when
// they don't, and then only every k-th label is shown (none cut at the
// row's ends, none over another), so the row never runs past the view.
export function fitTimeline(row) {
  if (!row.isConnected) return;
  const bars = [...row.children];
  const labels = bars.map((b) => b.querySelector("span"));
  for (const l of labels) l.classList.remove("off");
  const widths = labels.map((l) => l.getBoundingClientRect().width);
  const widest = Math.max(0, ...widths);
  const basis = `${Math.max(WIDEST_BAR, Math.ceil(widest + LABEL_GAP))}px`;
  // A new basis resizes the row, which brings this back once more.
  if (row.style.getPropertyValue("--bar") !== basis) row.style.setProperty("--bar", basis);
  const room = row.clientWidth;
  const pitch = bars.length > 1 ? bars[1].offsetLeft - bars[0].offsetLeft : room;
  // The space between bars narrows with them.
  const pad = `${Math.min(4, Math.max(1, Math.round(pitch * 0.12)))}px`;
  if (row.style.getPropertyValue("--pad") !== pad) row.style.setProperty("--pad", pad);
  const every = Math.max(1, Math.ceil((widest + LABEL_GAP) / Math.max(pitch, 1)));
  let end = -Infinity;
  bars.forEach((bar, i) => {
    const label = labels[i];
    const w = widths[i];
    // Under its bar while every bar has a label; thinned, from its bar's
    // left edge on, so the first is not pushed into the next.
    const at = every === 1 ? bar.offsetLeft + bar.offsetWidth / 2 - w / 2 : bar.offsetLeft;
    const left = Math.min(Math.max(at, 0), room - w);
    if (i % every !== 0 || left < end + LABEL_GAP || left < 0) {
      label.classList.add("off");
      return;
    }
    label.style.left = `${left - bar.offsetLeft}px`;
    end = left + w;
  });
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

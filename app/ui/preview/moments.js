// The bar of the moments where a recording or video matches, with a
// playhead that follows the media element.
import { makeElement } from "../lib/dom.js";
import { formatClock } from "../lib/format.js";

export function momentsLength(hit, moments) {
  let length = Math.max(Number(hit.info?.duration) || 0, 1);
  for (const m of moments) length = Math.max(length, m.loc_end ?? m.loc + 3);
  return length;
}

// Each moment's strength from 0 to 1 against the strongest (at least 2.5).
export function momentStrengths(moments) {
  const top = Math.max(2.5, ...moments.map((m) => m.z));
  return moments.map((m) => Math.min(1, Math.max(0, (m.z - 0.5) / (top - 0.5))));
}

export function momentsBar(hit, moments, media) {
  const length = momentsLength(hit, moments);
  const strengths = momentStrengths(moments);
  const bar = makeElement("div.moments");
  const seek = (second) => {
    if (!media) return;
    media.currentTime = second;
    media.play?.().catch(() => {});
  };
  moments.forEach((m, i) => {
    const g = strengths[i];
    if (g <= 0.04) return;
    const sound = m.kind === "sound";
    const span = sound ? (m.loc_end ?? m.loc + 30) - m.loc : 3;
    bar.append(makeElement(sound ? "div.bar.sound" : "div.bar", {
      title: formatClock(m.loc),
      style: {
        left: `${(m.loc / length) * 100}%`,
        width: `max(3px, ${(span / length) * 100}%)`,
        height: `${12 + 88 * g}%`,
      },
      onclick(e) {
        e.stopPropagation();
        seek(m.loc);
      },
    }));
  });
  const head = makeElement("div.head");
  const place = () => {
    const at = media && media.currentTime ? media.currentTime : hit.loc ?? 0;
    head.style.left = `${Math.min(100, (at / length) * 100)}%`;
  };
  place();
  media?.addEventListener("timeupdate", place);
  bar.append(head);
  bar.addEventListener("click", (e) => {
    const box = bar.getBoundingClientRect();
    if (!media || !box.width) return;
    media.currentTime = ((e.clientX - box.left) / box.width) * length;
  });
  return bar;
}

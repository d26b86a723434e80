// The index status as the panel and the index card show it.
import { formatNumber } from "../lib/format.js";
import { translate, translateCount } from "../lib/text.js";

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

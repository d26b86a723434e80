// Formatting of names, paths, sizes, times and the labels of a hit.
import { shownPath } from "./paths.js";
import { locale, translate } from "./text.js";

// Paths here are POSIX: "\" is an ordinary character of a file name, and an
// absolute path's leading "/" gives no empty first piece. Both are for
// showing: a byte of a name that isn't UTF-8 reads U+FFFD (paths.js).
function pieces(path) {
  return shownPath(path).split("/").filter((p, i) => p !== "" || i > 0);
}

export function fileName(path) {
  const p = shownPath(path);
  return p.slice(p.lastIndexOf("/") + 1);
}

export function folderTrail(path) {
  const parts = pieces(path).slice(0, -1).filter((p) => p !== "");
  if (!parts.length) return String(path ?? "").startsWith("/") ? "/" : "";
  if (parts.length <= 2) return parts.join(" › ");
  return "… › " + parts.slice(-2).join(" › ");
}

export function formatClock(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}

export function formatSize(bytes) {
  let n = Number(bytes) || 0;
  if (n < 1024) return `${n} B`;
  const units = ["KB", "MB", "GB", "TB"];
  let u = -1;
  while (u < units.length - 1 && (u < 0 || n >= 1024)) {
    n /= 1024;
    u += 1;
  }
  return `${formatDecimal(n, n >= 100 ? 0 : 1)} ${units[u]}`;
}

// One formatter per locale: making one is far dearer than using it.
const formatters = new Map();
function formatter(kind, make, place = locale()) {
  const key = `${kind}|${place ?? ""}`;
  let f = formatters.get(key);
  if (!f) formatters.set(key, (f = make(place)));
  return f;
}

// Numbers are written as the page's texts write theirs ("2.5 GB" in
// English, "2,5 GB" in Vietnamese), whatever the system's own locale.
const numberLocale = () => locale() ?? "en-US";

// n with exactly `digits` decimals and no grouping (1023 KB, not 1,023 KB).
export function formatDecimal(n, digits = 1) {
  return formatter(`decimal${digits}`, (l) => new Intl.NumberFormat(l, { minimumFractionDigits: digits, maximumFractionDigits: digits, useGrouping: false }), numberLocale())
    .format(Number(n) || 0);
}

export function formatDate(seconds) {
  const f = formatter("date", (l) => new Intl.DateTimeFormat(l, { year: "numeric", month: "short", day: "numeric" }));
  return f.format(new Date(Number(seconds) * 1000));
}

export function formatDuration(seconds) {
  const s = Number(seconds) || 0;
  if (s < 90) return translate("time.seconds", { n: Math.max(1, Math.round(s)) });
  // Whole minutes first, so 3570 s is "1 h" rather than "60 min".
  const minutes = Math.round(s / 60);
  if (minutes < 60) return translate("time.minutes", { n: minutes });
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m ? translate("time.hm", { h, m }) : translate("time.hours", { n: h });
}

export function formatNumber(n) {
  return formatter("number", (l) => new Intl.NumberFormat(l), numberLocale()).format(Number(n));
}

export function placeLabel(hit) {
  if (hit?.loc == null) return null;
  const info = hit.info ?? {};
  switch (hit.segment_kind) {
    case "page": {
      const total = Number(info.pages);
      return total > 1 ? translate("place.pageOf", { n: hit.loc, total }) : null;
    }
    case "sound":
    case "frame":
      return translate("place.at", { time: formatClock(hit.loc) });
    case "chunk":
      return Number(info.passages) > 1 ? translate("place.passage", { n: hit.loc }) : null;
    default:
      return null;
  }
}

export function whyLabel(hit) {
  if (hit.segment_kind === "ocr") return translate("why.text");
  const strong = hit.z != null && hit.z >= 2;
  const words = Number(hit.words) || 0;
  if (strong && words >= 0.5) return translate("why.both");
  if (strong || words < 0.5) return translate("why.meaning");
  return translate("why.words");
}

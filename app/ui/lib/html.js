// Text that becomes markup: everything is escaped first, and only the marks
// made here are real elements.

export function escapeHtml(text) {
  return String(text ?? "")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

// The worker wraps matched words of an excerpt in « and ».
export function excerptHtml(excerpt) {
  return escapeHtml(excerpt).replace(/«/g, "<mark>").replace(/»/g, "</mark>");
}

export function foldText(text) {
  return String(text ?? "")
    .normalize("NFD")
    .replace(/\p{M}/gu, "")
    .replace(/[đĐ]/g, "d")
    .toLowerCase()
    .normalize("NFC");
}

const runs = /[\p{L}\p{N}]+/gu;

export function highlightHtml(text, query) {
  text = String(text ?? "");
  const words = [...new Set(foldText(query).match(runs) ?? [])].filter((w) => w.length >= 2);
  const folded = foldText(text);
  // Marks are placed by positions in the folded text, so both must line up.
  if (!words.length || folded.length !== text.length) return escapeHtml(text);
  let out = "";
  let at = 0;
  for (const m of folded.matchAll(runs)) {
    const run = m[0];
    const hit = words.some((w) => run === w || (w.length >= 3 && run.startsWith(w)));
    if (!hit) continue;
    out += escapeHtml(text.slice(at, m.index)) + "<mark>" + escapeHtml(text.slice(m.index, m.index + run.length)) + "</mark>";
    at = m.index + run.length;
  }
  return out + escapeHtml(text.slice(at));
}

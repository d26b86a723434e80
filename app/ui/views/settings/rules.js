// The settings view's pure rules: shortcut text from a key press, the text
// fields' parsing, the shortened door token, root merging and the speed line.
import { formatDecimal } from "../../lib/format.js";
import { translate } from "../../lib/text.js";

const modifierKeys = new Set(["Control", "Shift", "Alt", "Meta"]);

// The shortcut for a key press in the form the application registers
// ("Ctrl+Shift+Space"), or null for a press that makes no shortcut. Letters
// come from the key's position, so any layout records what a US key bears.
export function hotkeyText(press) {
  if (modifierKeys.has(press.key)) return null;
  const mods = [press.ctrlKey && "Ctrl", press.altKey && "Alt", press.shiftKey && "Shift", press.metaKey && "Super"].filter(Boolean);
  if (!mods.length) return null;
  const code = String(press.code ?? "");
  let key = null;
  if (code === "Space") key = "Space";
  else if (/^Key[A-Z]$/.test(code)) key = code.slice(3);
  else if (/^Digit[0-9]$/.test(code)) key = code.slice(5);
  else if (/^F[0-9]{1,2}$/.test(String(press.key ?? ""))) key = press.key;
  return key ? [...mods, key].join("+") : null;
}

// The skip-folders area: one entry per non-empty line, trimmed.
export function skipFolders(text) {
  return String(text ?? "").split(/\r?\n/).map((line) => line.trim()).filter(Boolean);
}

// The file-types field: pieces between white space, commas and semicolons,
// one leading "." dropped, lower-cased.
export function skipExtensions(text) {
  return String(text ?? "")
    .split(/[\s,;]+/)
    .map((piece) => piece.replace(/^\./, "").trim().toLowerCase())
    .filter(Boolean);
}

// The door token as shown: its head and tail only.
export function shortToken(token) {
  const t = String(token ?? "");
  return t.length > 16 ? `${t.slice(0, 10)}…${t.slice(-6)}` : t;
}

// Roots with the picked folders appended; a path already there (compared
// exactly: Linux paths are case-sensitive) is not added again.
export function withRoots(roots, picked) {
  const out = [...(roots ?? [])];
  for (const path of picked ?? []) if (!out.some((r) => r.path === path)) out.push({ path, exclude: [] });
  return out;
}

export function speedLine(speed) {
  if (!speed) return translate("settings.speed.none");
  const two = (n) => formatDecimal(n ?? 0, 2);
  // Mid-sentence: the lower-case words, not the choices' labels.
  const device = speed.device === "gpu" ? speed.gpu_name || translate("settings.speed.gpu") : translate("settings.speed.cpu");
  return translate("settings.speed.result", { image: two(speed.image), passage: two(speed.passage), sound: two(speed.sound), device });
}

export function doorAddress(port) {
  return `http://127.0.0.1:${port ?? 47600}/search?q=…`;
}

// The sample command; the token itself never stands in it.
export function doorSample(port) {
  return `curl -H "Authorization: Bearer <token>" "http://127.0.0.1:${port ?? 47600}/search?q=dog+on+the+beach"`;
}

// A file's path on the page. A Linux name is bytes, and one that is not
// UTF-8 (a Latin-1 "caf\xe9" from an old archive) cannot travel as JSON text:
// the application sends it as its text with U+FFFD (for display) and, beside
// it under `<key>_bytes`, its exact bytes in base64. Inside the page such a
// path is one string holding each byte that is not part of valid UTF-8 as the
// lone surrogate U+DC80..U+DCFF: no UTF-8 name can give that string, so each
// path stays one distinct string (for keys, comparisons and chips), every
// UTF-8 path is its own text unchanged, and the bytes come back exactly.
// Shown, such a byte reads U+FFFD; sent, the path goes back as text and bytes.

// With the u flag only a lone surrogate matches: the low half of a pair is
// part of its astral character.
const byteMarks = /[\uDC80-\uDCFF]/gu;
const hasByteMark = /[\uDC80-\uDCFF]/u;

// The length of the well-formed UTF-8 sequence at i (the ranges of the
// Unicode standard's table of well-formed byte sequences), or 0.
function sequenceLength(bytes, i) {
  const b = bytes[i];
  const inRange = (k, lo, hi) => i + k < bytes.length && bytes[i + k] >= lo && bytes[i + k] <= hi;
  const tail = (k) => inRange(k, 0x80, 0xbf);
  if (b < 0x80) return 1;
  if (b >= 0xc2 && b <= 0xdf) return tail(1) ? 2 : 0;
  if (b === 0xe0) return inRange(1, 0xa0, 0xbf) && tail(2) ? 3 : 0;
  if (b === 0xed) return inRange(1, 0x80, 0x9f) && tail(2) ? 3 : 0;
  if (b >= 0xe1 && b <= 0xef) return tail(1) && tail(2) ? 3 : 0;
  if (b === 0xf0) return inRange(1, 0x90, 0xbf) && tail(2) && tail(3) ? 4 : 0;
  if (b >= 0xf1 && b <= 0xf3) return tail(1) && tail(2) && tail(3) ? 4 : 0;
  if (b === 0xf4) return inRange(1, 0x80, 0x8f) && tail(2) && tail(3) ? 4 : 0;
  return 0;
}

// The page's string for a path's bytes.
export function pathFromBytes(bytes) {
  let out = "";
  for (let i = 0; i < bytes.length; ) {
    const n = sequenceLength(bytes, i);
    if (!n) {
      out += String.fromCharCode(0xdc00 + bytes[i]);
      i += 1;
      continue;
    }
    const b = bytes[i];
    let cp = n === 1 ? b : b & (0xff >> (n + 1));
    for (let k = 1; k < n; k++) cp = (cp << 6) | (bytes[i + k] & 0x3f);
    out += String.fromCodePoint(cp);
    i += n;
  }
  return out;
}

// The bytes of a page path: UTF-8, with each byte mark as its byte.
export function pathBytes(path) {
  const out = [];
  for (const ch of String(path ?? "")) {
    let cp = ch.codePointAt(0);
    if (cp >= 0xdc80 && cp <= 0xdcff) {
      out.push(cp - 0xdc00);
      continue;
    }
    if (cp >= 0xd800 && cp <= 0xdfff) cp = 0xfffd;
    if (cp < 0x80) out.push(cp);
    else if (cp < 0x800) out.push(0xc0 | (cp >> 6), 0x80 | (cp & 0x3f));
    else if (cp < 0x10000) out.push(0xe0 | (cp >> 12), 0x80 | ((cp >> 6) & 0x3f), 0x80 | (cp & 0x3f));
    else out.push(0xf0 | (cp >> 18), 0x80 | ((cp >> 12) & 0x3f), 0x80 | ((cp >> 6) & 0x3f), 0x80 | (cp & 0x3f));
  }
  return Uint8Array.from(out);
}

// The path as a person reads it: each byte that isn't UTF-8 as U+FFFD.
export function shownPath(path) {
  return String(path ?? "").replace(byteMarks, "\uFFFD");
}

export const hasRawBytes = (path) => typeof path === "string" && hasByteMark.test(path);

function base64Of(bytes) {
  let text = "";
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text);
}

function bytesOfBase64(text) {
  try {
    return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  } catch {
    return null;
  }
}

// A reply as the page keeps it: every `key` with a `key_bytes` text beside it
// becomes the page string of those bytes, and the bytes member goes. Changes
// the value in place and gives it back.
export function fromWire(value) {
  if (Array.isArray(value)) {
    for (const item of value) fromWire(item);
  } else if (value && typeof value === "object") {
    for (const key of Object.keys(value)) {
      const raw = key.endsWith("_bytes") ? null : value[`${key}_bytes`];
      if (typeof raw === "string" && typeof value[key] === "string") {
        const bytes = bytesOfBase64(raw);
        if (bytes) value[key] = pathFromBytes(bytes);
        delete value[`${key}_bytes`];
      } else {
        fromWire(value[key]);
      }
    }
  }
  return value;
}

// Arguments as the application reads them: a member holding a path with
// byte marks goes as its shown text with its bytes beside it under
// `key_bytes`; a list of texts with any such path gets a list beside it of
// each one's bytes (null for the UTF-8 ones). A copy; UTF-8 paths go as they are.
export function toWire(value) {
  if (typeof value === "string") return shownPath(value);
  // A list of numbers (the bytes of a picture to search by) has nothing to change.
  if (Array.isArray(value)) return value.every((v) => typeof v === "number") ? value : value.map(toWire);
  if (!value || Object.getPrototypeOf(value) !== Object.prototype) return value;
  const out = {};
  for (const [key, v] of Object.entries(value)) {
    out[key] = toWire(v);
    if (hasRawBytes(v)) out[`${key}_bytes`] = base64Of(pathBytes(v));
    else if (Array.isArray(v) && v.some(hasRawBytes))
      out[`${key}_bytes`] = v.map((p) => (hasRawBytes(p) ? base64Of(pathBytes(p)) : null));
  }
  return out;
}

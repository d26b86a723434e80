// One-line captions cut to their box with an ellipsis, after a whole word
// when one ends near enough to the edge. The browser's own ellipsis cuts
// anywhere, mid-word; so the text is measured here and cut before it is
// shown, again whenever the box changes width or the fonts arrive.

const ellipsis = "…";
// A word's end counts as near enough when what stays keeps this much of
// what would fit: otherwise the cut goes mid-word, rather than leave most
// of the line empty.
const wordShare = 0.6;
// What a caption may not end with before its ellipsis: spaces and the
// separators the captions put between their parts.
const trailing = /[\s·›/\\|,;:–—-]+$/u;

// text cut so that fits(result) holds: text itself when it fits, else the
// longest start that fits with the ellipsis, shortened to its last whole
// word when that keeps enough of it. Works on code points, so no pair of a
// surrogate is split.
export function cutText(text, fits) {
  const whole = String(text ?? "");
  if (fits(whole)) return whole;
  const points = Array.from(whole);
  let low = 0;
  let high = points.length - 1;
  // The longest start that fits with the ellipsis (0 when none does).
  while (low < high) {
    const mid = Math.ceil((low + high) / 2);
    if (fits(points.slice(0, mid).join("") + ellipsis)) low = mid;
    else high = mid - 1;
  }
  if (low === 0) return ellipsis;
  const start = points.slice(0, low).join("");
  // A word ends where the next character is a space.
  let end = -1;
  for (let i = low; i > 0; i--) {
    if (/\s/u.test(points[i] ?? "")) {
      end = i;
      break;
    }
  }
  if (end >= wordShare * low) {
    const word = points.slice(0, end).join("").replace(trailing, "");
    if (word) return word + ellipsis;
  }
  return start.replace(/\s+$/u, "") + ellipsis;
}

let canvas = null;
function measurer(style) {
  canvas ??= document.createElement("canvas");
  const context = canvas.getContext("2d");
  context.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
  const spacing = parseFloat(style.letterSpacing) || 0;
  return (text) => context.measureText(text).width + spacing * Array.from(text).length;
}

const fitted = new Set();
let observer = null;

function fit(element) {
  const full = element.fullText;
  if (full == null) return;
  const style = getComputedStyle(element);
  const room = element.clientWidth - (parseFloat(style.paddingLeft) || 0) - (parseFloat(style.paddingRight) || 0);
  // Not laid out (hidden, or not yet in the page): left whole.
  if (room <= 0) {
    if (element.textContent !== full) element.textContent = full;
    return;
  }
  const width = measurer(style);
  // A pixel to spare: the canvas and the layout may round apart.
  const cut = cutText(full, (t) => width(t) <= room - 1);
  if (element.textContent !== cut) element.textContent = cut;
}

// Shows text in the element as one line cut to its width; the element keeps
// the whole text as its `fullText` (the tile's title already names the
// whole path).
export function fitLine(element, text) {
  const full = String(text ?? "");
  element.fullText = full;
  element.textContent = full;
  if (typeof ResizeObserver !== "function") return element;
  if (!observer) {
    observer = new ResizeObserver((entries) => {
      for (const entry of entries) {
        const element = entry.target;
        if (!element.isConnected) {
          observer.unobserve(element);
          fitted.delete(element);
          continue;
        }
        fit(element);
      }
    });
    // Measured with a fallback font, a caption is cut anew once the page's
    // own fonts are in.
    document.fonts?.addEventListener?.("loadingdone", () => {
      for (const element of [...fitted]) {
        if (element.isConnected) fit(element);
        else {
          observer.unobserve(element);
          fitted.delete(element);
        }
      }
    });
  }
  fitted.add(element);
  observer.observe(element);
  return element;
}

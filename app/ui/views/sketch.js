// The sketch overlay: the user draws what they look for, and the drawing is
// saved as a PNG picture and searched by, like a dropped picture.
import { saveExample } from "../lib/commands.js";
import { makeElement, makeIcon } from "../lib/dom.js";
import { translate } from "../lib/text.js";
import { showError } from "../lib/toast.js";

export const inks = ["#111111", "#d23b3b", "#e2a52b", "#2f9e5b", "#2f6fd8", "#8a5bd8"];
const width = 560;
const height = 400;

function pngBytes(canvas) {
  return new Promise((resolve, reject) =>
    canvas.toBlob((blob) => (blob ? blob.arrayBuffer().then((b) => resolve([...new Uint8Array(b)]), reject) : reject(new Error(translate("error.generic")))), "image/png"));
}

// Opens the overlay; found(path) receives the saved drawing. The overlay
// closes itself; onClose runs whenever it goes, found or not.
export function openSketch(found, onClose) {
  const canvas = makeElement("canvas", { width, height });
  const pen = canvas.getContext("2d");
  const clear = () => {
    pen.fillStyle = "#ffffff";
    pen.fillRect(0, 0, width, height);
    drawn = false;
  };
  let drawn = false;
  let drawing = false;
  let ink = "#111";
  clear();
  const point = (e) => {
    const box = canvas.getBoundingClientRect();
    return [((e.clientX - box.left) * width) / box.width, ((e.clientY - box.top) * height) / box.height];
  };
  canvas.addEventListener("pointerdown", (e) => {
    canvas.setPointerCapture(e.pointerId);
    drawing = true;
    drawn = true;
    Object.assign(pen, { strokeStyle: ink, lineWidth: 5, lineCap: "round", lineJoin: "round" });
    pen.beginPath();
    pen.moveTo(...point(e));
    // A press without a move still leaves a dot.
    pen.lineTo(...point(e));
    pen.stroke();
  });
  canvas.addEventListener("pointermove", (e) => {
    if (!drawing) return;
    pen.lineTo(...point(e));
    pen.stroke();
  });
  const end = () => (drawing = false);
  canvas.addEventListener("pointerup", end);
  canvas.addEventListener("pointercancel", end);

  let veil = null;
  const close = () => {
    if (!veil) return;
    veil.remove();
    veil = null;
    onClose?.();
  };
  let saving = false;
  const find = makeElement("button.button.primary.find", {
    type: "button",
    async onclick() {
      if (!drawn || saving) return;
      saving = true;
      try {
        const path = await saveExample(await pngBytes(canvas), "png");
        found(path);
        close();
      } catch (e) {
        showError(e);
      } finally {
        saving = false;
      }
    },
  }, makeIcon("search", 16), makeElement("span", translate("sketch.find")));
  const inkButtons = inks.map((colour) =>
    makeElement("button.ink", {
      type: "button",
      "aria-label": colour,
      "aria-pressed": String(colour === "#111111"),
      style: { background: colour },
      onclick() {
        ink = colour;
        for (const b of inkButtons) b.setAttribute("aria-pressed", String(b === this));
      },
    }));
  const sketch = makeElement("div.sketch.glass",
    makeElement("header", makeElement("b", translate("sketch.title")), makeElement("span.gap"),
      makeElement("button.icon-button.close", { type: "button", title: translate("action.close"), onclick: close }, makeIcon("close", 15))),
    canvas,
    makeElement("footer", ...inkButtons, makeElement("span.gap"),
      makeElement("button.button.clear", { type: "button", onclick: clear }, translate("sketch.clear")),
      find));
  veil = makeElement("div.veil.sketch-veil", {
    onpointerdown(e) {
      if (e.target === veil) close();
    },
  }, sketch);
  document.body.append(veil);
}

export default {
  // Resolves with the path of the drawing to search by, or null.
  open() {
    return new Promise((resolve) => openSketch(resolve, () => resolve(null)));
  },
};

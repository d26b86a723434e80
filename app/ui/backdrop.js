// The animated backdrop of the dark theme: a layer with a canvas first in
// .desk-stage, drawn by the threads renderer. The stage shows only in the
// dark theme; hidden, it puts the renderer to sleep. The first failure
// removes the layer for the page's life.
import { Threads } from "./backdrop/threads.js";

let layer = null;
let renderer = null;
let failed = false;
let shown = false;

function showBackdrop() {
  const stage = document.querySelector(".desk-stage");
  if (!stage || failed || shown) return;
  shown = true;
  if (!layer) {
    layer = document.createElement("div");
    layer.className = "bd-threads";
    layer.setAttribute("aria-hidden", "true");
    const canvas = document.createElement("canvas");
    canvas.className = "bd-threads-canvas";
    layer.append(canvas);
    stage.prepend(layer);
  }
  if (!renderer) {
    renderer = new Threads(layer, layer.firstChild, () => {
      failed = true;
      layer?.remove();
      layer = null;
      renderer = null;
    });
    if (failed) return;
    // For the tests: the renderer's state on its layer.
    layer.threads = renderer;
  }
  requestAnimationFrame(() => layer?.classList.add("is-on"));
  renderer.setActive(true);
}

showBackdrop();

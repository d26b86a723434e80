// The animated backdrop of the dark theme: a layer with a canvas first in
// .desk-stage, drawn by the filaments renderer, made when the stage first
// shows. The stage shows only in the dark theme; hidden, it puts the
// renderer to sleep. The first failure removes the layer for the page's life.
import { Filaments } from "./backdrop/filaments.js";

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
    layer.className = "bd-filaments";
    layer.setAttribute("aria-hidden", "true");
    const canvas = document.createElement("canvas");
    canvas.className = "bd-filaments-canvas";
    layer.append(canvas);
    stage.prepend(layer);
  }
  if (!renderer) {
    renderer = new Filaments(layer, layer.firstChild, () => {
      failed = true;
      layer?.remove();
      layer = null;
      renderer = null;
    });
    if (failed) return;
    // For the tests: the renderer's state on its layer.
    layer.filaments = renderer;
  }
  requestAnimationFrame(() => layer?.classList.add("is-on"));
  renderer.setActive(true);
}

// The renderer's context and programs cost the web process memory (a
// software GL keeps every compiled program and target), so nothing is built
// until the stage first shows: a page that stays light never holds them.
function showWhenStaged() {
  const stage = document.querySelector(".desk-stage");
  if (!stage) return;
  if (getComputedStyle(stage).display !== "none") return showBackdrop();
  const themed = new MutationObserver(() => {
    if (getComputedStyle(stage).display === "none") return;
    themed.disconnect();
    showBackdrop();
  });
  themed.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
}

showWhenStaged();

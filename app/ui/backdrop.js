// The animated backdrop of the dark theme: a layer with a canvas first in
// .desk-stage, drawn by the threads renderer, made when the stage first
// shows. The stage shows only in the dark theme; hidden, it puts the
// renderer to sleep. The first failure removes the layer for the page's life.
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

// The renderer's context and programs cost the web process memory (a
// software GL keeps every compiled program and target), so nothing is built
// until the stage first shows: a page that stays light never holds them.
// The renderer itself makes its context only once it may draw, and gives
// it up while it sleeps.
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

// The map view: every indexed file as a dot placed by meaning, coloured by
// kind, with shaded and named clusters, pictures inside the dots when zoomed
// in, pan and zoom, a legend that hides kinds, hover tips and a click that
// searches for files like the one clicked. Here are its state and its input;
// map-draw.js paints a frame from that state and map-paint.js holds the
// painters.
import { sendOp, thumbnailUrl } from "../lib/commands.js";
import { makeElement, makeIcon } from "../lib/dom.js";
import { fileName, folderTrail } from "../lib/format.js";
import { offerProbe } from "../lib/probe.js";
import { translate } from "../lib/text.js";
import { showError } from "../lib/toast.js";
import { centre, draw, GROW_TIME, hitTest, measureFoot, radius, screenPoint, THUMBNAIL, visible } from "./map-draw.js";
import { kindColours, layout, mapKinds } from "./map-layout.js";

// A frame on the next animation frame, one however often it is asked for.
function redraw(m) {
  if (m.pending) return;
  m.pending = requestAnimationFrame(() => {
    m.pending = 0;
    if (!m.canvas.isConnected) return;
    const began = performance.now();
    draw(m);
    m.drawMs = performance.now() - began;
  });
}

// For the tests: where each node sits in layout units, and the view state.
function probeState(m) {
  return {
    nodes: m.graph.nodes.map((n) => ({ file: n.file, x: n.hx, y: n.hy, cluster: n.cluster })),
    clusters: m.graph.clusters.map((c) => ({ name: c.name, colour: c.colour, size: c.members.length })),
    zoom: m.zoom,
    pan: { ...m.pan },
    hovered: m.hovered?.file ?? null,
    drawMs: m.drawMs,
    names: m.written.map((n) => ({ ...n })),
    dots: m.graph.nodes.filter((n) => visible(m, n)).map((n) => ({ ...screenPoint(m, n, 1), r: radius(m, n) })),
    foot: m.foot,
    // When the map has grown in whole, on the page's clock.
    grownAt: m.reduced ? m.started : m.started + GROW_TIME,
    screen: (file) => {
      const n = m.graph.nodes.find((node) => node.file === file);
      return n ? screenPoint(m, n, 1) : null;
    },
  };
}

function showTip(m, node) {
  const { tip, map } = m;
  if (!node) {
    tip.hidden = true;
    return;
  }
  const p = screenPoint(m, node, 1);
  const r = radius(m, node);
  const picture = makeElement("img", { alt: "" });
  const parts = [makeElement("b", fileName(node.path)), makeElement("span.trail", folderTrail(node.path))];
  if (node.ties.length) parts.push(makeElement("span.related", translate("map.related", { count: node.ties.length })));
  tip.replaceChildren(picture, makeElement("div.lines", ...parts));
  thumbnailUrl(node.path, THUMBNAIL).then((url) => {
    picture.src = url;
  }, () => picture.remove());
  tip.style.left = `${Math.min(p.x + r + 12, map.clientWidth - 290)}px`;
  tip.style.top = `${Math.min(p.y + 14, map.clientHeight - 84)}px`;
  tip.hidden = false;
}

function setHover(m, node) {
  if (node === m.hovered) return;
  m.hovered = node;
  m.canvas.style.cursor = node ? "pointer" : "";
  showTip(m, node);
  m.redraw();
}

// Drag pans, a click (a press moved 3 px or less) calls onClick with the
// node under it, hover shows the tip, the wheel zooms around the pointer.
function followInput(m, onClick) {
  const { canvas } = m;
  let drag = null;
  const local = (e) => {
    const r = canvas.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };
  canvas.addEventListener("pointerdown", (e) => {
    if (e.button !== 0) return;
    canvas.setPointerCapture?.(e.pointerId);
    drag = { x: e.clientX, y: e.clientY, moved: false };
  });
  canvas.addEventListener("pointermove", (e) => {
    if (drag) {
      const dx = e.clientX - drag.x;
      const dy = e.clientY - drag.y;
      if (Math.abs(dx) + Math.abs(dy) > 3) drag.moved = true;
      m.pan = { x: m.pan.x + dx, y: m.pan.y + dy };
      drag.x = e.clientX;
      drag.y = e.clientY;
      m.tip.hidden = true;
      m.redraw();
      return;
    }
    const p = local(e);
    setHover(m, hitTest(m, p.x, p.y));
  });
  const end = (e) => {
    if (!drag) return;
    const moved = drag.moved;
    drag = null;
    if (e.type !== "pointerup" || moved) return;
    const p = local(e);
    const node = hitTest(m, p.x, p.y);
    if (node) onClick(node);
  };
  canvas.addEventListener("pointerup", end);
  canvas.addEventListener("pointercancel", end);
  canvas.addEventListener("pointerleave", () => {
    if (drag) return;
    setHover(m, null);
  });
  canvas.addEventListener("wheel", (e) => {
    e.preventDefault();
    const next = Math.min(40, Math.max(0.6, m.zoom * Math.exp(-0.0015 * e.deltaY)));
    const p = local(e);
    const c = centre(m);
    const px = p.x - c.x;
    const py = p.y - c.y;
    m.pan = { x: px - (px - m.pan.x) * (next / m.zoom), y: py - (py - m.pan.y) * (next / m.zoom) };
    m.zoom = next;
    m.redraw();
  }, { passive: false });
  new ResizeObserver(() => m.redraw()).observe(canvas);
}

export function openMapView(content, onClick) {
  // The view's state, read by every frame (map-draw.js).
  const m = {
    canvas: makeElement("canvas"),
    tip: makeElement("div.tip.glass", { hidden: true }),
    legend: null,
    hintLine: makeElement("div.map-hint", translate("map.hint")),
    map: null,
    reduced: globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false,
    graph: { nodes: [], edges: [], clusters: [] },
    hidden: new Set(), // kinds the legend hides
    zoom: 1,
    pan: { x: 0, y: 0 }, // px
    hovered: null,
    started: performance.now(), // when the map began to grow in
    foot: 0, // px kept under the map for the legend and hint
    written: [], // the cluster names as last written
    still: null, // the cached still layer of a large map
    pictureCount: 0, // thumbnails arrived, so the still layer is drawn again
    pending: 0, // the frame asked for
    drawMs: 0, // how long the last frame took
    redraw: () => redraw(m),
  };
  m.legend = makeElement("div.legend", ...mapKinds.map((kind) =>
    makeElement("button.pill", {
      type: "button",
      "data-kind": kind,
      onclick() {
        if (m.hidden.has(kind)) m.hidden.delete(kind);
        else m.hidden.add(kind);
        this.classList.toggle("off", m.hidden.has(kind));
        m.redraw();
      },
    }, makeElement("span.swatch", { style: { background: kindColours[kind] } }), makeElement("span", translate(`kind.${kind}`)))));
  const map = makeElement("div.map", m.canvas, m.tip, makeElement("div.map-foot", m.legend, m.hintLine));
  m.map = map;
  const view = makeElement("section.view.map-view",
    makeElement("div.heading", makeElement("h2", translate("map.title")), makeElement("p", translate("map.body"))),
    map);
  content.replaceChildren(view);
  offerProbe("map", () => probeState(m));
  followInput(m, onClick);

  (async () => {
    let reply = null;
    try {
      reply = await sendOp({ op: "map", limit: 6000 });
    } catch (e) {
      showError(e);
    }
    m.graph = layout(reply);
    if (m.graph.nodes.length < 3) {
      map.replaceWith(makeElement("div.empty", makeElement("div.orb.glass", makeIcon("map", 30)), makeElement("p", translate("map.empty"))));
      return;
    }
    measureFoot(m);
    view.dataset.ready = "true";
    m.started = performance.now();
    m.redraw();
  })();
  return view;
}

export default {
  build(context) {
    return openMapView(context.content, (node) => {
      context.showView("search");
      context.controller()?.similarTo({ file: node.file, path: node.path, kind: node.kind });
    });
  },
};

// The map view: every indexed file as a dot placed by meaning, coloured by
// kind, with shaded and named clusters, pictures inside the dots when zoomed
// in, pan and zoom, a legend that hides kinds, hover tips and a click that
// searches for files like the one clicked. Here are its state, its input
// and the order of painting; map-paint.js holds the painters.
import { ask, thumbnailUrl } from "../lib/commands.js";
import { makeElement, makeIcon } from "../lib/dom.js";
import { fileName, folderTrail } from "../lib/format.js";
import { translate } from "../lib/text.js";
import { showError } from "../lib/toast.js";
import { kindColours, layout, mapKinds, pictureKinds } from "./map-layout.js";
import { paintClusterNames, paintDots, paintLinks, paintShades, paintTieNames } from "./map-paint.js";

const growTime = 1100;
// The map fills this share of the smaller half of the canvas at zoom 1.
const FILL = 0.8;
// The room kept for the legend and hint: at most a third of the canvas's
// height, with a gap of this many pixels above them.
const mostFoot = (height) => height / 3;
const FOOT_GAP = 6;
// Pictures show inside the dots on maps this small, or from this zoom on.
const PICTURES_ALL_UP_TO = 90;
const PICTURES_FROM_ZOOM = 2.4;
// A dot's radius (px): a base and a step per tie up to a most, growing with
// the zoom's square root up to a most; a fourth larger on small maps; a
// picture's from its own base up to its own most.
const DOT_BASE = 3.4;
const DOT_PER_TIE = 0.7;
const DOT_MOST = 9;
const DOT_MOST_GROWTH = 2.2;
const SMALL_MAP_BELOW = 400;
const SMALL_MAP_GROWTH = 1.25;
const PICTURE_BASE = 15;
const PICTURE_MOST = 34;
// Maps larger than this paint their still picture once into a layer.
const STILL_LAYER_ABOVE = 300;
// The layer's margin round the dots (px) and its largest size in device
// pixels, in all and along a side.
const LAYER_PAD = 80;
const LAYER_MOST_PIXELS = 12e6;
const LAYER_MOST_SIDE = 8192;
// The size of the thumbnails asked for dots and the tip (px).
const THUMBNAIL = 96;

export function openMapView(content, onClick) {
  const canvas = makeElement("canvas");
  const tip = makeElement("div.tip.glass", { hidden: true });
  const hidden = new Set();
  const legend = makeElement("div.legend", ...mapKinds.map((kind) =>
    makeElement("button.pill", {
      type: "button",
      "data-kind": kind,
      onclick() {
        if (hidden.has(kind)) hidden.delete(kind);
        else hidden.add(kind);
        this.classList.toggle("off", hidden.has(kind));
        redraw();
      },
    }, makeElement("span.swatch", { style: { background: kindColours[kind] } }), makeElement("span", translate(`kind.${kind}`)))));
  const hintLine = makeElement("div.map-hint", translate("map.hint"));
  const map = makeElement("div.map", canvas, tip, makeElement("div.map-foot", legend, hintLine));
  const view = makeElement("section.view.map-view",
    makeElement("div.heading", makeElement("h2", translate("map.title")), makeElement("p", translate("map.body"))),
    map);
  content.replaceChildren(view);

  const reduced = globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
  let graph = { nodes: [], edges: [], clusters: [] };
  let zoom = 1;
  let pan = { x: 0, y: 0 };
  let hoveredNode = null;
  let pending = 0;
  let started = performance.now();
  let drag = null;
  let drawMs = 0;

  // For the tests: where each node sits in layout units, and the view state.
  map.mapState = () => ({
    nodes: graph.nodes.map((n) => ({ file: n.file, x: n.hx, y: n.hy, cluster: n.cluster })),
    clusters: graph.clusters.map((c) => ({ name: c.name, colour: c.colour, size: c.members.length })),
    zoom,
    pan: { ...pan },
    hovered: hoveredNode?.file ?? null,
    drawMs,
    names: written.map((n) => ({ ...n })),
    dots: graph.nodes.filter(visible).map((n) => ({ ...screenPoint(n, 1), r: radius(n) })),
    foot,
    screen: (file) => {
      const n = graph.nodes.find((m) => m.file === file);
      return n ? screenPoint(n, 1) : null;
    },
  });

  const box = () => ({ w: canvas.clientWidth, h: canvas.clientHeight });
  // The legend and the hint stand over the canvas's lower edge: the map is
  // fitted into the part above them, so at the start no dot lies under them.
  let foot = 0;
  const measureFoot = () => {
    const bottom = canvas.getBoundingClientRect().bottom;
    const tops = [legend, hintLine].map((e) => e.getBoundingClientRect()).filter((r) => r.height > 0).map((r) => r.top);
    foot = tops.length ? Math.max(0, Math.min(mostFoot(canvas.clientHeight), bottom - Math.min(...tops) + FOOT_GAP)) : 0;
  };
  const centre = () => {
    const { w, h } = box();
    return { x: w / 2, y: (h - foot) / 2 };
  };
  const scale = () => {
    const { w, h } = box();
    return (Math.min(w, h - foot) / 2) * FILL * zoom;
  };
  function screenPoint(node, grow) {
    const c = centre();
    const s = scale() * grow;
    return { x: c.x + pan.x + node.hx * s, y: c.y + pan.y + node.hy * s };
  }
  const showPictures = () => graph.nodes.length <= PICTURES_ALL_UP_TO || zoom >= PICTURES_FROM_ZOOM;
  function radius(node) {
    let r = Math.min(DOT_MOST, DOT_BASE + DOT_PER_TIE * node.ties.length) * Math.min(DOT_MOST_GROWTH, Math.sqrt(zoom));
    if (graph.nodes.length < SMALL_MAP_BELOW) r *= SMALL_MAP_GROWTH;
    if (showPictures() && pictureKinds.has(node.kind)) r = Math.max(r, Math.min(PICTURE_MOST, PICTURE_BASE * Math.sqrt(zoom)));
    return r;
  }
  const visible = (node) => !hidden.has(node.kind);

  function redraw() {
    if (pending) return;
    pending = requestAnimationFrame(() => {
      pending = 0;
      if (!canvas.isConnected) return;
      const began = performance.now();
      draw();
      drawMs = performance.now() - began;
    });
  }

  // Paints the map onto g (w x h layout pixels), every point moved by shift.
  // opts.still: as if nothing were hovered and without cluster names (the
  // cached layer; the names and the dots go to opts.labels and opts.dots);
  // opts.over: only what the hovered node lights.
  function paint(g, w, h, shift, grow, now, dpr, opts = {}) {
    const hovered = opts.still ? null : hoveredNode;
    const styles = getComputedStyle(map);
    const points = new Map();
    for (const node of graph.nodes) {
      const p = screenPoint(node, grow);
      points.set(node, { x: p.x + shift.x, y: p.y + shift.y });
    }
    const scene = {
      w, h, grow, now, dpr, hovered, points, radius, visible, askPicture,
      focus: hovered ? new Set([hovered, ...hovered.ties]) : null,
      pictures: showPictures(),
      marching: hovered && !reduced,
      ink: styles.getPropertyValue("--ink").trim() || "#fff",
      font: styles.getPropertyValue("--font").trim() || "sans-serif",
    };
    // Cluster shades; their names are written after the dots.
    const shaded = opts.over ? [] : paintShades(g, graph.clusters, scene);
    if (opts.still) opts.labels?.push(...shaded);
    const names = opts.still || hovered ? [] : shaded;
    paintLinks(g, graph.edges, scene, opts.over);
    const drawn = [];
    const labels = paintDots(g, graph.nodes, scene, opts.over, opts.dots ?? drawn);
    paintTieNames(g, labels, scene);
    if (names.length) writeNames(g, names, drawn, w, h, grow);
  }

  // A picture dot's thumbnail, asked once; the map is drawn again when it comes.
  function askPicture(node) {
    if (node.asked) return;
    node.asked = true;
    thumbnailUrl(node.path, THUMBNAIL).then((url) => {
      const img = new Image();
      img.onload = () => {
        node.picture = img;
        pictureCount += 1;
        redraw();
      };
      img.src = url;
    }, () => {});
  }

  // The cluster names over the dots, kept off the legend and the hint.
  let written = [];
  function writeNames(g, names, dots, w, h, grow = 1) {
    const styles = getComputedStyle(map);
    const origin = canvas.getBoundingClientRect();
    const avoid = [legend, hintLine].map((e) => e.getBoundingClientRect()).filter((r) => r.width > 0)
      .map((r) => ({ x0: r.left - origin.left, y0: r.top - origin.top, x1: r.right - origin.left, y1: r.bottom - origin.top }));
    written = paintClusterNames(g, names, {
      dots, avoid, w, h, grow,
      font: styles.getPropertyValue("--pixel").trim() || "sans-serif",
      dark: document.documentElement.dataset.theme === "dark",
    });
  }

  // Large maps keep their still picture (shades, links, dots) in a layer of
  // its own while zoom, size, hidden kinds and pictures stay the same, so a
  // pan only copies it; the hovered node's part is painted over it.
  let still = null;
  let pictureCount = 0;
  function stillLayer(w, h, dpr) {
    const key = [zoom, w, h, foot, dpr, [...hidden].sort().join(","), pictureCount, document.documentElement.dataset.theme].join("|");
    if (still?.key === key) return still;
    still = null;
    let x0 = Infinity;
    let y0 = Infinity;
    let x1 = -Infinity;
    let y1 = -Infinity;
    for (const node of graph.nodes) {
      if (!visible(node)) continue;
      const p = screenPoint(node, 1);
      const r = radius(node);
      x0 = Math.min(x0, p.x - pan.x - r);
      y0 = Math.min(y0, p.y - pan.y - r);
      x1 = Math.max(x1, p.x - pan.x + r);
      y1 = Math.max(y1, p.y - pan.y + r);
    }
    if (!Number.isFinite(x0)) return null;
    const pad = LAYER_PAD;
    const [lw, lh] = [x1 - x0 + 2 * pad, y1 - y0 + 2 * pad];
    if (lw * lh * dpr * dpr > LAYER_MOST_PIXELS || Math.max(lw, lh) * dpr > LAYER_MOST_SIDE) return null;
    const canvas = document.createElement("canvas");
    canvas.width = Math.ceil(lw * dpr);
    canvas.height = Math.ceil(lh * dpr);
    const g = canvas.getContext("2d");
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    const origin = { x: x0 - pad, y: y0 - pad };
    const labels = [];
    const dots = [];
    paint(g, lw, lh, { x: -pan.x - origin.x, y: -pan.y - origin.y }, 1, performance.now(), dpr, { still: true, labels, dots });
    still = { key, canvas, origin, w: lw, h: lh, labels, dots };
    return still;
  }

  function draw() {
    const dpr = globalThis.devicePixelRatio || 1;
    const { w, h } = box();
    const bw = Math.max(1, Math.round(w * dpr));
    const bh = Math.max(1, Math.round(h * dpr));
    if (canvas.width !== bw || canvas.height !== bh) {
      canvas.width = bw;
      canvas.height = bh;
    }
    const g = canvas.getContext("2d");
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    g.clearRect(0, 0, w, h);
    measureFoot();
    written = [];
    const now = performance.now();
    const raw = reduced ? 1 : Math.min(1, (now - started) / growTime);
    const grow = 1 - (1 - raw) ** 3;
    const layer = raw >= 1 && graph.nodes.length > STILL_LAYER_ABOVE ? stillLayer(w, h, dpr) : null;
    if (layer) {
      g.globalAlpha = hoveredNode ? 0.3 : 1;
      g.drawImage(layer.canvas, pan.x + layer.origin.x, pan.y + layer.origin.y, layer.w, layer.h);
      g.globalAlpha = 1;
      if (hoveredNode) paint(g, w, h, { x: 0, y: 0 }, 1, now, dpr, { over: true });
      else {
        // The cluster names, placed again over the dots where the pan put them.
        const dx = pan.x + layer.origin.x;
        const dy = pan.y + layer.origin.y;
        const names = layer.labels.map((n) => ({ ...n, x: n.x + dx, top: n.top + dy, bottom: n.bottom + dy, left: n.left + dx, right: n.right + dx }));
        const dots = [];
        for (const d of layer.dots) {
          const x = d.x + dx;
          const y = d.y + dy;
          if (x > -20 && y > -20 && x < w + 20 && y < h + 20) dots.push({ x, y, r: d.r });
        }
        writeNames(g, names, dots, w, h);
      }
    } else {
      paint(g, w, h, { x: 0, y: 0 }, grow, now, dpr);
    }
    if (raw < 1 || (hoveredNode && hoveredNode.ties.length && !reduced)) redraw();
  }

  function hitTest(x, y) {
    let best = null;
    let bestD = Infinity;
    for (const node of graph.nodes) {
      if (!visible(node)) continue;
      const p = screenPoint(node, 1);
      const d = Math.hypot(p.x - x, p.y - y);
      if (d <= Math.max(14, radius(node) + 4) && d < bestD) {
        best = node;
        bestD = d;
      }
    }
    return best;
  }

  const local = (e) => {
    const r = canvas.getBoundingClientRect();
    return { x: e.clientX - r.left, y: e.clientY - r.top };
  };

  function showTip(node) {
    if (!node) {
      tip.hidden = true;
      return;
    }
    const p = screenPoint(node, 1);
    const r = radius(node);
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

  function setHover(node) {
    if (node === hoveredNode) return;
    hoveredNode = node;
    canvas.style.cursor = node ? "pointer" : "";
    showTip(node);
    redraw();
  }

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
      pan = { x: pan.x + dx, y: pan.y + dy };
      drag.x = e.clientX;
      drag.y = e.clientY;
      tip.hidden = true;
      redraw();
      return;
    }
    const p = local(e);
    setHover(hitTest(p.x, p.y));
  });
  const end = (e) => {
    if (!drag) return;
    const moved = drag.moved;
    drag = null;
    if (e.type !== "pointerup" || moved) return;
    const p = local(e);
    const node = hitTest(p.x, p.y);
    if (node) onClick(node);
  };
  canvas.addEventListener("pointerup", end);
  canvas.addEventListener("pointercancel", end);
  canvas.addEventListener("pointerleave", () => {
    if (drag) return;
    setHover(null);
  });
  canvas.addEventListener("wheel", (e) => {
    e.preventDefault();
    const next = Math.min(40, Math.max(0.6, zoom * Math.exp(-0.0015 * e.deltaY)));
    const p = local(e);
    const c = centre();
    const px = p.x - c.x;
    const py = p.y - c.y;
    pan = { x: px - (px - pan.x) * (next / zoom), y: py - (py - pan.y) * (next / zoom) };
    zoom = next;
    redraw();
  }, { passive: false });
  new ResizeObserver(() => redraw()).observe(canvas);

  (async () => {
    let reply = null;
    try {
      reply = await ask({ op: "map", limit: 6000 });
    } catch (e) {
      showError(e);
    }
    graph = layout(reply);
    if (graph.nodes.length < 3) {
      map.replaceWith(makeElement("div.empty", makeElement("div.orb.glass", makeIcon("map", 30)), makeElement("p", translate("map.empty"))));
      return;
    }
    measureFoot();
    view.dataset.ready = "true";
    started = performance.now();
    redraw();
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

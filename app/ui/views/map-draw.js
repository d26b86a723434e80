// The map's frames: where each node stands on the canvas at the view's zoom
// and pan, its dot's radius, which node lies under the pointer, and the order
// in which a frame is painted (map-paint.js holds the painters). Every
// function reads the map view's state (map.js), which it changes only in the
// parts a frame owns: the room under the legend, the names written and the
// cached still layer.
import { thumbnailUrl } from "../lib/commands.js";
import { pictureKinds } from "./map-layout.js";
import { paintClusterNames, paintDots, paintLinks, paintShades, paintTieNames } from "./map-paint.js";

// How long the map takes to grow in from its centre (ms).
export const GROW_TIME = 1100;
// The size of the thumbnails asked for dots and the tip (px).
export const THUMBNAIL = 96;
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

const box = (m) => ({ w: m.canvas.clientWidth, h: m.canvas.clientHeight });

// The legend and the hint stand over the canvas's lower edge: the map is
// fitted into the part above them, so at the start no dot lies under them.
export function measureFoot(m) {
  const bottom = m.canvas.getBoundingClientRect().bottom;
  const tops = [m.legend, m.hintLine].map((e) => e.getBoundingClientRect()).filter((r) => r.height > 0).map((r) => r.top);
  m.foot = tops.length ? Math.max(0, Math.min(mostFoot(m.canvas.clientHeight), bottom - Math.min(...tops) + FOOT_GAP)) : 0;
}

export function centre(m) {
  const { w, h } = box(m);
  return { x: w / 2, y: (h - m.foot) / 2 };
}

function scale(m) {
  const { w, h } = box(m);
  return (Math.min(w, h - m.foot) / 2) * FILL * m.zoom;
}

export function screenPoint(m, node, grow) {
  const c = centre(m);
  const s = scale(m) * grow;
  return { x: c.x + m.pan.x + node.hx * s, y: c.y + m.pan.y + node.hy * s };
}

const showPictures = (m) => m.graph.nodes.length <= PICTURES_ALL_UP_TO || m.zoom >= PICTURES_FROM_ZOOM;

export function radius(m, node) {
  let r = Math.min(DOT_MOST, DOT_BASE + DOT_PER_TIE * node.ties.length) * Math.min(DOT_MOST_GROWTH, Math.sqrt(m.zoom));
  if (m.graph.nodes.length < SMALL_MAP_BELOW) r *= SMALL_MAP_GROWTH;
  if (showPictures(m) && pictureKinds.has(node.kind)) r = Math.max(r, Math.min(PICTURE_MOST, PICTURE_BASE * Math.sqrt(m.zoom)));
  return r;
}

export const visible = (m, node) => !m.hidden.has(node.kind);

// The visible node nearest to (x, y) on the canvas within reach of its dot.
export function hitTest(m, x, y) {
  let best = null;
  let bestD = Infinity;
  for (const node of m.graph.nodes) {
    if (!visible(m, node)) continue;
    const p = screenPoint(m, node, 1);
    const d = Math.hypot(p.x - x, p.y - y);
    if (d <= Math.max(14, radius(m, node) + 4) && d < bestD) {
      best = node;
      bestD = d;
    }
  }
  return best;
}

// A picture dot's thumbnail, fetched once; the map is drawn again when it comes.
function fetchPicture(m, node) {
  if (node.fetched) return;
  node.fetched = true;
  thumbnailUrl(node.path, THUMBNAIL).then((url) => {
    const img = new Image();
    img.onload = () => {
      node.picture = img;
      m.pictureCount += 1;
      m.redraw();
    };
    img.src = url;
  }, () => {});
}

// Paints the map onto g (w x h layout pixels), every point moved by shift.
// opts.still: as if nothing were hovered and without cluster names (the
// cached layer; the names and the dots go to opts.labels and opts.dots);
// opts.over: only what the hovered node lights.
function paint(m, g, w, h, shift, grow, now, dpr, opts = {}) {
  const hovered = opts.still ? null : m.hovered;
  const styles = getComputedStyle(m.map);
  const points = new Map();
  for (const node of m.graph.nodes) {
    const p = screenPoint(m, node, grow);
    points.set(node, { x: p.x + shift.x, y: p.y + shift.y });
  }
  const scene = {
    w, h, grow, now, dpr, hovered, points,
    radius: (node) => radius(m, node),
    visible: (node) => visible(m, node),
    fetchPicture: (node) => fetchPicture(m, node),
    focus: hovered ? new Set([hovered, ...hovered.ties]) : null,
    pictures: showPictures(m),
    marching: hovered && !m.reduced,
    ink: styles.getPropertyValue("--ink").trim() || "#fff",
    font: styles.getPropertyValue("--font").trim() || "sans-serif",
  };
  // Cluster shades; their names are written after the dots.
  const shaded = opts.over ? [] : paintShades(g, m.graph.clusters, scene);
  if (opts.still) opts.labels?.push(...shaded);
  const names = opts.still || hovered ? [] : shaded;
  paintLinks(g, m.graph.edges, scene, opts.over);
  const drawn = [];
  const labels = paintDots(g, m.graph.nodes, scene, opts.over, opts.dots ?? drawn);
  paintTieNames(g, labels, scene);
  if (names.length) writeNames(m, g, names, drawn, w, h, grow);
}

// The cluster names over the dots, kept off the legend and the hint.
function writeNames(m, g, names, dots, w, h, grow = 1) {
  const styles = getComputedStyle(m.map);
  const origin = m.canvas.getBoundingClientRect();
  const avoid = [m.legend, m.hintLine].map((e) => e.getBoundingClientRect()).filter((r) => r.width > 0)
    .map((r) => ({ x0: r.left - origin.left, y0: r.top - origin.top, x1: r.right - origin.left, y1: r.bottom - origin.top }));
  m.written = paintClusterNames(g, names, {
    dots, avoid, w, h, grow,
    font: styles.getPropertyValue("--pixel").trim() || "sans-serif",
    dark: document.documentElement.dataset.theme === "dark",
  });
}

// Large maps keep their still picture (shades, links, dots) in a layer of
// its own while zoom, size, hidden kinds and pictures stay the same, so a
// pan only copies it; the hovered node's part is painted over it.
function stillLayer(m, w, h, dpr) {
  const key = [m.zoom, w, h, m.foot, dpr, [...m.hidden].sort().join(","), m.pictureCount, document.documentElement.dataset.theme].join("|");
  if (m.still?.key === key) return m.still;
  m.still = null;
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const node of m.graph.nodes) {
    if (!visible(m, node)) continue;
    const p = screenPoint(m, node, 1);
    const r = radius(m, node);
    x0 = Math.min(x0, p.x - m.pan.x - r);
    y0 = Math.min(y0, p.y - m.pan.y - r);
    x1 = Math.max(x1, p.x - m.pan.x + r);
    y1 = Math.max(y1, p.y - m.pan.y + r);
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
  paint(m, g, lw, lh, { x: -m.pan.x - origin.x, y: -m.pan.y - origin.y }, 1, performance.now(), dpr, { still: true, labels, dots });
  m.still = { key, canvas, origin, w: lw, h: lh, labels, dots };
  return m.still;
}

// One frame of the map; asks for the next while it grows in or a hovered
// node's links march.
export function draw(m) {
  const { canvas, pan } = m;
  const dpr = globalThis.devicePixelRatio || 1;
  const { w, h } = box(m);
  const bw = Math.max(1, Math.round(w * dpr));
  const bh = Math.max(1, Math.round(h * dpr));
  if (canvas.width !== bw || canvas.height !== bh) {
    canvas.width = bw;
    canvas.height = bh;
  }
  const g = canvas.getContext("2d");
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.clearRect(0, 0, w, h);
  measureFoot(m);
  m.written = [];
  const now = performance.now();
  const raw = m.reduced ? 1 : Math.min(1, (now - m.started) / GROW_TIME);
  const grow = 1 - (1 - raw) ** 3;
  const layer = raw >= 1 && m.graph.nodes.length > STILL_LAYER_ABOVE ? stillLayer(m, w, h, dpr) : null;
  if (layer) {
    g.globalAlpha = m.hovered ? 0.3 : 1;
    g.drawImage(layer.canvas, pan.x + layer.origin.x, pan.y + layer.origin.y, layer.w, layer.h);
    g.globalAlpha = 1;
    if (m.hovered) paint(m, g, w, h, { x: 0, y: 0 }, 1, now, dpr, { over: true });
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
      writeNames(m, g, names, dots, w, h);
    }
  } else {
    paint(m, g, w, h, { x: 0, y: 0 }, grow, now, dpr);
  }
  if (raw < 1 || (m.hovered && m.hovered.ties.length && !m.reduced)) m.redraw();
}

// The map's painters: each draws one layer of the map onto a 2D canvas
// context from a scene the map view gives (where each node stands, its
// radius, what is hovered and lit): cluster shades, links, dots, the names
// of a hovered dot's ties and the cluster names.
import { fileName } from "../lib/format.js";
import { kindColours, pictureKinds } from "./map-layout.js";
import { placeNames } from "./map-labels.js";

// The colour of a node or link end of no known kind.
const NO_KIND = "#9aa0b4";
// A dot's glow: its blur and the room around the dot it may take (px).
const GLOW_BLUR = 12;
const HOVERED_GLOW_BLUR = 26;
const GLOW_ROOM = 16;
// Dot sprites kept before the cache starts again.
const MAX_SPRITES = 400;
// A dot beyond the canvas by more than this is not drawn (px).
const DOT_MARGIN = 40;
// The ring around a lit dot: its distance from the dot (px).
const RING_GAP = 5;
// A shade reaches past its farthest member's centre by this much (px).
const SHADE_REACH = 46;
// Above this many links, the unlit ones are stroked in batches.
const BATCH_ABOVE = 800;
// A file name is cut to fit this many characters.
const NAME_CHARS = 26;

const cut = (name) => (name.length > NAME_CHARS ? name.slice(0, NAME_CHARS - 2) + "…" : name);

export function alpha(hex, a) {
  const v = parseInt(hex.slice(1), 16);
  return `rgba(${(v >> 16) & 255}, ${(v >> 8) & 255}, ${v & 255}, ${a})`;
}

function mix(a, b) {
  const x = parseInt(a.slice(1), 16);
  const y = parseInt(b.slice(1), 16);
  const c = (shift) => Math.round((((x >> shift) & 255) + ((y >> shift) & 255)) / 2);
  return `rgb(${c(16)}, ${c(8)}, ${c(0)})`;
}

// A plain dot with its glow, drawn once per kind, size and pixel ratio and
// then copied: shadows and gradients per dot are far too slow for thousands.
const sprites = new Map();
function dotSprite(colour, r, dpr) {
  const key = `${colour}|${r}|${dpr}`;
  let sprite = sprites.get(key);
  if (sprite) return sprite;
  const pad = r + GLOW_ROOM;
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = Math.ceil(pad * 2 * dpr);
  const g = canvas.getContext("2d");
  g.scale(dpr, dpr);
  g.shadowColor = colour;
  g.shadowBlur = GLOW_BLUR;
  const fill = g.createRadialGradient(pad - 0.35 * r, pad - 0.4 * r, 0.1 * r, pad, pad, r);
  fill.addColorStop(0, "rgba(255, 255, 255, 0.95)");
  fill.addColorStop(0.28, colour);
  fill.addColorStop(1, alpha(colour, 0.72));
  g.fillStyle = fill;
  g.beginPath();
  g.arc(pad, pad, r, 0, Math.PI * 2);
  g.fill();
  sprite = { canvas, pad };
  if (sprites.size > MAX_SPRITES) sprites.clear();
  sprites.set(key, sprite);
  return sprite;
}

// The shade of each cluster with three visible members or more; returns
// their names, each with the box its members' dots cover, to be written
// over the dots (paintClusterNames).
export function paintShades(g, clusters, scene) {
  const { points, radius, visible, grow } = scene;
  const names = [];
  for (const c of clusters) {
    const members = c.members.filter(visible);
    if (members.length < 3) continue;
    let mx = 0;
    let my = 0;
    for (const m of members) {
      const p = points.get(m);
      mx += p.x;
      my += p.y;
    }
    mx /= members.length;
    my /= members.length;
    let far = 0;
    const edges = { top: Infinity, bottom: -Infinity, left: Infinity, right: -Infinity };
    for (const m of members) {
      const p = points.get(m);
      const r = radius(m);
      far = Math.max(far, Math.hypot(p.x - mx, p.y - my));
      edges.top = Math.min(edges.top, p.y - r);
      edges.bottom = Math.max(edges.bottom, p.y + r);
      edges.left = Math.min(edges.left, p.x - r);
      edges.right = Math.max(edges.right, p.x + r);
    }
    const r = far + SHADE_REACH;
    const shade = g.createRadialGradient(mx, my, 0, mx, my, r);
    shade.addColorStop(0, alpha(c.colour, 0.17 * grow));
    shade.addColorStop(0.6, alpha(c.colour, 0.07 * grow));
    shade.addColorStop(1, alpha(c.colour, 0));
    g.fillStyle = shade;
    g.beginPath();
    g.arc(mx, my, r, 0, Math.PI * 2);
    g.fill();
    names.push({ text: `${c.name.toUpperCase()} · ${members.length}`, colour: alpha(c.colour, 0.85), count: members.length, x: mx, ...edges });
  }
  return names;
}

// The links between visible dots; over: only the hovered dot's.
export function paintLinks(g, edges, scene, over) {
  const { points, visible, hovered, grow, w, h, ink, now } = scene;
  g.lineCap = "round";
  const offCanvas = (p, q) => (p.x < 0 && q.x < 0) || (p.y < 0 && q.y < 0) || (p.x > w && q.x > w) || (p.y > h && q.y > h);
  const curve = (path, p, q) => {
    const len = Math.hypot(q.x - p.x, q.y - p.y) || 1;
    path.moveTo(p.x, p.y);
    path.quadraticCurveTo((p.x + q.x) / 2 - (q.y - p.y) * 0.12, (p.y + q.y) / 2 + (q.x - p.x) * 0.12, q.x, q.y);
    return len;
  };
  // Many links are stroked in batches of one pair of kinds and a band of
  // strength; a few get a gradient each.
  const batched = edges.length > BATCH_ABOVE;
  const batches = new Map();
  for (const e of edges) {
    if (!visible(e.a) || !visible(e.b)) continue;
    const p = points.get(e.a);
    const q = points.get(e.b);
    if (offCanvas(p, q)) continue;
    const lit = hovered && (e.a === hovered || e.b === hovered);
    if (over && !lit) continue;
    if (batched && !lit) {
      const band = Math.min(3, Math.floor(e.strength * 4));
      const key = `${e.a.kind}|${e.b.kind}|${band}`;
      let batch = batches.get(key);
      if (!batch) batches.set(key, (batch = { path: new Path2D(), colour: mix(kindColours[e.a.kind] ?? NO_KIND, kindColours[e.b.kind] ?? NO_KIND), strength: (band + 0.5) / 4 }));
      curve(batch.path, p, q);
      continue;
    }
    g.globalAlpha = (hovered ? (lit ? 0.95 : 0.06) : 0.3 + 0.5 * e.strength) * grow;
    const stroke = g.createLinearGradient(p.x, p.y, q.x, q.y);
    stroke.addColorStop(0, kindColours[e.a.kind] ?? ink);
    stroke.addColorStop(1, kindColours[e.b.kind] ?? ink);
    g.strokeStyle = stroke;
    g.lineWidth = lit ? 2 : 1 + 1.1 * e.strength;
    g.setLineDash(lit ? [5, 7] : []);
    g.lineDashOffset = lit && scene.marching ? -now / 32 : 0;
    g.beginPath();
    curve(g, p, q);
    g.stroke();
  }
  g.setLineDash([]);
  for (const batch of batches.values()) {
    g.globalAlpha = (hovered ? 0.06 : 0.3 + 0.5 * batch.strength) * grow;
    g.strokeStyle = batch.colour;
    g.lineWidth = 1 + 1.1 * batch.strength;
    g.stroke(batch.path);
  }
  g.setLineDash([]);
}

// The visible dots near the canvas, pictures inside those of picture kinds
// when scene.pictures; over: only the hovered dot and its ties. Each dot
// drawn goes into drawn ({x, y, r}); returns the ties to name
// ([node, point, radius]).
export function paintDots(g, nodes, scene, over, drawn) {
  const { points, radius, visible, hovered, focus, pictures, grow, w, h, dpr, ink } = scene;
  const labels = [];
  for (const node of nodes) {
    if (!visible(node) || (over && !focus.has(node))) continue;
    const p = points.get(node);
    const r = radius(node);
    if (p.x < -DOT_MARGIN - r || p.y < -DOT_MARGIN - r || p.x > w + DOT_MARGIN + r || p.y > h + DOT_MARGIN + r) continue;
    const colour = kindColours[node.kind] ?? NO_KIND;
    drawn.push({ x: p.x, y: p.y, r });
    g.globalAlpha = (focus && !focus.has(node) && !over ? 0.22 : 1) * grow;
    if (node !== hovered && !(pictures && pictureKinds.has(node.kind))) {
      const sprite = dotSprite(colour, Math.round(r * 2) / 2, dpr);
      g.drawImage(sprite.canvas, p.x - sprite.pad, p.y - sprite.pad, sprite.pad * 2, sprite.pad * 2);
      if (focus?.has(node)) {
        g.beginPath();
        g.arc(p.x, p.y, r + RING_GAP, 0, Math.PI * 2);
        g.strokeStyle = alpha(colour, 0.95);
        g.lineWidth = 1.4;
        g.stroke();
        labels.push([node, p, r]);
      }
      continue;
    }
    g.shadowColor = colour;
    g.shadowBlur = node === hovered ? HOVERED_GLOW_BLUR : GLOW_BLUR;
    if (pictures && pictureKinds.has(node.kind)) {
      scene.fetchPicture(node);
      g.fillStyle = alpha(colour, 0.9);
      g.beginPath();
      g.arc(p.x, p.y, r + 2, 0, Math.PI * 2);
      g.fill();
      g.shadowBlur = 0;
      if (node.picture) {
        const img = node.picture;
        const side = Math.min(img.naturalWidth, img.naturalHeight);
        g.save();
        g.beginPath();
        g.arc(p.x, p.y, r, 0, Math.PI * 2);
        g.clip();
        g.drawImage(img, (img.naturalWidth - side) / 2, (img.naturalHeight - side) / 2, side, side, p.x - r, p.y - r, 2 * r, 2 * r);
        g.restore();
      }
    } else {
      const fill = g.createRadialGradient(p.x - 0.35 * r, p.y - 0.4 * r, 0.1 * r, p.x, p.y, r);
      fill.addColorStop(0, "rgba(255, 255, 255, 0.95)");
      fill.addColorStop(0.28, colour);
      fill.addColorStop(1, alpha(colour, 0.72));
      g.fillStyle = fill;
      g.beginPath();
      g.arc(p.x, p.y, r, 0, Math.PI * 2);
      g.fill();
    }
    g.shadowBlur = 0;
    if (focus?.has(node)) {
      g.beginPath();
      g.arc(p.x, p.y, r + RING_GAP, 0, Math.PI * 2);
      if (node === hovered) {
        g.strokeStyle = ink;
        g.lineWidth = 2;
      } else {
        g.strokeStyle = alpha(colour, 0.95);
        g.lineWidth = 1.4;
        labels.push([node, p, r]);
      }
      g.stroke();
    }
  }
  return labels;
}

// The file names of a hovered dot's ties. Tied dots can sit close: a name
// goes below its dot, else above it, else lower still, wherever it overlaps
// no name already written; with no such place it is left out (the tip
// names the hovered file).
export function paintTieNames(g, labels, scene) {
  g.globalAlpha = scene.grow;
  g.font = `12px ${scene.font}`;
  g.textAlign = "center";
  g.fillStyle = scene.ink;
  const taken = [];
  const free = (b) => taken.every((o) => b.x1 <= o.x0 || b.x0 >= o.x1 || b.y1 <= o.y0 || b.y0 >= o.y1);
  for (const [node, p, r] of labels) {
    const text = cut(fileName(node.path));
    const half = g.measureText(text).width / 2 + 2;
    for (const y of [p.y + 19 + r, p.y - 10 - r, p.y + 33 + r]) {
      const b = { x0: p.x - half, x1: p.x + half, y0: y - 11, y1: y + 3 };
      if (!free(b)) continue;
      taken.push(b);
      g.fillText(text, p.x, y);
      break;
    }
  }
  g.globalAlpha = 1;
}

// The cluster names over the dots, the biggest cluster's first, each where
// placeNames finds room among the dots and off the boxes to avoid (a name
// with none is left out); a halo of the map's own ground keeps a name
// readable over links and shades. Returns the names written with their boxes.
export function paintClusterNames(g, names, { dots, avoid, w, h, grow, font, dark }) {
  g.font = `10px ${font}`;
  g.textAlign = "center";
  const order = names.map((n, i) => [n, i]).filter(([n]) => n.right >= 0 && n.left <= w && n.top <= h)
    .sort((a, b) => b[0].count - a[0].count || a[1] - b[1]).map(([n]) => n);
  const measured = order.map((n) => {
    const m = g.measureText(n.text);
    return { ...n, width: m.width, ascent: Math.ceil(Math.max(m.fontBoundingBoxAscent || 0, m.actualBoundingBoxAscent || 0, 9)), descent: Math.ceil(Math.max(m.fontBoundingBoxDescent || 0, m.actualBoundingBoxDescent || 0, 3)) };
  });
  const spots = placeNames(measured, { width: w, height: h, dots, avoid });
  const written = [];
  g.globalAlpha = grow;
  g.lineJoin = "round";
  g.lineWidth = 3;
  g.strokeStyle = dark ? "rgba(11, 13, 20, 0.7)" : "rgba(255, 255, 255, 0.75)";
  for (const [i, spot] of spots.entries()) {
    if (!spot) continue;
    const n = measured[i];
    g.strokeText(n.text, spot.x, spot.y);
    g.fillStyle = n.colour;
    g.fillText(n.text, spot.x, spot.y);
    written.push({ text: n.text, ...spot.box });
  }
  g.globalAlpha = 1;
  return written;
}

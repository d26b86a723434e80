// The map view: every indexed file as a dot placed by meaning, coloured by
// kind, with shaded and named clusters, pictures inside the dots when zoomed
// in, pan and zoom, a legend that hides kinds, hover tips and a click that
// searches for files like the one clicked.
import { ask, thumbnailUrl } from "../lib/commands.js";
import { makeElement, makeIcon } from "../lib/dom.js";
import { fileName, folderTrail } from "../lib/format.js";
import { translate } from "../lib/text.js";
import { showError } from "../lib/toast.js";
import { kindColours, layout, mapKinds, pictureKinds } from "./map-layout.js";
import { placeNames } from "./map-labels.js";

const growTime = 1100;

const cut = (name) => (name.length > 26 ? name.slice(0, 24) + "…" : name);

function alpha(hex, a) {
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
  const pad = r + 16;
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = Math.ceil(pad * 2 * dpr);
  const g = canvas.getContext("2d");
  g.scale(dpr, dpr);
  g.shadowColor = colour;
  g.shadowBlur = 12;
  const fill = g.createRadialGradient(pad - 0.35 * r, pad - 0.4 * r, 0.1 * r, pad, pad, r);
  fill.addColorStop(0, "rgba(255, 255, 255, 0.95)");
  fill.addColorStop(0.28, colour);
  fill.addColorStop(1, alpha(colour, 0.72));
  g.fillStyle = fill;
  g.beginPath();
  g.arc(pad, pad, r, 0, Math.PI * 2);
  g.fill();
  sprite = { canvas, pad };
  if (sprites.size > 400) sprites.clear();
  sprites.set(key, sprite);
  return sprite;
}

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
    foot = tops.length ? Math.max(0, Math.min(canvas.clientHeight / 3, bottom - Math.min(...tops) + 6)) : 0;
  };
  const centre = () => {
    const { w, h } = box();
    return { x: w / 2, y: (h - foot) / 2 };
  };
  const scale = () => {
    const { w, h } = box();
    return (Math.min(w, h - foot) / 2) * 0.8 * zoom;
  };
  function screenPoint(node, grow) {
    const c = centre();
    const s = scale() * grow;
    return { x: c.x + pan.x + node.hx * s, y: c.y + pan.y + node.hy * s };
  }
  const showPictures = () => graph.nodes.length <= 90 || zoom >= 2.4;
  function radius(node) {
    let r = Math.min(9, 3.4 + 0.7 * node.ties.length) * Math.min(2.2, Math.sqrt(zoom));
    if (graph.nodes.length < 400) r *= 1.25;
    if (showPictures() && pictureKinds.has(node.kind)) r = Math.max(r, Math.min(34, 15 * Math.sqrt(zoom)));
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
    const ink = styles.getPropertyValue("--ink").trim() || "#fff";
    const font = styles.getPropertyValue("--font").trim() || "sans-serif";
    const focus = hovered ? new Set([hovered, ...hovered.ties]) : null;
    const points = new Map();
    for (const node of graph.nodes) {
      const p = screenPoint(node, grow);
      points.set(node, { x: p.x + shift.x, y: p.y + shift.y });
    }

    // Cluster shades; their names are written after the dots (writeNames).
    const names = [];
    for (const c of opts.over ? [] : graph.clusters) {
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
      const r = far + 46;
      const shade = g.createRadialGradient(mx, my, 0, mx, my, r);
      shade.addColorStop(0, alpha(c.colour, 0.17 * grow));
      shade.addColorStop(0.6, alpha(c.colour, 0.07 * grow));
      shade.addColorStop(1, alpha(c.colour, 0));
      g.fillStyle = shade;
      g.beginPath();
      g.arc(mx, my, r, 0, Math.PI * 2);
      g.fill();
      const name = { text: `${c.name.toUpperCase()} · ${members.length}`, colour: alpha(c.colour, 0.85), count: members.length, x: mx, ...edges };
      if (opts.still) opts.labels?.push(name);
      else if (!hovered) names.push(name);
    }

    // Links.
    g.lineCap = "round";
    const marching = hovered && !reduced;
    const offCanvas = (p, q) => (p.x < 0 && q.x < 0) || (p.y < 0 && q.y < 0) || (p.x > w && q.x > w) || (p.y > h && q.y > h);
    const curve = (path, p, q) => {
      const len = Math.hypot(q.x - p.x, q.y - p.y) || 1;
      path.moveTo(p.x, p.y);
      path.quadraticCurveTo((p.x + q.x) / 2 - (q.y - p.y) * 0.12, (p.y + q.y) / 2 + (q.x - p.x) * 0.12, q.x, q.y);
      return len;
    };
    // Many links are stroked in batches of one pair of kinds and a band of
    // strength; a few get a gradient each.
    const batched = graph.edges.length > 800;
    const batches = new Map();
    for (const e of graph.edges) {
      if (!visible(e.a) || !visible(e.b)) continue;
      const p = points.get(e.a);
      const q = points.get(e.b);
      if (offCanvas(p, q)) continue;
      const lit = hovered && (e.a === hovered || e.b === hovered);
      if (opts.over && !lit) continue;
      if (batched && !lit) {
        const band = Math.min(3, Math.floor(e.strength * 4));
        const key = `${e.a.kind}|${e.b.kind}|${band}`;
        let batch = batches.get(key);
        if (!batch) batches.set(key, (batch = { path: new Path2D(), colour: mix(kindColours[e.a.kind] ?? "#9aa0b4", kindColours[e.b.kind] ?? "#9aa0b4"), strength: (band + 0.5) / 4 }));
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
      g.lineDashOffset = lit && marching ? -now / 32 : 0;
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

    // Dots.
    const pictures = showPictures();
    const labels = [];
    const drawn = [];
    for (const node of graph.nodes) {
      if (!visible(node) || (opts.over && !focus.has(node))) continue;
      const p = points.get(node);
      const r = radius(node);
      if (p.x < -40 - r || p.y < -40 - r || p.x > w + 40 + r || p.y > h + 40 + r) continue;
      const colour = kindColours[node.kind] ?? "#9aa0b4";
      (opts.dots ?? drawn).push({ x: p.x, y: p.y, r });
      g.globalAlpha = (focus && !focus.has(node) && !opts.over ? 0.22 : 1) * grow;
      if (node !== hovered && !(pictures && pictureKinds.has(node.kind))) {
        const sprite = dotSprite(colour, Math.round(r * 2) / 2, dpr);
        g.drawImage(sprite.canvas, p.x - sprite.pad, p.y - sprite.pad, sprite.pad * 2, sprite.pad * 2);
        if (focus?.has(node)) {
          g.beginPath();
          g.arc(p.x, p.y, r + 5, 0, Math.PI * 2);
          g.strokeStyle = alpha(colour, 0.95);
          g.lineWidth = 1.4;
          g.stroke();
          labels.push([node, p, r]);
        }
        continue;
      }
      g.shadowColor = colour;
      g.shadowBlur = node === hovered ? 26 : 12;
      if (pictures && pictureKinds.has(node.kind)) {
        if (!node.asked) {
          node.asked = true;
          thumbnailUrl(node.path, 96).then((url) => {
            const img = new Image();
            img.onload = () => {
              node.picture = img;
              pictureCount += 1;
              redraw();
            };
            img.src = url;
          }, () => {});
        }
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
        g.arc(p.x, p.y, r + 5, 0, Math.PI * 2);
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
    g.globalAlpha = grow;
    g.font = `12px ${font}`;
    g.textAlign = "center";
    g.fillStyle = ink;
    // Tied dots can sit close: a name goes below its dot, else above it,
    // else lower still, wherever it overlaps no name already written; with
    // no such place it is left out (the tip names the hovered file).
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
    if (names.length) writeNames(g, names, drawn, w, h, grow);
  }

  // The cluster names over the dots, the biggest cluster's first, each where
  // placeNames finds room (a name with none is left out); a halo of the
  // map's own ground keeps a name readable over links and shades.
  let written = [];
  function writeNames(g, names, dots, w, h, grow = 1) {
    const styles = getComputedStyle(map);
    const pixel = styles.getPropertyValue("--pixel").trim() || "sans-serif";
    const dark = document.documentElement.dataset.theme === "dark";
    g.font = `10px ${pixel}`;
    g.textAlign = "center";
    const order = names.map((n, i) => [n, i]).filter(([n]) => n.right >= 0 && n.left <= w && n.top <= h)
      .sort((a, b) => b[0].count - a[0].count || a[1] - b[1]).map(([n]) => n);
    const measured = order.map((n) => {
      const m = g.measureText(n.text);
      return { ...n, width: m.width, ascent: Math.ceil(Math.max(m.fontBoundingBoxAscent || 0, m.actualBoundingBoxAscent || 0, 9)), descent: Math.ceil(Math.max(m.fontBoundingBoxDescent || 0, m.actualBoundingBoxDescent || 0, 3)) };
    });
    const origin = canvas.getBoundingClientRect();
    const avoid = [legend, hintLine].map((e) => e.getBoundingClientRect()).filter((r) => r.width > 0)
      .map((r) => ({ x0: r.left - origin.left, y0: r.top - origin.top, x1: r.right - origin.left, y1: r.bottom - origin.top }));
    const spots = placeNames(measured, { width: w, height: h, dots, avoid });
    written = [];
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
    const pad = 80;
    const [lw, lh] = [x1 - x0 + 2 * pad, y1 - y0 + 2 * pad];
    if (lw * lh * dpr * dpr > 12e6 || Math.max(lw, lh) * dpr > 8192) return null;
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
    const layer = raw >= 1 && graph.nodes.length > 300 ? stillLayer(w, h, dpr) : null;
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
    thumbnailUrl(node.path, 96).then((url) => {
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

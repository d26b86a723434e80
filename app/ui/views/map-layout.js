// The map's layout, apart from drawing: nodes and edges from the worker's
// reply, the robust normalisation, the relaxation that spreads crowded dots
// while keeping linked files near, and clusters of linked files.
import { folderTrail } from "../lib/format.js";

export const kindColours = {
  image: "#e2b34a",
  screenshot: "#5fa8f5",
  pdf: "#ef6f6c",
  doc: "#59c9a5",
  audio: "#b18cf2",
  video: "#f08fc0",
};
export const mapKinds = Object.keys(kindColours);
export const pictureKinds = new Set(["image", "screenshot", "video"]);
export const relaxLimit = 1400;
export const relaxRounds = 90;

export function buildGraph(reply) {
  const nodes = [];
  const byFile = new Map();
  for (const p of reply?.points ?? []) {
    if (byFile.has(p.file)) continue;
    const node = { file: p.file, x: Number(p.x) || 0, y: Number(p.y) || 0, kind: p.kind, path: p.path, hx: 0, hy: 0, ties: [], cluster: -1, fetched: false, picture: null };
    byFile.set(p.file, node);
    nodes.push(node);
  }
  const edges = [];
  for (const link of reply?.links ?? []) {
    const a = byFile.get(link[0]);
    const b = byFile.get(link[1]);
    if (!a || !b || a === b) continue;
    edges.push({ a, b, strength: Number(link[2]) || 0 });
    a.ties.push(b);
    b.ties.push(a);
  }
  return { nodes, edges };
}

// The central 98 % of each axis spans -1 to 1.
export function normalise(nodes) {
  const n = nodes.length;
  if (!n) return;
  for (const [from, to] of [["x", "hx"], ["y", "hy"]]) {
    const values = nodes.map((node) => node[from]).sort((a, b) => a - b);
    const lo = values[Math.floor(0.01 * n)];
    const hi = values[Math.max(0, Math.ceil(0.99 * n) - 1)];
    const middle = (lo + hi) / 2;
    const half = Math.max((hi - lo) / 2, 0.000001);
    for (const node of nodes) node[to] = (node[from] - middle) / half;
  }
}

export function relax(nodes, edges) {
  const n = nodes.length;
  if (n > relaxLimit || n < 2) return;
  const ax = nodes.map((node) => node.hx);
  const ay = nodes.map((node) => node.hy);
  const x = Float64Array.from(ax);
  const y = Float64Array.from(ay);
  const index = new Map(nodes.map((node, i) => [node, i]));
  const ends = edges.map((e) => [index.get(e.a), index.get(e.b), e.strength]);
  const s = Math.min(0.2, 1.7 / Math.sqrt(n));
  const s2 = s * s;
  for (let r = 0; r < relaxRounds; r++) {
    const c = 1 - r / relaxRounds;
    for (const [i, j, strength] of ends) {
      const dx = x[j] - x[i];
      const dy = y[j] - y[i];
      const d = Math.hypot(dx, dy) || 0.000001;
      const f = ((d - 1.15 * s) / d) * 0.06 * strength * c;
      x[i] += dx * f;
      y[i] += dy * f;
      x[j] -= dx * f;
      y[j] -= dy * f;
    }
    for (let i = 0; i < n; i++) {
      for (let j = i + 1; j < n; j++) {
        let dx = x[j] - x[i];
        let dy = y[j] - y[i];
        const dd = dx * dx + dy * dy;
        if (dd >= s2) continue;
        let d = Math.sqrt(dd);
        if (d < 0.000001) {
          // One spot: a fixed direction by the first node's index.
          dx = Math.cos(2.4 * i) * 0.000001;
          dy = Math.sin(2.4 * i) * 0.000001;
          d = 0.000001;
        }
        const f = (0.5 * (s - d)) / (d || 1);
        x[i] -= dx * f;
        y[i] -= dy * f;
        x[j] += dx * f;
        y[j] += dy * f;
      }
    }
    for (let i = 0; i < n; i++) {
      x[i] += (ax[i] - x[i]) * 0.02;
      y[i] += (ay[i] - y[i]) * 0.02;
    }
  }
  nodes.forEach((node, i) => {
    node.hx = x[i];
    node.hy = y[i];
  });
}

// The most common value; on a tie the one met first.
function mostCommon(values) {
  const counts = new Map();
  for (const v of values) counts.set(v, (counts.get(v) ?? 0) + 1);
  let best = values[0];
  let most = 0;
  for (const [v, n] of counts) {
    if (n > most) {
      best = v;
      most = n;
    }
  }
  return best;
}

export function folderName(path) {
  const parts = folderTrail(path).split(/[\\/›]/).map((p) => p.trim()).filter(Boolean);
  return parts.length ? parts[parts.length - 1] : "";
}

export function cluster(nodes) {
  const clusters = [];
  for (const start of nodes) {
    if (start.cluster >= 0) continue;
    const id = clusters.length;
    const members = [start];
    start.cluster = id;
    for (let k = 0; k < members.length; k++) {
      for (const t of members[k].ties) {
        if (t.cluster < 0) {
          t.cluster = id;
          members.push(t);
        }
      }
    }
    const names = members.map((m) => folderName(m.path)).filter((name) => name !== "");
    const kind = mostCommon(members.map((m) => m.kind));
    clusters.push({ members, name: names.length ? mostCommon(names) : "", colour: kindColours[kind] ?? "#9aa0b4" });
  }
  return clusters;
}

export function layout(reply) {
  const graph = buildGraph(reply);
  normalise(graph.nodes);
  relax(graph.nodes, graph.edges);
  graph.clusters = cluster(graph.nodes);
  return graph;
}

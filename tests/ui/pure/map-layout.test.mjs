// The map's layout: normalisation, relaxation, clusters, over point sets of
// 2, 3, 1,400 and 6,000 points and points at one spot.
import assert from "node:assert/strict";
import { test } from "node:test";
import { buildGraph, cluster, folderName, layout, normalise, relax } from "../../../app/ui/views/map-layout.js";

// A fixed pseudo-random sequence, so every run lays out the same points.
function random(seed) {
  let s = seed >>> 0;
  return () => ((s = (Math.imul(s, 1664525) + 1013904223) >>> 0) / 2 ** 32);
}

function points(n, seed = 1, at = null) {
  const r = random(seed);
  return Array.from({ length: n }, (_, i) => ({
    file: i + 1,
    x: at ? at[0] : r() * 10 - 3,
    y: at ? at[1] : r() * 4 + 7,
    kind: ["image", "pdf", "doc"][i % 3],
    path: `/home/ana/f${i % 5}/file-${i}.jpg`,
  }));
}

const finite = (nodes) => nodes.every((n) => Number.isFinite(n.hx) && Number.isFinite(n.hy));
function nearest(nodes) {
  let least = Infinity;
  for (let i = 0; i < nodes.length; i++)
    for (let j = i + 1; j < nodes.length; j++) least = Math.min(least, Math.hypot(nodes[i].hx - nodes[j].hx, nodes[i].hy - nodes[j].hy));
  return least;
}

test("normalising puts the central 98 % of each axis between -1 and 1", () => {
  const { nodes } = buildGraph({ points: points(1000, 3) });
  normalise(nodes);
  for (const axis of ["hx", "hy"]) {
    const inside = nodes.filter((n) => n[axis] >= -1 - 1e-9 && n[axis] <= 1 + 1e-9).length;
    assert.ok(inside >= 980 && inside <= 1000, `${axis}: ${inside}`);
    const values = nodes.map((n) => n[axis]).sort((a, b) => a - b);
    assert.ok(Math.abs(values[10] + 1) < 1e-9, `${axis} low end`);
    assert.ok(Math.abs(values[989] - 1) < 1e-9, `${axis} high end`);
  }
});

test("point sets of every size stay finite, spread apart where the relaxation runs", () => {
  for (const [n, relaxed] of [[2, true], [3, true], [1400, true], [6000, false]]) {
    const reply = { points: points(n, n), links: [] };
    for (let i = 1; i < n; i += 2) reply.links.push([i, i + 1, 0.8]);
    const graph = layout(reply);
    assert.equal(graph.nodes.length, n);
    assert.ok(finite(graph.nodes), `${n} finite`);
    const plain = buildGraph(reply);
    normalise(plain.nodes);
    const moved = graph.nodes.some((node, i) => Math.abs(node.hx - plain.nodes[i].hx) > 1e-12);
    assert.equal(moved, relaxed, `${n}: relaxed only up to 1,400 nodes`);
    if (n <= 3) {
      const s = Math.min(0.2, 1.7 / Math.sqrt(n));
      assert.ok(nearest(graph.nodes) > 0, `${n} apart`);
      assert.ok(nearest(graph.nodes) <= 2 * 2 + s);
    }
  }
});

test("points at one spot are pushed apart in a fixed direction, the same every time", () => {
  for (const n of [2, 3, 40]) {
    const a = layout({ points: points(n, 1, [5, 5]), links: [] });
    const b = layout({ points: points(n, 1, [5, 5]), links: [] });
    assert.ok(finite(a.nodes));
    assert.ok(nearest(a.nodes) > 0.001, `${n} apart: ${nearest(a.nodes)}`);
    const xs = a.nodes.map((x) => x.hx);
    assert.ok(Math.max(...xs) - Math.min(...xs) > 0.1, `${n} spread`);
    assert.deepEqual(a.nodes.map((x) => [x.hx, x.hy]), b.nodes.map((x) => [x.hx, x.hy]));
  }
  // The first push of two nodes at one spot is along (cos 0, sin 0).
  const { nodes } = buildGraph({ points: points(2, 1, [0, 0]) });
  relax(nodes, []);
  assert.ok(nodes[0].hx < nodes[1].hx);
  assert.ok(Math.abs(nodes[0].hy - nodes[1].hy) < 1e-9);
});

test("a link pulls its two ends together to about the spacing", () => {
  const reply = { points: [{ file: 1, x: -1, y: 0 }, { file: 2, x: 1, y: 0 }, { file: 3, x: 0, y: 1 }, { file: 4, x: 0, y: -1 }], links: [[1, 2, 1]] };
  const linked = layout(reply);
  const free = layout({ ...reply, links: [] });
  const d = (g) => Math.hypot(g.nodes[0].hx - g.nodes[1].hx, g.nodes[0].hy - g.nodes[1].hy);
  assert.ok(d(linked) < d(free) * 0.8, `${d(linked)} against ${d(free)}`);
});

test("clusters follow ties, are named by their most common folder and coloured by their most common kind", () => {
  const reply = {
    points: [
      { file: 1, x: 0, y: 0, kind: "pdf", path: "/home/ana/Tax/2023/a.pdf" },
      { file: 2, x: 1, y: 0, kind: "pdf", path: "/home/ana/Tax/2023/b.pdf" },
      { file: 3, x: 2, y: 0, kind: "doc", path: "/home/ana/Notes/c.txt" },
      { file: 4, x: 3, y: 0, kind: "image", path: "/p/d.jpg" },
      { file: 5, x: 4, y: 0, kind: "video", path: "e.mp4" },
    ],
    // Links to a file that is not among the points are dropped.
    links: [[1, 2, 0.9], [2, 3, 0.5], [4, 99, 0.7]],
  };
  const graph = layout(reply);
  assert.equal(graph.edges.length, 2);
  assert.deepEqual(graph.clusters.map((c) => [c.members.map((m) => m.file), c.name, c.colour]), [
    [[1, 2, 3], "2023", "#ef6f6c"],
    [[4], "p", "#e2b34a"],
    [[5], "", "#f08fc0"],
  ]);
  // Three points without links: three clusters of one.
  assert.equal(layout({ points: points(3, 9), links: [] }).clusters.length, 3);
  assert.equal(folderName("/a/b/c/d/e.jpg"), "d");
});

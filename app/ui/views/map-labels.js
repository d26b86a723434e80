// Where the map writes its cluster names: each name near its own cluster,
// never over another name, the legend or the hint, always whole inside the
// canvas, and where it can be, clear of the dots. Pure: the caller measures
// the texts and gives the dots in canvas pixels.

// Space kept between a name and the canvas's edge, and between two names.
export const edgeMargin = 6;
const nameGap = 3;
const dotGap = 2;
const cell = 48;

const overlaps = (a, b) => a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;

// The dots in buckets of cell x cell pixels, so a box asks only its
// neighbourhood: a large map has thousands of dots and hundreds of names.
function dotIndex(dots) {
  const buckets = new Map();
  let reach = 0;
  for (const d of dots) {
    reach = Math.max(reach, d.r);
    const key = `${Math.floor(d.x / cell)},${Math.floor(d.y / cell)}`;
    let bucket = buckets.get(key);
    if (!bucket) buckets.set(key, (bucket = []));
    bucket.push(d);
  }
  // How many dots a box touches (a disc against a rectangle).
  return (b) => {
    let n = 0;
    const pad = reach + dotGap;
    for (let cx = Math.floor((b.x0 - pad) / cell); cx <= Math.floor((b.x1 + pad) / cell); cx++) {
      for (let cy = Math.floor((b.y0 - pad) / cell); cy <= Math.floor((b.y1 + pad) / cell); cy++) {
        for (const d of buckets.get(`${cx},${cy}`) ?? []) {
          const nx = Math.max(b.x0, Math.min(d.x, b.x1));
          const ny = Math.max(b.y0, Math.min(d.y, b.y1));
          if ((d.x - nx) ** 2 + (d.y - ny) ** 2 < (d.r + dotGap) ** 2) n++;
        }
      }
    }
    return n;
  };
}

// names: [{ width, ascent, descent, x, top, bottom, left, right }] in the
// order of importance (the first is placed first): x is the centre the name
// is written at, top and bottom the cluster's highest and lowest dot edge,
// left and right its sides. dots: [{ x, y, r }]. avoid: boxes { x0, y0, x1,
// y1 } no name may touch (the legend, the hint). Gives per name the point
// its text is written at (centred, on its baseline) and its box, or null
// when no place inside the canvas is free of the names already placed.
export function placeNames(names, { width, height, dots = [], avoid = [] }) {
  const dotsIn = dotIndex(dots);
  const taken = avoid.map((b) => ({ ...b }));
  const placed = [];
  return names.map((name) => {
    const half = name.width / 2;
    const tall = name.ascent + name.descent;
    if (name.width + 2 * edgeMargin > width || tall + 2 * edgeMargin > height) return null;
    const clampX = (x) => Math.min(width - edgeMargin - half, Math.max(edgeMargin + half, x));
    const clampY = (y) => Math.min(height - edgeMargin - name.descent, Math.max(edgeMargin + name.ascent, y));
    const step = tall + nameGap;
    const above = name.top - 12;
    const below = name.bottom + 12 + name.ascent;
    const middle = (name.top + name.bottom) / 2 + (name.ascent - name.descent) / 2;
    // Above the cluster as it was, then below it, then further up and down,
    // then beside it; each kept inside the canvas.
    const spots = [[name.x, above], [name.x, below]];
    for (let k = 1; k <= 3; k++) spots.push([name.x, above - k * step], [name.x, below + k * step]);
    spots.push([name.left - 10 - half, middle], [name.right + 10 + half, middle]);
    for (let k = 1; k <= 2; k++) spots.push([name.x - k * (half + 12), above], [name.x + k * (half + 12), above], [name.x - k * (half + 12), below], [name.x + k * (half + 12), below]);
    let best = null;
    for (const [sx, sy] of spots) {
      const x = clampX(sx);
      const y = clampY(sy);
      const box = { x0: x - half, x1: x + half, y0: y - name.ascent, y1: y + name.descent };
      const spaced = { x0: box.x0 - nameGap, x1: box.x1 + nameGap, y0: box.y0 - nameGap, y1: box.y1 + nameGap };
      if (taken.some((t) => overlaps(spaced, t))) continue;
      const covered = dotsIn(box);
      if (!best || covered < best.covered) best = { x, y, box, covered };
      if (covered === 0) break;
    }
    if (!best) return null;
    taken.push(best.box);
    placed.push(best);
    return { x: best.x, y: best.y, box: best.box, dots: best.covered };
  });
}

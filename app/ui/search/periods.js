// The arithmetic of the insight row: timeline buckets, the period a bucket
// stands for, and the folder the hits of an example belong in.
import { folderTrail } from "../lib/format.js";

const two = (n) => String(n).padStart(2, "0");

// Months counted from year 0 with 0-based months, so December stays in its
// own year.
export function monthNumber(seconds) {
  const d = new Date(seconds * 1000);
  return d.getFullYear() * 12 + d.getMonth();
}

// The buckets of the timeline, or null when there is none to draw.
export function timelineBuckets(hits) {
  const dated = hits.filter((h) => h.strong && h.modified > 0);
  if (dated.length < 6) return null;
  const months = dated.map((h) => monthNumber(h.modified));
  const lo = Math.min(...months);
  const hi = Math.max(...months);
  if (lo === hi) return null;
  const years = hi - lo >= 36;
  const size = years ? 12 : 1;
  const first = Math.floor(lo / size) * size;
  const buckets = [];
  for (let start = first; start <= hi; start += size) buckets.push({ start, years, count: 0 });
  for (const m of months) buckets[Math.floor((m - first) / size)].count += 1;
  const most = Math.max(...buckets.map((b) => b.count));
  return buckets.map((b) => ({
    ...b,
    year: Math.floor(b.start / 12),
    month: (b.start % 12) + 1,
    height: b.count ? 18 + (82 * b.count) / most : 4,
  }));
}

// The query with its date tokens swapped for the bucket's period.
export function periodQuery(query, bucket) {
  const from = `${bucket.year}-${two(bucket.years ? 1 : bucket.month)}`;
  const to = `${bucket.year}-${two(bucket.years ? 12 : bucket.month)}`;
  const rest = query
    .split(/\s+/)
    .filter((t) => t && !/^(after|before|since|sau|truoc):/i.test(t))
    .join(" ")
    .trim();
  return `${rest} after:${from} before:${to}`.trim();
}

// The folder most of the first strong hits share, or null.
export function belongsIn(hits) {
  const strong = hits.filter((h) => h.strong).slice(0, 24);
  if (strong.length < 3) return null;
  const groups = new Map();
  strong.forEach((hit, position) => {
    const trail = folderTrail(hit.path);
    const g = groups.get(trail) ?? { trail, weight: 0, count: 0, first: hit.path };
    g.weight += 1 / (position + 2);
    g.count += 1;
    groups.set(trail, g);
  });
  let best = null;
  for (const g of groups.values()) if (!best || g.weight > best.weight) best = g;
  return best.count < 2 ? null : best;
}


// The timeline's buckets and periods, the belongs-in folder and the moments
// bar's arithmetic.
import assert from "node:assert/strict";
import { test } from "node:test";
import { momentStrengths, momentsLength } from "../../../app/ui/preview/moments.js";
import { belongsIn, monthNumber, periodQuery, timelineBuckets } from "../../../app/ui/search/periods.js";

const at = (y, m, d = 15) => new Date(y, m - 1, d, 12).getTime() / 1000;
const dated = (times) => times.map((t, i) => ({ file: i, strong: true, modified: t, path: `/p/${i}.jpg` }));

test("December stays in its own year", () => {
  assert.equal(monthNumber(at(2023, 12)), 2023 * 12 + 11);
  assert.equal(monthNumber(at(2024, 1)), 2024 * 12);
  assert.equal(Math.floor(monthNumber(at(2023, 12)) / 12), 2023);
  const buckets = timelineBuckets(dated([at(2021, 1), at(2022, 6), at(2023, 12), at(2023, 12), at(2024, 2), at(2021, 3)]));
  assert.deepEqual(buckets.map((b) => b.year), [2021, 2022, 2023, 2024]);
  assert.deepEqual(buckets.map((b) => b.count), [2, 1, 2, 1]);
});

test("no timeline with fewer than 6 dated strong hits or one month", () => {
  assert.equal(timelineBuckets(dated([at(2024, 1), at(2024, 2), at(2024, 3), at(2024, 4), at(2024, 5)])), null);
  assert.equal(timelineBuckets(dated(Array(8).fill(at(2024, 5)))), null);
  const weak = dated([at(2024, 1), at(2024, 2), at(2024, 3), at(2024, 4), at(2024, 5), at(2024, 6)]);
  weak[0].strong = false;
  assert.equal(timelineBuckets(weak), null);
  const undated = dated([at(2024, 1), at(2024, 2), at(2024, 3), at(2024, 4), at(2024, 5), 0]);
  assert.equal(timelineBuckets(undated), null);
});

test("months under three years, with empty months and heights", () => {
  const b = timelineBuckets(dated([at(2024, 1), at(2024, 1), at(2024, 1), at(2024, 3), at(2024, 4), at(2024, 4)]));
  assert.deepEqual(b.map((x) => [x.year, x.month, x.count, x.years]), [
    [2024, 1, 3, false], [2024, 2, 0, false], [2024, 3, 1, false], [2024, 4, 2, false],
  ]);
  assert.deepEqual(b.map((x) => Math.round(x.height * 100) / 100), [100, 4, 45.33, 72.67]);
  // 35 months apart are still months; 36 become years.
  assert.equal(timelineBuckets(dated([at(2021, 1), at(2021, 1), at(2021, 1), at(2021, 1), at(2021, 1), at(2023, 12)]))[0].years, false);
  assert.equal(timelineBuckets(dated([at(2021, 1), at(2021, 1), at(2021, 1), at(2021, 1), at(2021, 1), at(2024, 1)]))[0].years, true);
});

test("periodQuery replaces every date token", () => {
  const month = { year: 2024, month: 3, years: false };
  const year = { year: 2022, month: 1, years: true };
  assert.equal(periodQuery("beach after:2020 Before:2021-01 since:3d", month), "beach after:2024-03 before:2024-03");
  assert.equal(periodQuery("  sau:2020 truoc:2022 ", year), "after:2022-01 before:2022-12");
  assert.equal(periodQuery("kind:video dogs", month), "kind:video dogs after:2024-03 before:2024-03");
});

test("belongsIn weighs early hits and needs two of one folder", () => {
  const hits = (paths) => paths.map((path, i) => ({ file: i, strong: true, path }));
  assert.equal(belongsIn(hits(["/a/b/1.jpg", "/a/b/2.jpg"])), null);
  const g = belongsIn(hits(["/x/one/1.jpg", "/x/two/2.jpg", "/x/two/3.jpg", "/x/one/4.jpg", "/x/two/5.jpg"]));
  assert.equal(g.trail, "x › two");
  assert.equal(g.count, 3);
  assert.equal(g.first, "/x/two/2.jpg");
  assert.equal(belongsIn(hits(["/a/1.jpg", "/b/2.jpg", "/c/3.jpg"])), null);
  // On a tie the group met first wins.
  const tie = belongsIn(hits(["/a/1.jpg", "/b/2.jpg", "/a/3.jpg", "/b/4.jpg"]));
  assert.equal(tie.trail, "a");
});

test("moments: the length and strengths", () => {
  const moments = [
    { loc: 10, loc_end: 14, z: 3, kind: "sound" },
    { loc: 100, loc_end: null, z: 0.6, kind: "frame" },
    { loc: 50, loc_end: null, z: 1.5, kind: "frame" },
  ];
  assert.equal(momentsLength({ info: { duration: 60 } }, moments), 103);
  assert.equal(momentsLength({ info: { duration: 200 } }, moments), 200);
  assert.equal(momentsLength({ info: {} }, []), 1);
  const g = momentStrengths(moments);
  assert.equal(g[0], 1);
  assert.ok(g[1] <= 0.04, "a moment just over 0.5 is too weak to draw");
  assert.equal(g[2], 0.4);
  assert.deepEqual(momentStrengths([{ z: 1.5 }, { z: 0.2 }]), [0.5, 0]);
});

// Captions cut to their box: after a whole word when one ends near the edge,
// mid-word otherwise, always with an ellipsis.
import assert from "node:assert/strict";
import { test } from "node:test";
import { cutText } from "../../../app/ui/lib/fit.js";

// Every character one unit wide: a box of n units holds n characters.
const box = (n) => (text) => Array.from(text).length <= n;

test("cutText: whole when it fits, else a word's end when near, else mid-word; always an ellipsis", () => {
  const cases = [
    // text, room, cut
    ["Icons", 10, "Icons"],
    ["Misc downloads", 14, "Misc downloads"],
    // The last word's end is near the edge: cut there, not at "Misc d".
    ["12 KB · Misc downloads", 10, "12 KB…"],
    ["Holiday photos from Lisbon", 16, "Holiday photos…"],
    // A word ending too far from the edge would leave the line half empty.
    ["Misc downloadsandmore", 12, "Misc downlo…"],
    ["IMG_20240101_123456.jpg", 12, "IMG_2024010…"],
    // No caption ends with the separators between its parts.
    ["40 KB · … › Wallpapers", 9, "40 KB…"],
    ["83% · … › Pictures › trip", 22, "83% · … › Pictures…"],
    ["a › b › c › d › e › f", 12, "a › b › c…"],
    // Room for the ellipsis alone.
    ["Wallpapers", 1, "…"],
    ["", 0, ""],
    // Code points: a letter outside the basic plane is never split.
    ["😀😀😀😀😀 smile", 4, "😀😀😀…"],
    ["Tài liệu học tập của tôi", 12, "Tài liệu…"],
  ];
  for (const [text, room, cut] of cases) {
    const got = cutText(text, box(room));
    assert.equal(got, cut, `${JSON.stringify(text)} in ${room}`);
    assert.ok(box(room)(got) || room === 0, `${JSON.stringify(got)} fits ${room}`);
  }
});

test("cutText measures with the ellipsis and asks a logarithmic number of times", () => {
  let asked = 0;
  const long = "word ".repeat(400);
  const got = cutText(long, (t) => (asked++, t.length <= 100));
  assert.ok(got.endsWith("word…"), got.slice(-12));
  assert.ok(got.length <= 100);
  assert.ok(asked < 20, `asked ${asked} times`);
});

// Names, paths, sizes, clocks, durations and the labels of a hit.
import assert from "node:assert/strict";
import { before, test } from "node:test";
import { fileName, folderTrail, formatClock, formatDecimal, formatDuration, formatNumber, formatSize, placeLabel, whyLabel } from "../../../app/ui/lib/format.js";
import { speedLine } from "../../../app/ui/views/settings/rules.js";
import { loadTexts, setLanguage } from "../../../app/ui/lib/text.js";

before(async () => {
  await loadTexts();
  setLanguage("en");
});

test("formatSize", () => {
  for (const [bytes, text] of [
    [0, "0 B"], [1023, "1023 B"], [1024, "1.0 KB"], [1536, "1.5 KB"], [102400, "100 KB"],
    [1048575, "1024 KB"], [1572864, "1.5 MB"], [1024 ** 4 * 2048, "2048 TB"],
  ]) assert.equal(formatSize(bytes), text, String(bytes));
});

test("one number format per language: sizes, counts and the speed line write decimals as the texts do", () => {
  const cases = [
    // language, bytes, size, count, decimal of 0.5
    ["en", 10854, "10.6 KB", "12,873", "0.50"],
    ["vi", 10854, "10,6 KB", "12.873", "0,50"],
    ["vi", 1048575, "1024 KB", "12.873", "0,50"],
    ["vi", 2.5 * 1024 ** 3, "2,5 GB", "12.873", "0,50"],
    ["vi", 1023, "1023 B", "12.873", "0,50"],
    // Languages without a table of their own write as English does.
    ["fr", 1536, "1.5 KB", "12,873", "0.50"],
  ];
  try {
    for (const [language, bytes, size, count, half] of cases) {
      setLanguage(language);
      assert.equal(formatSize(bytes), size, `${language} ${bytes}`);
      assert.equal(formatNumber(12873), count, language);
      assert.equal(formatDecimal(0.5, 2), half, language);
    }
    setLanguage("vi");
    assert.equal(speedLine({ device: "cpu", image: 0.25, passage: 0.031, sound: 1.5 }), "Một ảnh mất 0,25 giây, một đoạn văn 0,03 giây, 30 giây âm thanh 1,50 giây trên bộ xử lý.");
  } finally {
    setLanguage("en");
  }
});

test("formatClock", () => {
  for (const [s, text] of [[59.9, "0:59"], [3600, "1:00:00"], [-5, "0:00"], [75, "1:15"], [3725, "1:02:05"], [null, "0:00"]])
    assert.equal(formatClock(s), text, String(s));
});

test("formatDuration rounds the whole minutes before splitting off hours", () => {
  for (const [s, text] of [
    [0.2, "1 s"], [89.4, "89 s"], [90, "2 min"], [3629, "1 h"], [5400, "1 h 30 min"],
    // These gave "60 min" and "1 h 60 min" when the minutes were rounded after the hours.
    [3570, "1 h"], [7170, "2 h"], [3599, "1 h"], [3540, "59 min"], [7199, "2 h"], [7230, "2 h 1 min"],
  ]) assert.equal(formatDuration(s), text, String(s));
});

test("formatDuration in Vietnamese", () => {
  setLanguage("vi");
  assert.equal(formatDuration(5400), "1 giờ 30 phút");
  setLanguage("en");
});

test("fileName and folderTrail split POSIX paths", () => {
  const cases = [
    // path, name, trail
    ["/a/x.jpg", "x.jpg", "a"],
    ["/x.jpg", "x.jpg", "/"],
    ["/home/ana/x.jpg", "x.jpg", "home › ana"],
    ["/home/ana/Pictures/2024/x.jpg", "x.jpg", "… › Pictures › 2024"],
    // A backslash is part of a name on this system.
    ["/home/ana/a\\b.jpg", "a\\b.jpg", "home › ana"],
    ["/srv/my\\share/x.jpg", "x.jpg", "srv › my\\share"],
    ["x.jpg", "x.jpg", ""],
    ["/a//b/x.jpg", "x.jpg", "a › b"],
  ];
  for (const [path, name, trail] of cases) {
    assert.equal(fileName(path), name, path);
    assert.equal(folderTrail(path), trail, path);
    assert.ok(!folderTrail(path).startsWith(" › "), `${path} has no empty first crumb`);
  }
});

test("placeLabel", () => {
  const h = (over) => ({ loc: 3, info: {}, ...over });
  assert.equal(placeLabel(h({ loc: null, segment_kind: "page" })), null);
  assert.equal(placeLabel(h({ segment_kind: "page", info: { pages: 9 } })), "Page 3 of 9");
  assert.equal(placeLabel(h({ segment_kind: "page", info: { pages: 1 } })), null);
  assert.equal(placeLabel(h({ segment_kind: "sound", loc: 75 })), "at 1:15");
  assert.equal(placeLabel(h({ segment_kind: "frame", loc: 3725 })), "at 1:02:05");
  assert.equal(placeLabel(h({ segment_kind: "chunk", info: { passages: 4 } })), "Passage 3");
  assert.equal(placeLabel(h({ segment_kind: "chunk", info: { passages: 1 } })), null);
  assert.equal(placeLabel(h({ segment_kind: "image" })), null);
});

test("whyLabel", () => {
  for (const [hit, text] of [
    [{ segment_kind: "ocr", z: 5, words: 1 }, "Text read in the picture"],
    [{ z: 2, words: 0.5 }, "Meaning and words"],
    [{ z: 2.5, words: 0.1 }, "Matches by meaning"],
    [{ z: 1, words: 0.2 }, "Matches by meaning"],
    [{ z: null, words: 0.2 }, "Matches by meaning"],
    [{ z: 1, words: 0.9 }, "Has your words"],
    [{ z: null, words: 0.5 }, "Has your words"],
  ]) assert.equal(whyLabel(hit), text, JSON.stringify(hit));
});

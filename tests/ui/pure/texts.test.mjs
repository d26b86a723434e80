// The two text tables: the same keys in the same order in every area, the
// same placeholders in each pair, and the Vietnamese rows that are fixed.
import assert from "node:assert/strict";
import { test } from "node:test";
import { areas } from "../../../app/ui/text/areas.js";
import { loadTexts, setLanguage, textTable, translate, translateCount } from "../../../app/ui/lib/text.js";

const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

test("every area has both tables with the same keys in the same order", async () => {
  for (const area of areas) {
    const en = (await import(`../../../app/ui/text/en/${area}.js`)).default;
    const vi = (await import(`../../../app/ui/text/vi/${area}.js`)).default;
    assert.deepEqual(Object.keys(vi), Object.keys(en), area);
    for (const key of Object.keys(en)) {
      assert.ok(key.includes("."), `${key} is dotted`);
      assert.deepEqual(placeholders(vi[key]), placeholders(en[key]), key);
      assert.ok(en[key].trim() && vi[key].trim(), `${key} is not empty`);
    }
  }
});

test("no key is in two areas", async () => {
  const seen = new Map();
  for (const area of areas) {
    for (const key of Object.keys((await import(`../../../app/ui/text/en/${area}.js`)).default)) {
      assert.ok(!seen.has(key), `${key} is in ${seen.get(key)} and ${area}`);
      seen.set(key, area);
    }
  }
});

test("the fixed Vietnamese rows", async () => {
  await loadTexts();
  const vi = textTable("vi");
  assert.equal(vi["example.1"], "con chó trên bãi biển");
  assert.equal(vi["example.2"], "điều khoản về thú cưng trong hợp đồng thuê");
  assert.equal(vi["example.3"], "lỗi thanh toán bị từ chối");
  assert.equal(vi["example.4"], "đoạn họ nói về giấc ngủ");
  assert.equal(vi["example.5"], "kind:video after:30d");
  assert.equal(textTable("en")["example.5"], "kind:video after:30d");
});

test("translate falls back to English, then to the key, and fills each placeholder once", async () => {
  await loadTexts();
  setLanguage("vi");
  assert.equal(translate("status.files", { n: 3 }), "3 tệp");
  assert.equal(translate("no.such.key"), "no.such.key");
  setLanguage("fr");
  assert.equal(translate("status.files", { n: 3 }), "3 files");
  setLanguage("en");
  assert.equal(translate("time.hm", { h: 1, m: 5 }), "1 h 5 min");
  // A value holding "$&" or another placeholder is written as it is.
  assert.equal(translate("filter.in", { folder: "$& {n}" }), "in $& {n}");
});

test("auto follows the browser language", async () => {
  assert.equal(setLanguage("auto", "vi-VN"), "vi");
  assert.equal(setLanguage("auto", "VI"), "vi");
  assert.equal(setLanguage("auto", "en-GB"), "en");
  assert.equal(setLanguage("fr", "vi"), "fr");
  setLanguage("en");
});

test("a count of one takes the singular text; other counts keep theirs", async () => {
  await loadTexts();
  const cases = [
    ["en", "status.files", 1, { n: "1" }, "1 file"],
    ["en", "status.files", 0, { n: "0" }, "0 files"],
    ["en", "status.files", 2, { n: "2" }, "2 files"],
    ["en", "status.files", 1001, { n: "1,001" }, "1,001 files"],
    ["en", "tidy.files", 1, { n: 1 }, "1 file"],
    ["en", "settings.index.failed", 1, { n: "1" }, "1 file couldn't be read"],
    ["en", "settings.index.failed", 3, { n: "3" }, "3 files couldn't be read"],
    ["en", "setup.estimate", 1, { files: "1", time: "5 s" }, "1 file · about 5 s for the first pass"],
    ["en", "setup.estimate.cloud", 1, { n: "1" }, "1 online-only file is left in the cloud"],
    ["en", "setup.estimate.cloud", 40, { n: "40" }, "40 online-only files are left in the cloud"],
    ["vi", "status.files", 1, { n: "1" }, "1 tệp"],
    ["vi", "status.files", 2, { n: "2" }, "2 tệp"],
    // A key with no singular is the same for every count.
    ["en", "search.results", 1, { n: "1" }, translate("search.results", { n: "1" })],
  ];
  for (const [language, key, count, values, text] of cases) {
    setLanguage(language);
    assert.equal(translateCount(key, count, values), text, `${language} ${key} ${count}`);
  }
  setLanguage("en");
});

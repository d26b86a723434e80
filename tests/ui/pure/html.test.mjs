// Escaping, the worker's excerpt marks, folding and marking a query's words.
import assert from "node:assert/strict";
import { test } from "node:test";
import { escapeHtml, excerptHtml, foldText, highlightHtml } from "../../../app/ui/lib/html.js";

test("escapeHtml", () => {
  assert.equal(escapeHtml(`<img src=x onerror="alert('1')">&`), "&lt;img src=x onerror=&quot;alert(&#39;1&#39;)&quot;&gt;&amp;");
  assert.equal(escapeHtml(null), "");
});

test("excerptHtml marks only the worker's marks", () => {
  assert.equal(excerptHtml("the «pets» <b>clause</b>"), "the <mark>pets</mark> &lt;b&gt;clause&lt;/b&gt;");
  assert.equal(excerptHtml("«<script>»"), "<mark>&lt;script&gt;</mark>");
});

test("foldText", () => {
  for (const [text, folded] of [["Café", "cafe"], ["Đường ĐI", "duong di"], ["Tiếng Việt", "tieng viet"], ["ÅNGSTRÖM", "angstrom"]])
    assert.equal(foldText(text), folded);
});

test("highlightHtml", () => {
  const cases = [
    ["Café au lait", "cafe", "<mark>Café</mark> au lait"],
    ["a cat and a dog", "a", "a cat and a dog"],
    ["dogs and doggo", "dog", "<mark>dogs</mark> and <mark>doggo</mark>"],
    // Two-letter words mark whole runs only.
    ["go gone", "go", "<mark>go</mark> gone"],
    ["Đà Lạt trip", "da lat", "<mark>Đà</mark> <mark>Lạt</mark> trip"],
    ["<b>cat</b>", "cat", "&lt;b&gt;<mark>cat</mark>&lt;/b&gt;"],
    ["anything", "", "anything"],
  ];
  for (const [text, query, html] of cases) assert.equal(highlightHtml(text, query), html, `${text} / ${query}`);
  // Decomposed text folds shorter, so positions would slip: no marks.
  const decomposed = "Cafe\u0301 au lait";
  assert.equal(highlightHtml(decomposed, "cafe"), decomposed);
});

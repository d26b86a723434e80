// The page's paths: bytes that aren't UTF-8 held as lone surrogates, shown as
// U+FFFD, and sent back as text with their exact bytes beside it.
import assert from "node:assert/strict";
import { test } from "node:test";
import { fromWire, pathBytes, pathFromBytes, shownPath, toWire } from "../../../app/ui/lib/paths.js";

const bytes = (s) => Uint8Array.from(Buffer.from(s, "latin1"));
const b64 = (s) => Buffer.from(s, "latin1").toString("base64");

test("every byte string comes back exactly, and a UTF-8 one is its own text", () => {
  const rows = [
    "/home/ana/caf\xc3\xa9.txt", // UTF-8
    "/x/\xf0\x9f\x93\xb7 \xf4\x8f\xbf\xbf", // astral characters, the last valid one
    "/old/caf\xe9.txt",
    "/old/bad\xff\xfe.txt",
    "/old/\xed\xa0\x80\xed\xbf\xbf", // encoded surrogates are not UTF-8
    "/old/\xc0\xaf\xe0\x80\xaf\xf0\x80\x80\xaf", // overlong forms
    "/old/\xf4\x90\x80\x80 \xf5", // past U+10FFFF
    "/old/\xe2\x82 \xe2 \xc3", // cut short
    "/old/\x80\xbf\xc3\xa9\xe9",
  ];
  for (const raw of rows) {
    const path = pathFromBytes(bytes(raw));
    assert.deepEqual([...pathBytes(path)], [...bytes(raw)], JSON.stringify(raw));
    const utf8 = (() => {
      try {
        return new TextDecoder("utf-8", { fatal: true }).decode(bytes(raw));
      } catch {
        return null;
      }
    })();
    if (utf8 !== null) assert.equal(path, utf8);
    else assert.notEqual(shownPath(path), path);
  }
  // A name that holds U+FFFD itself, or a real astral pair, shows as it is.
  assert.equal(shownPath("/a/\uFFFD\u{1F4F7}"), "/a/\uFFFD\u{1F4F7}");
  assert.equal(shownPath(pathFromBytes(bytes("/old/bad\xff\xfe.txt"))), "/old/bad\uFFFD\uFFFD.txt");
});

test("replies take the bytes beside a path, and calls send them back", () => {
  const reply = fromWire({ hits: [{ path: "/o/caf\uFFFD", path_bytes: b64("/o/caf\xe9") }, { path: "/o/plain" }], n: [1] });
  assert.equal(reply.hits[0].path, pathFromBytes(bytes("/o/caf\xe9")));
  assert.equal("path_bytes" in reply.hits[0], false);
  assert.deepEqual(reply.hits[1], { path: "/o/plain" });
  const latin = reply.hits[0].path;
  assert.deepEqual(toWire({ path: latin, page: 2 }), { path: "/o/caf\uFFFD", path_bytes: b64("/o/caf\xe9"), page: 2 });
  assert.deepEqual(toWire({ paths: [latin, "/o/plain"] }), { paths: ["/o/caf\uFFFD", "/o/plain"], paths_bytes: [b64("/o/caf\xe9"), null] });
  assert.deepEqual(toWire({ request: { op: "page", path: latin } }), { request: { op: "page", path: "/o/caf\uFFFD", path_bytes: b64("/o/caf\xe9") } });
  // UTF-8 paths, names that look like an escape and other values go as they are.
  const plain = { path: "/o/%E9 \\xe9 \uFFFD Y2Fm6Q==", paths: ["/a"], bytes: [1, 2, 3], settings: { roots: [{ path: "/r", exclude: [] }] } };
  assert.deepEqual(toWire(plain), plain);
});

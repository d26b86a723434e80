// The mock shell has exactly the bridge's exports, so the page cannot use a
// name the real one lacks.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

const exported = (file) =>
  [...readFileSync(new URL(file, import.meta.url), "utf8").matchAll(/^export (?:async )?(?:function|const) (\w+)/gm)].map((m) => m[1]).sort();

test("the mock's exports are the bridge's", () => {
  const real = exported("../../../app/ui/shell.js");
  assert.deepEqual(real, ["closeWindow", "fileUrl", "invoke", "listen", "minimize", "onDragDrop", "startDragging", "toggleMaximize", "unlisten"]);
  assert.deepEqual(exported("../mock/shell.js"), real);
});

// The settings view's pure rules: shortcut text, the skip fields, the door
// token and sample, root merging and the speed line.
import assert from "node:assert/strict";
import { test } from "node:test";
import { loadTexts, setLanguage } from "../../../app/ui/lib/text.js";
import { doorSample, hotkeyText, shortToken, skipExtensions, skipFolders, speedLine, withRoots } from "../../../app/ui/views/settings/rules.js";

const press = (code, key, mods = "") => ({
  code,
  key,
  ctrlKey: mods.includes("c"),
  altKey: mods.includes("a"),
  shiftKey: mods.includes("s"),
  metaKey: mods.includes("m"),
});

test("hotkeyText: fixed modifier order, position letters, digits and F keys; other presses give none", () => {
  const cases = [
    [press("Space", " ", "cs"), "Ctrl+Shift+Space"],
    [press("KeyK", "K", "sc"), "Ctrl+Shift+K"],
    [press("F4", "F4", "a"), "Alt+F4"],
    [press("F12", "F12", "c"), "Ctrl+F12"],
    [press("KeyS", "s", "m"), "Super+S"],
    [press("Digit1", "!", "s"), "Shift+1"],
    // A French layout's A key sits where a US Q is.
    [press("KeyQ", "a", "c"), "Ctrl+Q"],
    [press("KeyA", "a", ""), null],
    [press("Enter", "Enter", "c"), null],
    [press("Numpad1", "1", "c"), null],
    [press("ControlLeft", "Control", "c"), null],
    [press("ShiftLeft", "Shift", "cs"), null],
    [press("MetaLeft", "Meta", "m"), null],
  ];
  for (const [p, want] of cases) assert.equal(hotkeyText(p), want, JSON.stringify(p));
});

test("skip fields: trimmed lines, and extensions split at spaces, commas and semicolons", () => {
  assert.deepEqual(skipExtensions(".GIF; psd , .Tiff"), ["gif", "psd", "tiff"]);
  assert.deepEqual(skipExtensions(",,, ,"), []);
  assert.deepEqual(skipExtensions("..bak\tRAW"), [".bak", "raw"]);
  assert.deepEqual(skipFolders("  node_modules \n\n   \n/home/ana/tmp  \r\n.cache"), ["node_modules", "/home/ana/tmp", ".cache"]);
  assert.deepEqual(skipFolders(""), []);
});

test("door token and sample", () => {
  const token = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!@";
  assert.equal(token.length, 64);
  assert.equal(shortToken(token), "0123456789…WXYZ!@");
  assert.equal(doorSample(47600), 'curl -H "Authorization: Bearer <token>" "http://127.0.0.1:47600/search?q=dog+on+the+beach"');
});

test("roots: picked folders appended once, paths compared exactly", () => {
  const roots = [{ path: "/home/ana/Pictures", exclude: ["old"] }];
  assert.deepEqual(withRoots(roots, ["/home/ana/pictures", "/home/ana/Pictures", "/srv/x", "/srv/x"]), [
    { path: "/home/ana/Pictures", exclude: ["old"] },
    { path: "/home/ana/pictures", exclude: [] },
    { path: "/srv/x", exclude: [] },
  ]);
  assert.equal(roots.length, 1);
});

test("speed line: two decimals, the card's name or the generic one", async () => {
  await loadTexts();
  setLanguage("en");
  assert.equal(speedLine(null), "Not measured yet.");
  assert.equal(speedLine({ image: 0.5, passage: 0.125, sound: 2, device: "cpu" }), "A photo takes 0.50 s, a passage 0.13 s, 30 s of sound 2.00 s on the processor.");
  assert.match(speedLine({ image: 0.5, passage: 1, sound: 2, device: "gpu" }), /on the graphics card\.$/);
  assert.match(speedLine({ image: 0.5, passage: 1, sound: 2, device: "gpu", gpu_name: "Radeon 780M" }), /on the Radeon 780M\.$/);
  setLanguage("vi");
  assert.match(speedLine({ image: 0.5, passage: 1, sound: 2, device: "cpu" }), /trên bộ xử lý\.$/);
  setLanguage("en");
});

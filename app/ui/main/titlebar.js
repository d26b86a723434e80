// The main window's own title bar: the brand, the search box with its sketch
// button, the language toggle and the window's controls. Dragging it moves
// the window (data-drag-region).
import { windowOps } from "../lib/commands.js";
import { makeElement, makeIcon } from "../lib/dom.js";
import { languageToggle } from "../lib/language.js";
import { translate } from "../lib/text.js";
import { queryInput, searchRim } from "../search/search-box.js";

// onSketch runs when the sketch button is pressed. Returns the bar, the
// search box and its input (the search view's controller drives both).
export function titleBar(onSketch) {
  const input = queryInput();
  const draw = makeElement("button.icon-button.draw", { type: "button", title: translate("sketch.open"), onclick: onSketch }, makeIcon("pencil", 16));
  const searchbox = makeElement("div.searchbox.glass", { "data-light": true }, makeElement("span.spark", makeIcon("spark", 18)), input, draw, searchRim());
  const controls = makeElement("div.window-controls",
    languageToggle(),
    makeElement("button.control", { type: "button", title: translate("window.minimize"), onclick: () => windowOps.minimize() }, makeIcon("minimize", 15)),
    makeElement("button.control", { type: "button", title: translate("window.maximize"), onclick: () => windowOps.toggleMaximize() }, makeIcon("maximize", 13)),
    makeElement("button.control.close", { type: "button", title: translate("action.close"), onclick: () => windowOps.close() }, makeIcon("close", 15)));
  const bar = makeElement("header.titlebar", { "data-drag-region": true },
    makeElement("div.brand", { "data-drag-region": true }, makeIcon("quenzo", 18), makeElement("span", "Quenzo")),
    makeElement("div.find", { "data-drag-region": true }, searchbox),
    controls);
  return { bar, searchbox, input };
}

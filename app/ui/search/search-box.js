// The search box's own pieces: its text field and its rim.
import { makeElement } from "../lib/dom.js";
import { translate } from "../lib/text.js";

// The search box's text field, the same in the panel and the title bar.
export function queryInput() {
  return makeElement("input.query", {
    type: "text",
    spellcheck: false,
    autocomplete: "off",
    placeholder: translate("search.placeholder"),
    "aria-label": translate("search.placeholder"),
  });
}

// The search box's glowing rim, its last child (see .searchbox > .rim).
export function searchRim() {
  return makeElement("span.rim", { "aria-hidden": "true" });
}

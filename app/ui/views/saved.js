// Saved searches. Not built yet: the sidebar shows one entry that opens the
// placeholder, and refreshing does nothing.
import { makeElement, makeIcon } from "../lib/dom.js";
import { translate } from "../lib/text.js";
import { placeholderView } from "./placeholder.js";

const view = placeholderView("placeholder.saved", "bookmark");

export default {
  ...view,
  // The sidebar's part under "Collections".
  sidebar(context) {
    return makeElement("button.nav-item", { type: "button", "data-view": "saved", onclick: () => context.showView("saved") },
      makeIcon("bookmark", 18), makeElement("span", translate("placeholder.saved")));
  },
  refresh() {},
};

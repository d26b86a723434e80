// What a view shows until it is built: its name and a plain notice.
import { makeElement, makeIcon } from "../lib/dom.js";
import { translate } from "../lib/text.js";

export function placeholderView(nameKey, icon) {
  return {
    placeholder: true,
    build() {
      return makeElement("section.view.placeholder-view", { "data-view-placeholder": nameKey },
        makeElement("div.empty",
          makeElement("div.orb.glass", makeIcon(icon, 30)),
          makeElement("h2", translate(nameKey)),
          makeElement("p", translate("placeholder.title") + " · " + translate("placeholder.body"))));
    },
  };
}

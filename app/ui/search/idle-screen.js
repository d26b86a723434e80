// What the panel and the search view show before anything is typed.
import { openMain } from "../lib/commands.js";
import { makeElement, makeIcon } from "../lib/dom.js";
import { translate } from "../lib/text.js";
import { showError } from "../lib/toast.js";

export function idleContent(hasFolders, setQuery) {
  if (!hasFolders) {
    return makeElement("div.empty",
      makeElement("div.orb.glass", makeIcon("folder", 30)),
      makeElement("h2", translate("search.empty.noFolders")),
      makeElement("button.button.primary", {
        type: "button",
        onclick: () => openMain("settings", null).catch(showError),
      }, translate("search.empty.choose")));
  }
  const tries = makeElement("div.tries");
  for (let n = 1; n <= 5; n++) {
    const text = translate(`example.${n}`);
    tries.append(makeElement("button.pill", { type: "button", onclick: () => setQuery(text) }, text));
  }
  return makeElement("div.empty",
    makeElement("div.orb.glass", { "data-light": true }, makeIcon("quenzo", 30)),
    makeElement("h2", translate("search.empty.title")),
    makeElement("p", translate("search.empty.body")),
    tries,
    makeElement("div.drop-hint", makeIcon("drop", 15), makeElement("span", translate("search.empty.drop"))));
}

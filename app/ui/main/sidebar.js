// The main window's sidebar: a button per view, the saved searches under
// "Collections", the index card and the settings at the foot, with the glass
// lens on the current view's button.
import { openSite, sendOp } from "../lib/commands.js";
import { makeElement, makeIcon } from "../lib/dom.js";
import { translate } from "../lib/text.js";
import { showError } from "../lib/toast.js";
import { SelectionLens } from "../search/lens.js";
import { indexCard } from "./index-card.js";

const navItems = [
  ["search", "search", "nav.search"],
  ["map", "map", "nav.map"],
  ["ask", "ask", "nav.ask"],
  ["albums", "album", "nav.albums"],
  ["people", "people", "nav.people"],
  ["tidy", "tidy", "nav.tidy"],
  ["duplicates", "copies", "nav.duplicates"],
];

// showView(name) runs for a view's button; saved is the element of the saved
// searches. mark(name) shows which view is current, the lens gliding there
// once the sidebar is laid out.
export function buildSidebar(showView, saved) {
  const navButton = (view, icon, key) =>
    makeElement("button.nav-item", { type: "button", "data-view": view, onclick: () => showView(view) }, makeIcon(icon, 18), makeElement("span", translate(key)));
  const card = indexCard();
  const element = makeElement("nav.sidebar",
    ...navItems.map(([view, icon, key]) => navButton(view, icon, key)),
    makeElement("div.group", translate("nav.collections")),
    saved,
    makeElement("div.spacer"),
    card.element,
    navButton("settings", "settings", "nav.settings"));
  const lens = new SelectionLens(element);
  function mark(name) {
    let marked = null;
    for (const item of element.querySelectorAll(".nav-item[data-view]")) {
      const own = item.dataset.view === name;
      item.setAttribute("aria-current", String(own));
      if (own) marked = item;
    }
    lens.moveTo(marked, false);
  }
  // After the first layout the lens finds the current button where it is.
  const settle = () => requestAnimationFrame(() => lens.moveTo(element.querySelector('.nav-item[aria-current="true"]'), false));
  return { element, card, mark, settle };
}

// Asks whether a newer version is out; if so, a notice above the card opens
// the site's install page.
export function offerUpdate(card) {
  sendOp({ op: "update_check" }).then(
    (reply) => {
      if (!reply?.newer) return;
      const notice = makeElement("button.nav-item.update", {
        type: "button",
        onclick: () => openSite("#install").catch(showError),
      }, makeIcon("drop", 17), makeElement("span", translate("update.there", { v: reply.latest })));
      card.element.before(notice);
    },
    () => {},
  );
}

// Saved searches in the sidebar under "Collections": each with the count of
// new matches since it was last opened; a click runs its query.
import { sendOp } from "../lib/commands.js";
import { makeElement, makeIcon } from "../lib/dom.js";
import { formatNumber } from "../lib/format.js";
import { translate } from "../lib/text.js";
import { showError, toast } from "../lib/toast.js";

let list = null;

function item(context, saved) {
  const fresh = saved.fresh > 0;
  const remove = makeElement("button.remove.icon-button", {
    type: "button",
    title: translate("collections.remove"),
    async onclick(e) {
      e.stopPropagation();
      try {
        await sendOp({ op: "collection_remove", collection: saved.id });
      } catch (err) {
        showError(err);
      }
      refreshSavedSearches(context);
    },
  }, makeIcon("close", 12));
  return makeElement("button.nav-item.saved", {
    type: "button",
    title: saved.query,
    "data-collection": saved.id,
    onclick() {
      context.runQuery(saved.query);
      if (fresh) sendOp({ op: "collection_seen", collection: saved.id }).then(() => refreshSavedSearches(context), () => {});
    },
  }, makeIcon("bookmark", 17), makeElement("span.name", saved.name), fresh ? makeElement("b.fresh", formatNumber(saved.fresh)) : null, remove);
}

export async function refreshSavedSearches(context, announce = false) {
  let reply;
  try {
    reply = await sendOp({ op: "collections", fresh: true });
  } catch {
    return;
  }
  const all = reply?.collections ?? [];
  // The search view's save button says whether its query is kept.
  context.setSavedQueries(all.map((s) => s.query));
  if (announce) for (const s of all) if (s.fresh > 0) toast(translate("watch.new", { n: formatNumber(s.fresh), name: s.name }));
  list?.replaceChildren(...(all.length ? all.map((s) => item(context, s)) : [makeElement("p.hint", translate("collections.none"))]));
}

export default {
  // The sidebar's part under "Collections".
  sidebar() {
    list = makeElement("div.saved-list");
    return list;
  },
  refresh(context, { notices = false } = {}) {
    return refreshSavedSearches(context, notices);
  },
};

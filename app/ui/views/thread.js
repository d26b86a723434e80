// The thread from one file: files about the same thing, each leading to the
// next, with how near each is.
import { sendOp } from "../lib/commands.js";
import { makeElement, makeIcon } from "../lib/dom.js";
import { fileName, folderTrail } from "../lib/format.js";
import { translate } from "../lib/text.js";
import { showError } from "../lib/toast.js";
import { doneState, fileTile, viewFrame } from "./groups.js";

export function openThreadView(content, hit, back) {
  const backButton = makeElement("button.button.quiet.back", { type: "button", onclick: () => back() },
    makeIcon("chevron", 14), makeElement("span", translate("thread.back")));
  const { view, groups } = viewFrame(translate("thread.title", { name: fileName(hit?.path) }), translate("thread.body"), backButton);
  content.replaceChildren(view);
  (async () => {
    let files = [];
    try {
      if (hit?.file != null) files = (await sendOp({ op: "thread", file: hit.file }))?.thread ?? [];
    } catch (e) {
      showError(e);
    }
    if (files.length < 2) return groups.replaceChildren(doneState(translate("thread.none")));
    const tiles = files.map((f, k) => {
      const sub = k === 0 ? folderTrail(f.path) : `${Math.round((Number(f.nearness) || 0) * 100)}% · ${folderTrail(f.path)}`;
      const tile = fileTile(f, sub);
      tile.style.animationDelay = `${70 * k}ms`;
      return tile;
    });
    groups.replaceChildren(makeElement("div.thread.glass", ...tiles));
  })();
  return view;
}

export default {
  build(context) {
    return openThreadView(context.content, context.threadHit(), () => context.showView("search"));
  },
};

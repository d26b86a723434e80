// The duplicates view: exact copies and nearly identical pictures. A group
// is called identical only when the worker found one content hash for all
// of it; equal sizes alone do not make two pictures the same.
import { sendOp } from "../lib/commands.js";
import { translate } from "../lib/text.js";
import { showError } from "../lib/toast.js";
import { doneState, fileTile, groupCard, totalSize, viewFrame } from "./groups.js";

export function openDuplicatesView(content) {
  const { view, groups } = viewFrame(translate("dupes.title"), translate("dupes.body"));
  content.replaceChildren(view);
  (async () => {
    let reply = {};
    try {
      reply = (await sendOp({ op: "duplicates" })) ?? {};
    } catch (e) {
      showError(e);
    }
    const same = reply.identical ?? [];
    const cards = [];
    (reply.groups ?? []).forEach((files, i) => {
      if (!Array.isArray(files) || files.length < 2) return;
      const pills = same[i] === true ? [translate("dupes.exact"), totalSize(files)] : [totalSize(files)];
      cards.push(groupCard(translate("dupes.group", { n: files.length }), pills, files.map((f) => fileTile(f)), Infinity));
    });
    groups.replaceChildren(...(cards.length ? cards : [doneState(translate("dupes.none"))]));
  })();
  return view;
}

export default {
  build(context) {
    return openDuplicatesView(context.content);
  },
};

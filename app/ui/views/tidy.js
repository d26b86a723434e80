// The tidy view: heaps of files worth a look and bursts of pictures taken
// one after another, each burst with the file to keep marked.
import { sendOp } from "../lib/commands.js";
import { translate } from "../lib/text.js";
import { showError } from "../lib/toast.js";
import { doneState, fileTile, filesPill, groupCard, totalSize, viewFrame } from "./groups.js";

const heapTitles = {
  blurry: "tidy.blurry",
  receipts: "tidy.receipts",
  papers: "tidy.papers",
  memes: "tidy.memes",
  dark: "tidy.dark",
  screens: "tidy.screens",
};

export function openTidyView(content) {
  const { view, groups } = viewFrame(translate("tidy.title"), translate("tidy.body"));
  content.replaceChildren(view);
  (async () => {
    let reply = {};
    try {
      reply = (await sendOp({ op: "tidy" })) ?? {};
    } catch (e) {
      showError(e);
    }
    const heaps = (reply.heaps ?? []).filter((h) => h.files?.length);
    const bursts = (reply.bursts ?? []).filter((b) => b.files?.length);
    if (!heaps.length && !bursts.length) return groups.replaceChildren(doneState(translate("tidy.none")));
    const cards = [];
    for (const heap of heaps) {
      const key = heapTitles[heap.name];
      cards.push(groupCard(key ? translate(key) : String(heap.name), [filesPill(heap.files.length), totalSize(heap.files)], heap.files.map((f) => fileTile(f))));
    }
    for (const burst of bursts) {
      const tiles = burst.files.map((f) => fileTile(f, null, f.file === burst.keep ? translate("tidy.keep") : null));
      cards.push(groupCard(translate("tidy.burst"), [filesPill(burst.files.length), totalSize(burst.files)], tiles));
    }
    groups.replaceChildren(...cards);
  })();
  return view;
}

export default {
  build(context) {
    return openTidyView(context.content);
  },
};

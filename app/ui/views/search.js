// The main window's search view: kind pills, the results meta, the save
// button, the insight row, a grid of cards and the preview beside it.
import { sendOp } from "../lib/commands.js";
import { makeElement, makeIcon } from "../lib/dom.js";
import { fileName, formatNumber, placeLabel } from "../lib/format.js";
import { translate } from "../lib/text.js";
import { showError } from "../lib/toast.js";
import { PreviewPane } from "../preview/pane.js";
import { SearchController } from "../search/controller.js";
import { subLine, thumbTile } from "../search/hit-row.js";
import { idleContent } from "../search/idle-screen.js";
import { belongsButton, faceToggle, timeline } from "../search/insights.js";
import { belongsIn } from "../search/periods.js";

const kinds = ["all", "image", "screenshot", "pdf", "doc", "audio", "video"];

export function card(hit, i) {
  const tile = thumbTile(hit, 320);
  const place = placeLabel(hit);
  if (place) tile.append(makeElement("span.badge", place));
  return makeElement(hit.strong ? "div.card" : "div.card.weak", {
    role: "option",
    id: `hit-${hit.file}`,
    "data-index": i,
    style: { animationDelay: `${Math.min(i, 16) * 12}ms` },
  }, tile, makeElement("div.text", makeElement("div.name", fileName(hit.path)), subLine(hit)));
}

// The kind pill's filter as it reaches the worker.
export function kindSuffix(kind) {
  if (kind === "all") return "";
  return `kind:${kind === "image" ? "photo" : kind}`;
}

// Cards laid out per row by the grid at this moment.
function gridColumns(grid) {
  const template = getComputedStyle(grid).gridTemplateColumns;
  return Math.max(1, template && template !== "none" ? template.split(" ").length : 1);
}

// Cards the grid shows at once, at least: columns of 168 px or more, cards
// over 150 px high (the picture's 4:3 and the text), counted from the sizes
// the grid has now, so nothing is laid out for it.
function gridRoom(grid) {
  const { clientWidth: width, clientHeight: height } = grid;
  if (!width || !height) return Infinity;
  return Math.ceil(width / 168) * (Math.ceil(height / 150) + 1);
}

function build(context) {
  const { searchbox, input } = context;
  const pills = kinds.map((kind) =>
    makeElement("button.pill", {
      type: "button",
      "data-kind": kind,
      "aria-pressed": String(context.kind() === kind),
      onclick() {
        context.setKind(kind);
        for (const p of pills) p.setAttribute("aria-pressed", String(p === this));
        controller.run(false);
      },
    }, kind !== "all" && makeIcon(kind, 14), makeElement("span", translate(`kind.${kind}`))));
  const meta = makeElement("span.meta");
  const save = makeElement("button.button.quiet.save", {
    type: "button",
    hidden: true,
    async onclick() {
      const q = controller.query.trim();
      if (!q) return;
      try {
        await sendOp({ op: "collection_add", name: q, q });
        context.addSavedQuery(q);
        showSave();
        context.refreshSaved();
      } catch (e) {
        showError(e);
      }
    },
  }, makeIcon("bookmark", 15), makeElement("span", translate("action.save")));
  // "Saved" once the query is among the saved searches (saved here or
  // before); another click saves it again, as a second entry.
  let saveShows = false;
  function showSave() {
    const q = controller?.query.trim() ?? "";
    save.hidden = !q;
    const kept = !!q && context.isSaved(q);
    if (saveShows === kept) return;
    saveShows = kept;
    save.classList.toggle("kept", kept);
    save.replaceChildren(makeIcon(kept ? "check" : "bookmark", 15), makeElement("span", translate(kept ? "action.saved" : "action.save")));
  }
  context.onSavedChange(showSave);
  const toolbar = makeElement("div.toolbar", makeElement("div.kinds", ...pills), makeElement("span.gap"), makeElement("div.tail", meta, save));
  const filters = makeElement("div.filters");
  const insight = makeElement("div.insight");
  const grid = makeElement("div.grid", { role: "listbox" });
  const view = makeElement("section.view.search-view", toolbar, filters, insight, grid);
  const previewBox = makeElement("aside.preview");

  let controller = null;
  const preview = new PreviewPane(previewBox, {
    similar: (hit) => controller.similarTo(hit),
    thread: (hit) => context.showThread(hit),
    more: (hit) => context.facesRow(hit),
  });
  let lastReply = null;
  controller = new SearchController({
    searchbox,
    input,
    filters,
    results: grid,
    preview,
    make: card,
    columns: () => gridColumns(grid),
    room: () => gridRoom(grid),
    limit: 120,
    idle: () => idleContent(context.hasFolders(), (text) => controller.setQuery(text)),
    suffix: () => kindSuffix(context.kind()),
    shownKinds: () => [context.kind()],
    onChange(reply, hit) {
      context.content.classList.toggle("with-preview", !!hit);
      if (reply) {
        meta.textContent = `${translate("search.results", { n: formatNumber(reply.hits?.length ?? 0) })} · ${translate("search.ms", { ms: Math.round(reply.ms ?? 0) })}`;
      } else if (!hit) meta.textContent = "";
      showSave();
      if (reply) lastReply = reply;
      if (reply || !hit) {
        const hits = reply?.hits ?? [];
        const parts = [];
        if (controller?.example && context.faces()) {
          const byFace = controller.faces;
          parts.push(faceToggle(byFace, () => controller.searchBy(controller.example, !byFace)));
        }
        if (controller?.example && !controller.faces) {
          const group = belongsIn(hits);
          if (group) parts.push(belongsButton(group));
        }
        const line = timeline(hits, () => controller.query, (q) => controller.setQuery(q));
        if (line) parts.push(line);
        insight.replaceChildren(...parts);
      }
    },
  });
  context.setController(controller);
  // After the view is in place, so the grid's columns are known.
  queueMicrotask(() => {
    const q = context.takePending();
    if (q != null) {
      controller.setQuery(q);
    } else if (input.value) {
      controller.run(false);
    }
    input.focus();
  });
  return [view, previewBox];
}

export default { build };

// The search panel: a search box, the results as a list with a preview
// beside the selected one, and a footer with the index status and the keys.
import { keepAcrossReload, takeKept } from "./lib/carry.js";
import { getConfig, hidePanel, onEvent, openMain, status } from "./lib/commands.js";
import { windowOps } from "./lib/commands.js";
import { makeElement, makeIcon } from "./lib/dom.js";
import { startDragRegions } from "./lib/drag-regions.js";
import { learnIndexState, learnStatus } from "./lib/model.js";
import { pointerLight } from "./lib/pointer-light.js";
import { translate } from "./lib/text.js";
import { PreviewPane } from "./preview/pane.js";
import { followArrivals } from "./search/arrivals.js";
import { SearchController } from "./search/controller.js";
import { resultRow } from "./search/hit-row.js";
import { idleContent } from "./search/idle-screen.js";
import { queryInput, searchRim } from "./search/search-box.js";
import { statusLine } from "./search/status-line.js";

function hint(keys, key) {
  return makeElement("span.hint", ...keys.map((k) => makeElement("kbd", k)), makeElement("span", translate(key)));
}

export async function buildPanel(root, config) {
  let hasFolders = (config.roots ?? []).length > 0;
  let files = null;
  let state = null;

  const input = queryInput();
  const searchbox = makeElement("div.searchbox", makeElement("span.spark", makeIcon("spark", 22)), input, searchRim());
  const filters = makeElement("div.filters");
  const results = makeElement("div.results", { role: "listbox" });
  const previewBox = makeElement("div.preview");
  const body = makeElement("div.body.single", results, previewBox);
  const statusText = makeElement("span.text");
  const statusBox = makeElement("div.status", makeElement("span.dot"), statusText);
  const footer = makeElement("div.footer", statusBox,
    makeElement("div.hints",
      hint(["↵"], "hint.open"),
      hint(["Ctrl", "↵"], "hint.reveal"),
      hint(["Space"], "hint.preview"),
      hint(["Tab"], "hint.similar"),
      hint(["Ctrl", "O"], "hint.window")));
  const panel = makeElement("div.panel", searchbox, filters, body, footer);
  const sheet = makeElement("div.sheet.panel-sheet", { "data-drag-region": true }, panel);
  root.replaceChildren(sheet);
  pointerLight(root);
  startDragRegions(windowOps.startDragging);

  let controller = null;
  const preview = new PreviewPane(previewBox, { similar: (hit) => controller.similarTo(hit) });
  controller = new SearchController({
    searchbox,
    input,
    filters,
    results,
    preview,
    make: resultRow,
    columns: () => 1,
    // Rows the list shows at once, at least (a row is 62 px high).
    room: () => (results.clientHeight ? Math.ceil(results.clientHeight / 50) + 1 : Infinity),
    limit: 24,
    idle: () => idleContent(hasFolders, (text) => controller.setQuery(text)),
    onChange: (reply, hit) => body.classList.toggle("single", !hit),
    onLeave: () => hidePanel(),
  });

  const drawStatus = () => {
    const { text, mood } = statusLine(state, files);
    statusBox.className = mood ? `status ${mood}` : "status";
    statusText.textContent = text;
  };
  const readCount = async () => {
    try {
      const report = await status();
      learnStatus(report);
      files = report?.counts?.files ?? null;
      state = report?.index_state ?? state;
      drawStatus();
    } catch {
      // The line keeps its last text.
    }
  };

  onEvent("config", (payload) => {
    if (!payload) return;
    const had = hasFolders;
    hasFolders = (payload.roots ?? []).length > 0;
    if (had !== hasFolders && controller.hits.length === 0 && !controller.fullQuery()) controller.showIdle();
  });
  // Results appear as files are read, not only once the run is over.
  const arrivals = followArrivals(() => controller.refresh());
  onEvent("index", (payload) => {
    learnIndexState(payload);
    state = payload;
    drawStatus();
    arrivals.index(payload);
  });
  onEvent("index-finished", () => {
    readCount();
    arrivals.finished();
    controller.refresh(true);
  });
  onEvent("panel-shown", () => {
    controller.focus();
    readCount();
  });

  document.addEventListener("keydown", (e) => {
    if (e.ctrlKey && (e.key === "o" || e.key === "O")) {
      e.preventDefault();
      openMain("search", controller.query);
      return;
    }
    // Keys typed into the input went to the controller already.
    if (e.target === input || document.activeElement === input) return;
    if (e.key === "Escape") {
      e.preventDefault();
      hidePanel();
    } else if (e.key.length === 1 && !e.ctrlKey && !e.altKey) {
      input.focus();
    }
  });

  // A reload (another window switched the language) keeps the typed query.
  keepAcrossReload(() => ({ panel: { query: input.value } }));
  const kept = takeKept("panel");
  if (typeof kept?.query === "string" && kept.query) controller.setQuery(kept.query);

  drawStatus();
  readCount();
  input.focus();
  return controller;
}

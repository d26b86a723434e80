// The main window: its own title bar, the sidebar of views with the index
// card, and the content where one view is shown at a time. The views reach
// the window and each other only through the context built here, whose
// operations are named below.
import { keepAcrossReload, takeKept } from "../lib/carry.js";
import { launchTarget, onEvent, status, windowOps } from "../lib/commands.js";
import { makeElement } from "../lib/dom.js";
import { startDragRegions } from "../lib/drag-regions.js";
import { learnIndexState, learnStatus } from "../lib/model.js";
import { pointerLight } from "../lib/pointer-light.js";
import { translate } from "../lib/text.js";
import { showError, toast } from "../lib/toast.js";
import { followArrivals } from "../search/arrivals.js";
import { views } from "../views/registry.js";
import { buildSidebar, offerUpdate } from "./sidebar.js";
import { titleBar } from "./titlebar.js";

const kinds = new Set(["all", "image", "screenshot", "pdf", "doc", "audio", "video"]);
// Views that a reload may come back to; the thread needs the hit it
// started from, which the page does not keep.
const returnable = new Set(["search", "map", "ask", "albums", "people", "tidy", "duplicates", "settings"]);

// The start went by the default settings because config.json could not be
// read (the application says so once): why, and where the file went.
function settingsDamaged(kept) {
  const text = translate("notice.settingsDamaged") + (kept ? " " + translate("notice.settingsKept", { name: kept }) : "");
  toast(text, { stay: 12000 });
}

// The window's state at its start, with where the user was before a reload
// (a language switch): the view, the kind pill and setup's last step.
function startState(config, kept) {
  const state = {
    view: config.setup_done ? "search" : "setup",
    setupDone: !!config.setup_done,
    hasFolders: (config.roots ?? []).length > 0,
    faces: !!config.faces,
    kind: "all",
    files: null,
    // A query for the search view to run once it is built.
    pending: null,
    threadHit: null,
    controller: null,
    // Setup's step while its view is shown, else null.
    setupStep: null,
    // Setup's last step, shown again after a reload though setup is done.
    resumeSetup: false,
    // The saved searches' queries, and the search view's wish to hear of them.
    savedQueries: new Set(),
    onSaved: null,
  };
  if (kept && typeof kept === "object") {
    if (kinds.has(kept.kind)) state.kind = kept.kind;
    if (state.setupDone && returnable.has(kept.view)) state.view = kept.view;
    if (state.setupDone && kept.view === "setup" && kept.setupStep === 3) {
      state.view = "setup";
      state.resumeSetup = true;
    }
  }
  return state;
}

// Ctrl+K the palette, Ctrl+F and Ctrl+L the search box, Ctrl+, the
// settings; none of them during setup.
function followKeys(context, input) {
  document.addEventListener("keydown", (e) => {
    if (context.view() === "setup" || !e.ctrlKey) return;
    if (e.key === "k") {
      e.preventDefault();
      views.palette.toggle(context);
    } else if (e.key === "f" || e.key === "l") {
      e.preventDefault();
      input.focus();
      input.select();
    } else if (e.key === ",") {
      e.preventDefault();
      context.showView("settings");
    }
  });
}

// Puts into context the operations the window offers its views: parts holds
// the content element, the search box and its input, showView and runQuery;
// card is the sidebar's index card.
function offerOperations(context, state, parts, card) {
  const { showView } = parts;
  Object.assign(context, {
    ...parts,
    view: () => state.view,
    controller: () => state.controller,
    setController: (c) => (state.controller = c),
    // The search view's kind pill, the query it is to run once built (taken
    // once), and what it shows while nothing is typed.
    kind: () => state.kind,
    setKind: (kind) => (state.kind = kind),
    takePending() {
      const q = state.pending;
      state.pending = null;
      return q;
    },
    hasFolders: () => state.hasFolders,
    faces: () => state.faces,
    // The thread view of a hit, and the hit it is of.
    showThread(hit) {
      state.threadHit = hit;
      showView("thread");
    },
    threadHit: () => state.threadHit,
    // The saved searches: the list read again (notices: say which have new
    // matches), whether a query is among them, and the search view's
    // save button told when they change.
    refreshSaved: (notices = false) => views.saved.refresh(context, { notices }),
    setSavedQueries(queries) {
      state.savedQueries = new Set(queries);
      state.onSaved?.();
    },
    addSavedQuery: (q) => state.savedQueries.add(q),
    isSaved: (q) => state.savedQueries.has(q),
    onSavedChange: (fn) => (state.onSaved = fn),
    // The preview's extra row in this window (the people view's faces row).
    facesRow: (hit) => views.people.facesRow?.(context, hit) ?? null,
    // The setup flow's step, kept across a reload.
    setSetupStep: (step) => (state.setupStep = step),
    // Called by the setup flow when it is done.
    finishSetup() {
      state.setupDone = true;
      state.hasFolders = true;
      card.setFolders(true);
      showView("search");
    },
  });
}

// What the window hears from the application: index runs and their end,
// settings changed elsewhere, and asks to show a view or run a query.
function followEvents(state, context, card, readCount) {
  // Results appear as files are read, not only once the run is over.
  const refreshSearch = (ended = false) => state.view === "search" && state.controller?.refresh(ended);
  const arrivals = followArrivals(refreshSearch);
  onEvent("index", (payload) => {
    learnIndexState(payload);
    card.setState(payload);
    arrivals.index(payload);
  });
  onEvent("index-finished", () => {
    readCount();
    context.refreshSaved(true);
    arrivals.finished();
    refreshSearch(true);
  });
  onEvent("config", (payload) => {
    if (!payload) return;
    state.hasFolders = (payload.roots ?? []).length > 0;
    card.setFolders(state.hasFolders);
    state.faces = !!payload.faces;
    if (payload.setup_done) state.setupDone = true;
  });
  onEvent("navigate", (payload) => {
    if (payload?.query != null) context.runQuery(payload.query);
    else if (payload?.view != null) context.showView(payload.view);
  });
}

// Shows the view of that name in the host's content, marks it in the
// sidebar and builds it afresh (a view may build asynchronously).
function showViewIn(host, name) {
  const { state, content, input } = host;
  // A finished setup is not offered again, whoever asks for it (the
  // launch target of the first start, a navigate event).
  if (name === "setup" && state.setupDone && !state.resumeSetup) name = "search";
  state.resumeSetup = false;
  const module = views[name];
  if (!module) return;
  state.view = name;
  state.setupStep = null;
  host.windowElement.classList.toggle("setup", name === "setup");
  content.classList.remove("with-preview");
  host.sidebar.mark(name);
  // The search view's controller is new each time the view is built.
  if (state.controller) {
    state.controller.stop();
    state.controller = null;
  }
  if (name !== "search" && document.activeElement === input) input.blur();
  const built = ++host.built;
  content.replaceChildren();
  const place = (element) => {
    if (built === host.built && element != null) content.replaceChildren(...[].concat(element));
  };
  let result;
  try {
    result = module.build(host.context);
  } catch (e) {
    showError(e);
    return;
  }
  if (typeof result?.then === "function") result.then(place, showError);
  else place(result);
}

// The count of files read, for the index card, and the index's state.
async function readCount(state, card) {
  try {
    const report = await status();
    learnStatus(report);
    state.files = report?.counts?.files ?? null;
    card.setFiles(state.files);
    if (report?.index_state) card.setState(report.index_state);
  } catch {
    // The card keeps its last text.
  }
}

export async function buildMainWindow(root, config) {
  const kept = takeKept("main");
  const state = startState(config, kept);
  const context = {};
  const { bar, searchbox, input } = titleBar(async () => {
    const path = await views.sketch.open(context);
    if (path) {
      showView("search");
      state.controller?.searchBy(path, false, translate("search.sketch"));
    }
  });
  if (typeof kept?.query === "string") input.value = kept.query;
  const sidebar = buildSidebar((name) => showView(name), views.saved.sidebar(context));
  const { card } = sidebar;
  card.setFolders(state.hasFolders);
  const content = makeElement("main.content.glass");
  const windowElement = makeElement("div.window", bar, sidebar.element, content);
  root.replaceChildren(makeElement("div.sheet.main-sheet", windowElement));
  pointerLight(root);
  startDragRegions(windowOps.startDragging, () => windowOps.toggleMaximize());

  function runQuery(text) {
    if (state.view === "search" && state.controller) {
      state.controller.setQuery(text);
      state.controller.focus();
    } else {
      state.pending = text;
      showView("search");
    }
  }

  // The window's parts a view change touches; built counts the changes,
  // so a view that finishes building late is not placed over a newer one.
  const host = { state, context, windowElement, content, sidebar, input, built: 0 };
  const showView = (name) => showViewIn(host, name);

  offerOperations(context, state, { content, searchbox, input, showView, runQuery }, card);

  input.addEventListener("focus", () => {
    if (state.view !== "search" && state.view !== "setup") {
      state.pending = input.value;
      showView("search");
    }
  });

  followEvents(state, context, card, () => readCount(state, card));
  followKeys(context, input);

  keepAcrossReload(() => ({ main: { view: state.view, query: input.value, kind: state.kind, setupStep: state.setupStep } }));
  showView(state.view);
  try {
    // Taken even in setup, where it is not followed: left unread, the first
    // start's target (the setup view) would be read by the next load, which
    // may come after setup is done (a language switch reloads the page).
    const target = await launchTarget();
    if (target?.settings_damaged) settingsDamaged(target.settings_damaged.kept);
    if (target && state.view !== "setup") {
      if (target.query) runQuery(target.query);
      else if (target.view) showView(target.view);
    }
  } catch {
    // No launch target.
  }
  readCount(state, card);
  context.refreshSaved(false);
  if (config.updates !== false) offerUpdate(card);
  sidebar.settle();
  return context;
}

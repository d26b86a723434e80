// The main window: its own title bar, the sidebar of views with the index
// card, and the content where one view is shown at a time.
import { keepAcrossReload, takeKept } from "../lib/carry.js";
import { ask, launchTarget, onEvent, openSite, status, windowOps } from "../lib/commands.js";
import { makeElement, makeIcon } from "../lib/dom.js";
import { pointerLight, startDragRegions } from "../lib/effects.js";
import { languageToggle } from "../lib/language.js";
import { learnIndexState, learnStatus } from "../lib/model.js";
import { translate } from "../lib/text.js";
import { showError, toast } from "../lib/toast.js";
import { followArrivals } from "../search/arrivals.js";
import { searchRim } from "../search/parts.js";
import { SelectionLens } from "../search/lens.js";
import { views } from "../views/registry.js";
import { indexCard } from "./index-card.js";

const kinds = new Set(["all", "image", "screenshot", "pdf", "doc", "audio", "video"]);
// Views that a reload may come back to; the thread needs the hit it
// started from, which the page does not keep.
const returnable = new Set(["search", "map", "ask", "albums", "people", "tidy", "duplicates", "settings"]);

const navItems = [
  ["search", "search", "nav.search"],
  ["map", "map", "nav.map"],
  ["ask", "ask", "nav.ask"],
  ["albums", "album", "nav.albums"],
  ["people", "people", "nav.people"],
  ["tidy", "tidy", "nav.tidy"],
  ["duplicates", "copies", "nav.duplicates"],
];

// The start went by the default settings because config.json could not be
// read (the application says so once): why, and where the file went.
function settingsDamaged(kept) {
  const text = translate("notice.settingsDamaged") + (kept ? " " + translate("notice.settingsKept", { name: kept }) : "");
  toast(text, { stay: 12000 });
}

export async function buildMainWindow(root, config) {
  const state = {
    view: config.setup_done ? "search" : "setup",
    setupDone: !!config.setup_done,
    hasFolders: (config.roots ?? []).length > 0,
    faces: !!config.faces,
    kind: "all",
    files: null,
    pending: null,
    threadHit: null,
    controller: null,
    // Setup's last step, shown again after a reload though setup is done.
    resumeSetup: false,
  };
  // Where the user was before a reload (a language switch): the view, the
  // typed query and the kind pill; the setup flow keeps its own step.
  const kept = takeKept("main");
  if (kept && typeof kept === "object") {
    if (kinds.has(kept.kind)) state.kind = kept.kind;
    if (state.setupDone && returnable.has(kept.view)) state.view = kept.view;
    if (state.setupDone && kept.view === "setup" && kept.setupStep === 3) {
      state.view = "setup";
      state.resumeSetup = true;
    }
  }

  const input = makeElement("input.query", {
    type: "text",
    spellcheck: false,
    autocomplete: "off",
    placeholder: translate("search.placeholder"),
    "aria-label": translate("search.placeholder"),
  });
  if (typeof kept?.query === "string") input.value = kept.query;
  const context = {};
  const draw = makeElement("button.icon-button.draw", {
    type: "button",
    title: translate("sketch.open"),
    async onclick() {
      const path = await views.sketch.open(context);
      if (path) {
        showView("search");
        state.controller?.searchBy(path, false, translate("search.sketch"));
      }
    },
  }, makeIcon("pencil", 16));
  const searchbox = makeElement("div.searchbox.glass", { "data-light": true }, makeElement("span.spark", makeIcon("spark", 18)), input, draw, searchRim());
  const controls = makeElement("div.window-controls",
    languageToggle(),
    makeElement("button.control", { type: "button", title: translate("window.minimize"), onclick: () => windowOps.minimize() }, makeIcon("minimize", 15)),
    makeElement("button.control", { type: "button", title: translate("window.maximize"), onclick: () => windowOps.toggleMaximize() }, makeIcon("maximize", 13)),
    makeElement("button.control.close", { type: "button", title: translate("action.close"), onclick: () => windowOps.close() }, makeIcon("close", 15)));
  const titlebar = makeElement("header.titlebar", { "data-drag-region": true },
    makeElement("div.brand", { "data-drag-region": true }, makeIcon("quenzo", 18), makeElement("span", "Quenzo")),
    makeElement("div.find", { "data-drag-region": true }, searchbox),
    controls);

  const navButton = (view, icon, key) =>
    makeElement("button.nav-item", { type: "button", "data-view": view, onclick: () => showView(view) }, makeIcon(icon, 18), makeElement("span", translate(key)));
  const card = indexCard();
  card.setFolders(state.hasFolders);
  const settingsItem = navButton("settings", "settings", "nav.settings");
  const sidebar = makeElement("nav.sidebar",
    ...navItems.map(([view, icon, key]) => navButton(view, icon, key)),
    makeElement("div.group", translate("nav.collections")),
    views.saved.sidebar(context),
    makeElement("div.spacer"),
    card.element,
    settingsItem);
  const lens = new SelectionLens(sidebar);
  const content = makeElement("main.content.glass");
  const windowElement = makeElement("div.window", titlebar, sidebar, content);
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

  let building = 0;
  function showView(name) {
    // A finished setup is not offered again, whoever asks for it (the
    // launch target of the first start, a navigate event).
    if (name === "setup" && state.setupDone && !state.resumeSetup) name = "search";
    state.resumeSetup = false;
    const module = views[name];
    if (!module) return;
    state.view = name;
    windowElement.classList.toggle("setup", name === "setup");
    content.classList.remove("with-preview");
    let marked = null;
    for (const item of sidebar.querySelectorAll(".nav-item[data-view]")) {
      const own = item.dataset.view === name;
      item.setAttribute("aria-current", String(own));
      if (own) marked = item;
    }
    lens.moveTo(marked, false);
    // The search view's controller is new each time the view is built.
    if (state.controller) {
      state.controller.stop();
      state.controller = null;
    }
    if (name !== "search" && document.activeElement === input) input.blur();
    const built = ++building;
    content.replaceChildren();
    const place = (element) => {
      if (built === building && element != null) content.replaceChildren(...[].concat(element));
    };
    let result;
    try {
      result = module.build(context);
    } catch (e) {
      showError(e);
      return;
    }
    if (typeof result?.then === "function") result.then(place, showError);
    else place(result);
  }

  Object.assign(context, {
    state,
    content,
    searchbox,
    input,
    showView,
    runQuery,
    view: () => state.view,
    controller: () => state.controller,
    setController: (c) => (state.controller = c),
    refreshSaved: (notices = false) => views.saved.refresh(context, { notices }),
    // The preview's extra row in this window (the people view's faces row).
    facesRow: (hit) => views.people.facesRow?.(context, hit) ?? null,
    // Called by the setup flow when it is done.
    finishSetup() {
      state.setupDone = true;
      state.hasFolders = true;
      card.setFolders(true);
      showView("search");
    },
  });

  input.addEventListener("focus", () => {
    if (state.view !== "search" && state.view !== "setup") {
      state.pending = input.value;
      showView("search");
    }
  });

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
    if (payload?.query != null) runQuery(payload.query);
    else if (payload?.view != null) showView(payload.view);
  });

  document.addEventListener("keydown", (e) => {
    if (state.view === "setup" || !e.ctrlKey) return;
    if (e.key === "k") {
      e.preventDefault();
      views.palette.toggle(context);
    } else if (e.key === "f" || e.key === "l") {
      e.preventDefault();
      input.focus();
      input.select();
    } else if (e.key === ",") {
      e.preventDefault();
      showView("settings");
    }
  });

  async function readCount() {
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

  keepAcrossReload(() => ({ main: { view: state.view, query: input.value, kind: state.kind, setupStep: context.setupStep?.() ?? null } }));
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
  readCount();
  context.refreshSaved(false);
  if (config.updates !== false) {
    ask({ op: "update_check" }).then(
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
  requestAnimationFrame(() => lens.moveTo(sidebar.querySelector('.nav-item[aria-current="true"]'), false));
  return context;
}

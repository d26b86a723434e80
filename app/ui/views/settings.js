// The settings view: five sections whose every change is saved at once, the
// index's counts and the door's address. Each save starts from the Config as
// stored at that moment (the tray or another window may have changed it),
// changes only what the user changed, and saves run one after another.
// Status refreshes write into the status elements in place, so nothing is
// rebuilt under the user's hands. Here are the view's state, its saves and
// its news; each section is a module of settings/.
import { getConfig, ocrLanguages, onEvent, sendOp, setConfig, status } from "../lib/commands.js";
import { makeElement } from "../lib/dom.js";
import { formatNumber, formatSize } from "../lib/format.js";
import { learnStatus, watchModel } from "../lib/model.js";
import { translate, translateCount } from "../lib/text.js";
import { applyTheme } from "../lib/theme.js";
import { showError } from "../lib/toast.js";
import { applicationSection, stopRecording } from "./settings/application.js";
import { doorSection } from "./settings/door.js";
import { foldersSection } from "./settings/folders.js";
import { indexSection, showFailures, showModel } from "./settings/indexing.js";
import { readingSection, showMeasure } from "./settings/reading.js";
import { speedLine } from "./settings/rules.js";
import { whileShown } from "./lifetime.js";

const flags = ["ocr", "paused", "only_on_power", "updates", "autostart"];
const makers = { folders: foldersSection, reading: readingSection, index: indexSection, app: applicationSection, door: doorSection };

// The status report's parts, written into their elements in place.
function showStatus(page) {
  const { live, report } = page;
  live.warning.hidden = !(report && !report.ffmpeg);
  live.speed.textContent = speedLine(report?.speed ?? null);
  const counts = report?.counts;
  live.counts.textContent = report
    ? translate("settings.index.body", { files: formatNumber(counts?.files ?? 0), vectors: formatNumber(counts?.vectors ?? 0), size: formatSize(report.index_bytes ?? 0) })
    : "…";
  const failed = counts?.failed ?? 0;
  live.failed.hidden = !(failed > 0);
  live.failedText.textContent = translateCount("settings.index.failed", failed, { n: formatNumber(failed) });
  live.about.textContent = translate("settings.about", { version: report?.version ?? "" });
  showMeasure(page);
}

// change(config) edits the Config read just before the save; rebuild
// names the section to build again afterwards ("all" for every one).
function saveChange(page, change, rebuild) {
  const run = async () => {
    let base;
    try {
      base = await getConfig();
    } catch {
      base = page.held;
    }
    const next = structuredClone(base);
    change(next);
    try {
      page.held = await setConfig(next);
    } catch (e) {
      showError(e);
      try {
        page.held = await getConfig();
      } catch {
        // What is shown stays as it was.
      }
      applyTheme(page.held.theme, page.held.accent);
      rebuildSections(page, "all");
      return false;
    }
    applyTheme(page.held.theme, page.held.accent);
    if (rebuild) rebuildSections(page, rebuild);
    return true;
  };
  page.queue = page.queue.then(run, run);
  return page.queue;
}

function rebuildSections(page, which) {
  const { built } = page;
  if (which === "all" || which === "app") stopRecording(page);
  for (const name of Object.keys(makers)) {
    if (which !== "all" && which !== name && built[name]) continue;
    const section = makeElement(`section.glass.${name}`, { "data-light": true }, ...makers[name](page));
    if (built[name]) built[name].replaceWith(section);
    else page.sections.append(section);
    built[name] = section;
  }
  if (!page.live.about) {
    page.live.about = makeElement("p.note.about");
    page.sections.append(page.live.about);
  }
  showStatus(page);
}

function refreshFailures(page) {
  const mine = ++page.failuresRound;
  if (!(page.report?.counts?.failed > 0)) {
    page.failures = [];
    showFailures(page);
    return;
  }
  sendOp({ op: "counts" }).then((answer) => {
    if (mine !== page.failuresRound || !page.view.isConnected) return;
    page.failures = (answer?.failures ?? []).filter((f) => Array.isArray(f) && typeof f[0] === "string");
    showFailures(page);
  }, () => {});
}

function refreshStatus(page) {
  status().then((answer) => {
    if (!page.view.isConnected) return;
    page.report = answer;
    learnStatus(answer);
    showStatus(page);
    refreshFailures(page);
  }, () => {});
}

// What the view hears while it is shown: the model, the speed check, index
// runs and settings changed elsewhere.
function follow(page, stops) {
  stops.push(() => stopRecording(page));
  stops.push(watchModel((state) => showModel(page, state)));
  stops.push(onEvent("speed", (payload) => {
    if (payload?.event !== "finished" && payload?.event !== "error") return;
    page.measuring = false;
    refreshStatus(page);
  }));
  stops.push(onEvent("index-finished", () => refreshStatus(page)));
  stops.push(onEvent("config", (payload) => {
    if (!payload || !page.held) return;
    // Switches follow a change made elsewhere (the tray's pause); nothing
    // the user may be typing is touched.
    page.held = payload;
    for (const field of flags) {
      const on = field === "ocr" || field === "updates" ? payload[field] !== false : !!payload[field];
      page.switches.get(field)?.setAttribute("aria-checked", String(on));
    }
  }));
}

function build(context) {
  const sections = makeElement("div.settings");
  const view = makeElement("div.view.settings-view", makeElement("div.heading", makeElement("h2", translate("settings.title"))), sections);
  // The view's state, which the sections read and change.
  const page = {
    view,
    sections,
    built: {}, // the section elements by name
    held: null, // the Config as last read or saved
    queue: Promise.resolve(), // the saves, one after another
    report: null, // the last status report
    languages: null, // the OCR languages' text, once known
    measuring: false, // a speed check runs
    recorder: null, // stops the shortcut's recording, while one runs
    // The failed files as the worker lists them ([path, reason] pairs, the
    // first 50), whether the whole list is open, and the last asking.
    failures: [],
    allFailures: false,
    failuresRound: 0,
    // The elements that show the status report, filled in place.
    live: {},
    // Flag switches by field, kept in step with the Config saved elsewhere.
    switches: new Map(),
    save: (change, rebuild) => saveChange(page, change, rebuild),
  };
  const stops = [];
  whileShown(view, context.content, stops);
  follow(page, stops);

  getConfig().then((config) => {
    if (!view.isConnected) return;
    page.held = config;
    rebuildSections(page, "all");
    refreshStatus(page);
    ocrLanguages().then(
      (list) => (page.languages = list?.length ? list.join(", ") : "—"),
      () => (page.languages = "—"),
    ).then(() => {
      page.live.languages.textContent = translate("settings.ocr.body", { languages: page.languages });
    });
  }, showError);
  return view;
}

export default { build };

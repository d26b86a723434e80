// The settings view: five sections whose every change is saved at once, the
// index's counts and the door's address. Each save starts from the Config as
// stored at that moment (the tray or another window may have changed it),
// changes only what the user changed, and saves run one after another.
// Status refreshes write into the status elements in place, so nothing is
// rebuilt under the user's hands.
import {
  appVersion, ask, getConfig, indexNow, indexRetry, ocrLanguages, onEvent, openSite, pickFolders, setConfig, speedCheck, status,
} from "../lib/commands.js";
import { reloadPage } from "../lib/carry.js";
import { makeElement, makeIcon } from "../lib/dom.js";
import { fileName, formatNumber, formatSize } from "../lib/format.js";
import { shownPath } from "../lib/paths.js";
import { modelAction, modelDetail, modelLine, modelMeter } from "../lib/model-parts.js";
import { learnStatus, modelState, watchModel } from "../lib/model.js";
import { translate, translateCount } from "../lib/text.js";
import { applyTheme } from "../lib/theme.js";
import { showError, toast } from "../lib/toast.js";
import { fieldRow, segmentedControl, switchControl } from "./settings/controls.js";
import { doorAddress, doorSample, hotkeyText, shortToken, skipExtensions, skipFolders, speedLine, withRoots } from "./settings/rules.js";
import { whileShown } from "./lifetime.js";

const accents = [["gold", "#d9a63a"], ["navy", "#3f6bd8"], ["violet", "#8a6bf0"]];
const flags = ["ocr", "paused", "only_on_power", "updates", "autostart"];
// The failed files listed before "Show all".
const firstFailures = 5;

// The clipboard API where the page counts as a secure context, else the
// editing command, which every web view has.
function copyText(text) {
  if (navigator.clipboard?.writeText) return navigator.clipboard.writeText(text);
  const area = makeElement("textarea", { value: text, style: { position: "fixed", opacity: "0" } });
  document.body.append(area);
  area.select();
  const copied = document.execCommand("copy");
  area.remove();
  return copied ? Promise.resolve() : Promise.reject(new Error("copy refused"));
}

function build(context) {
  const sections = makeElement("div.settings");
  const view = makeElement("div.view.settings-view", makeElement("div.heading", makeElement("h2", translate("settings.title"))), sections);
  const stops = [];
  let held = null;
  let report = null;
  let languages = null;
  let measuring = false;
  let recorder = null;
  let queue = Promise.resolve();
  // The failed files as the worker lists them ([path, reason] pairs, the
  // first 50), and whether the whole list is open.
  let failures = [];
  let allFailures = false;
  let failuresAsked = 0;
  // The elements that show the status report, filled in place.
  const live = {};
  // Flag switches by field, kept in step with the Config saved elsewhere.
  const switches = new Map();
  const built = {};

  // change(config) edits the Config read just before the save; rebuild
  // names the section to build again afterwards ("all" for every one).
  function saveChange(change, rebuild) {
    const run = async () => {
      let base;
      try {
        base = await getConfig();
      } catch {
        base = held;
      }
      const next = structuredClone(base);
      change(next);
      try {
        held = await setConfig(next);
      } catch (e) {
        showError(e);
        try {
          held = await getConfig();
        } catch {
          // What is shown stays as it was.
        }
        applyTheme(held.theme, held.accent);
        rebuildSections("all");
        return false;
      }
      applyTheme(held.theme, held.accent);
      if (rebuild) rebuildSections(rebuild);
      return true;
    };
    queue = queue.then(run, run);
    return queue;
  }

  function flagRow(key, field, on) {
    const control = switchControl(on, (value) => saveChange((c) => (c[field] = value)), translate(key));
    switches.set(field, control);
    return control;
  }

  function foldersSection() {
    const roots = held.roots ?? [];
    const list = makeElement("div.folder-list",
      ...(roots.length
        ? roots.map((root) =>
            makeElement("div.folder",
              makeIcon("folder", 17),
              makeElement("span.path", { title: root.path }, root.path),
              makeElement("button.button.quiet", {
                type: "button",
                onclick: () => saveChange((c) => (c.roots = (c.roots ?? []).filter((r) => r.path !== root.path)), "folders"),
              }, translate("settings.folders.remove"))))
        : [makeElement("p.note", translate("settings.folders.none"))]));
    const add = makeElement("button.button", {
      type: "button",
      async onclick() {
        const picked = await pickFolders().catch(() => null);
        if (!picked?.length) return;
        saveChange((c) => (c.roots = withRoots(c.roots, picked)), "folders");
      },
    }, makeIcon("plus", 16), makeElement("span", translate("settings.folders.add")));
    const rules = held.rules ?? {};
    const folders = makeElement("textarea.skip-folders", {
      placeholder: translate("settings.skip.folders"),
      spellcheck: false,
      value: (rules.skip_folders ?? []).join("\n"),
    });
    let foldersText = folders.value;
    folders.addEventListener("blur", () => {
      if (folders.value === foldersText) return;
      foldersText = folders.value;
      const list = skipFolders(folders.value);
      saveChange((c) => (c.rules = { ...(c.rules ?? {}), skip_folders: list }));
    });
    const extensions = makeElement("input.input.skip-extensions", {
      type: "text",
      placeholder: translate("settings.skip.extensions"),
      spellcheck: false,
      value: (rules.skip_extensions ?? []).join(", "),
    });
    let extensionsText = extensions.value;
    const saveExtensions = () => {
      if (extensions.value === extensionsText) return;
      extensionsText = extensions.value;
      const list = skipExtensions(extensions.value);
      saveChange((c) => (c.rules = { ...(c.rules ?? {}), skip_extensions: list }));
    };
    extensions.addEventListener("blur", saveExtensions);
    extensions.addEventListener("keydown", (e) => e.key === "Enter" && saveExtensions());
    return [
      makeElement("h3", translate("settings.folders")),
      makeElement("p.note", translate("settings.folders.body")),
      list,
      makeElement("div", add),
      makeElement("h3.skip", translate("settings.skip")),
      folders,
      extensions,
    ];
  }

  function readingSection() {
    live.warning = makeElement("div.warning", { hidden: true }, translate("settings.ffmpeg.missing"));
    live.languages = makeElement("small", translate("settings.ocr.body", { languages: languages ?? "…" }));
    const ocr = makeElement("div.field",
      makeElement("div.label", makeElement("span", translate("settings.ocr")), live.languages),
      flagRow("settings.ocr", "ocr", held.ocr !== false));
    const feedback = makeElement("button.button", {
      type: "button",
      onclick: () => appVersion().then((v) => openSite(`?v=${v}#feedback`)).catch(() => {}),
    }, translate("settings.feedbackGo"));
    live.measure = makeElement("button.button", {
      type: "button",
      onclick() {
        measuring = true;
        showMeasure();
        speedCheck().catch((e) => {
          showError(e);
          measuring = false;
          showMeasure();
        });
      },
    });
    live.speed = makeElement("small", speedLine(null));
    const device = makeElement("div.field",
      makeElement("div.label", makeElement("span", translate("settings.device")), live.speed),
      makeElement("div.controls",
        segmentedControl([["auto", translate("settings.device.auto")], ["cpu", translate("settings.device.cpu")], ["gpu", translate("settings.device.gpu")]],
          held.device ?? "auto", (value) => saveChange((c) => (c.device = value))),
        live.measure));
    showMeasure();
    return [
      makeElement("h3", translate("settings.reading")),
      live.warning,
      ocr,
      fieldRow(translate("settings.pause"), flagRow("settings.pause", "paused", !!held.paused)),
      fieldRow(translate("settings.power"), flagRow("settings.power", "only_on_power", !!held.only_on_power)),
      fieldRow(translate("settings.updates"), flagRow("settings.updates", "updates", held.updates !== false)),
      fieldRow(translate("settings.feedback"), feedback),
      device,
    ];
  }

  function showMeasure() {
    if (!live.measure) return;
    live.measure.disabled = measuring;
    live.measure.textContent = translate(measuring ? "settings.speed.running" : "settings.speed.run");
  }

  // The model's row: its state, the download's meter, and the button while
  // it is missing. Drawn again in place for every change of the state.
  function showModel(state) {
    if (!live.model) return;
    const small = makeElement(state.phase === "failed" ? "small.model-line.failed" : "small.model-line", modelLine(state));
    live.model.replaceChildren(
      makeElement("div.label", makeElement("span", translate("model.label")), small, modelDetail(state)),
      makeElement("div.controls", modelMeter(state), modelAction(state)));
  }

  function indexSection() {
    live.counts = makeElement("p.note", "…");
    live.model = makeElement("div.field.model");
    showModel(modelState());
    live.failedText = makeElement("span");
    live.failed = makeElement("div.field", { hidden: true },
      makeElement("div.label", live.failedText),
      makeElement("button.button", { type: "button", onclick: () => indexRetry().catch(showError) }, translate("settings.index.retry")));
    live.failures = makeElement("div.failures", { hidden: true });
    showFailures();
    return [
      makeElement("h3", translate("settings.index")),
      live.counts,
      live.model,
      live.failed,
      live.failures,
      makeElement("div", makeElement("button.button", { type: "button", onclick: () => indexNow().catch(() => {}) }, translate("settings.index.now"))),
    ];
  }

  function shortcutButton() {
    const button = makeElement("button.button.hotkey", { type: "button" }, makeElement("kbd", held.hotkey ?? ""));
    button.addEventListener("click", () => {
      if (recorder) return;
      button.replaceChildren(makeElement("span", translate("settings.hotkey.record")));
      const listener = (e) => {
        e.preventDefault();
        e.stopImmediatePropagation();
        const text = e.key === "Escape" ? held.hotkey : hotkeyText(e);
        if (text == null) return;
        stopRecording();
        saveChange((c) => (c.hotkey = text), "app");
      };
      window.addEventListener("keydown", listener, true);
      recorder = () => window.removeEventListener("keydown", listener, true);
    });
    return button;
  }

  function stopRecording() {
    recorder?.();
    recorder = null;
  }

  function appSection() {
    const swatches = makeElement("div.swatches",
      ...accents.map(([name, colour]) =>
        makeElement("button.swatch", {
          type: "button",
          title: name,
          "aria-label": name,
          "aria-pressed": String(held.accent === name),
          style: { background: colour },
          onclick() {
            applyTheme(held.theme, name);
            saveChange((c) => (c.accent = name), "app");
          },
        })));
    return [
      makeElement("h3", translate("settings.app")),
      fieldRow(translate("settings.hotkey"), shortcutButton(), translate("settings.hotkey.wayland")),
      fieldRow(translate("settings.autostart"), flagRow("settings.autostart", "autostart", !!held.autostart)),
      fieldRow(translate("settings.theme"),
        segmentedControl([["system", translate("settings.theme.system")], ["light", translate("settings.theme.light")], ["dark", translate("settings.theme.dark")]],
          held.theme ?? "system", (value) => {
            applyTheme(value, held.accent);
            saveChange((c) => (c.theme = value));
          })),
      fieldRow(translate("settings.accent"), swatches),
      fieldRow(translate("settings.language"),
        segmentedControl([["auto", translate("settings.language.auto")], ["en", "English"], ["vi", "Tiếng Việt"]],
          held.language ?? "auto", (value) => saveChange((c) => (c.language = value)).finally(() => reloadPage()))),
    ];
  }

  function doorSection() {
    const door = held.door ?? {};
    const rows = [
      makeElement("h3", makeIcon("shield", 17), makeElement("span", translate("settings.door"))),
      makeElement("p.note", translate("settings.door.body")),
      fieldRow(translate("settings.door.enable"),
        switchControl(!!door.enabled, (value) => saveChange((c) => (c.door = { ...(c.door ?? {}), enabled: value }), "door"), translate("settings.door.enable"))),
    ];
    if (door.enabled) {
      const token = door.token ?? "";
      rows.push(
        fieldRow(translate("settings.door.address"), makeElement("span.mono", doorAddress(door.port))),
        fieldRow(translate("settings.door.token"), makeElement("div.controls",
          makeElement("span.mono", shortToken(token)),
          makeElement("button.button", {
            type: "button",
            onclick: () => copyText(token).then(() => toast(translate("action.copied")), () => {}),
          }, translate("settings.door.copy")))),
        makeElement("div.mono.sample", doorSample(door.port)));
    }
    return rows;
  }

  const makers = { folders: foldersSection, reading: readingSection, index: indexSection, app: appSection, door: doorSection };

  function rebuildSections(which) {
    if (which === "all" || which === "app") stopRecording();
    for (const name of Object.keys(makers)) {
      if (which !== "all" && which !== name && built[name]) continue;
      const section = makeElement(`section.glass.${name}`, { "data-light": true }, ...makers[name]());
      if (built[name]) built[name].replaceWith(section);
      else sections.append(section);
      built[name] = section;
    }
    if (!live.about) {
      live.about = makeElement("p.note.about");
      sections.append(live.about);
    }
    showStatus();
  }

  function showStatus() {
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
    showMeasure();
  }

  // Which files could not be read and why: the name, its folder and the
  // reader's own words, the first few and then all the worker listed.
  function showFailures() {
    if (!live.failures) return;
    const failed = report?.counts?.failed ?? 0;
    live.failures.hidden = !(failed > 0 && failures.length);
    if (live.failures.hidden) return live.failures.replaceChildren();
    const shown = allFailures ? failures : failures.slice(0, firstFailures);
    const rows = shown.map(([path, reason]) => {
      const whole = shownPath(path);
      const folder = whole.slice(0, Math.max(whole.lastIndexOf("/"), 1));
      return makeElement("li.failed-file",
        makeElement("span.name", { title: whole }, fileName(path)),
        makeElement("span.where", { title: whole }, folder),
        makeElement("span.why", reason || translate("settings.index.failed.noReason")));
    });
    const more = [];
    if (failures.length > firstFailures) {
      more.push(makeElement("button.button.quiet.all", {
        type: "button",
        "aria-expanded": String(allFailures),
        onclick() {
          allFailures = !allFailures;
          showFailures();
        },
      }, allFailures ? translate("settings.index.failed.fewer") : translate("settings.index.failed.all", { n: formatNumber(failures.length) })));
    }
    // The worker lists the first 50; the rest are counted only.
    if (allFailures && failed > failures.length) {
      more.push(makeElement("span.unlisted", translateCount("settings.index.failed.unlisted", failed - failures.length, { n: formatNumber(failed - failures.length) })));
    }
    live.failures.replaceChildren(makeElement("ul", ...rows), ...(more.length ? [makeElement("div.more", ...more)] : []));
  }

  function refreshFailures() {
    const mine = ++failuresAsked;
    if (!(report?.counts?.failed > 0)) {
      failures = [];
      showFailures();
      return;
    }
    ask({ op: "counts" }).then((answer) => {
      if (mine !== failuresAsked || !view.isConnected) return;
      failures = (answer?.failures ?? []).filter((f) => Array.isArray(f) && typeof f[0] === "string");
      showFailures();
    }, () => {});
  }

  function refreshStatus() {
    status().then((answer) => {
      if (!view.isConnected) return;
      report = answer;
      learnStatus(answer);
      showStatus();
      refreshFailures();
    }, () => {});
  }

  whileShown(view, context.content, stops);
  stops.push(stopRecording);
  stops.push(watchModel(showModel));
  stops.push(onEvent("speed", (payload) => {
    if (payload?.event !== "finished" && payload?.event !== "error") return;
    measuring = false;
    refreshStatus();
  }));
  stops.push(onEvent("index-finished", refreshStatus));
  stops.push(onEvent("config", (payload) => {
    if (!payload || !held) return;
    // Switches follow a change made elsewhere (the tray's pause); nothing
    // the user may be typing is touched.
    held = payload;
    for (const field of flags) {
      const on = field === "ocr" || field === "updates" ? payload[field] !== false : !!payload[field];
      switches.get(field)?.setAttribute("aria-checked", String(on));
    }
  }));

  getConfig().then((config) => {
    if (!view.isConnected) return;
    held = config;
    rebuildSections("all");
    refreshStatus();
    ocrLanguages().then(
      (list) => (languages = list?.length ? list.join(", ") : "—"),
      () => (languages = "—"),
    ).then(() => {
      live.languages.textContent = translate("settings.ocr.body", { languages });
    });
  }, showError);
  return view;
}

export default { build };

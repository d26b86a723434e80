// The first-run setup: welcome, the model download with its meter (the speed
// check runs unseen meanwhile), the folders with a running estimate of the
// first pass, and done. Finishing saves the folders with setup_done, which
// starts the first index run, and opens the search.
import { keepAcrossReload, takeKept } from "../lib/carry.js";
import { estimate, getConfig, modelDownload, onEvent, pickFolders, setConfig, speedCheck, status, suggestedFolders } from "../lib/commands.js";
import { makeElement, makeIcon } from "../lib/dom.js";
import { debounce, pointerLight } from "../lib/effects.js";
import { fileName, formatDuration, formatNumber, formatSize } from "../lib/format.js";
import { languageToggle } from "../lib/language.js";
import { learnStatus } from "../lib/model.js";
import { translate, translateCount } from "../lib/text.js";
import { showError } from "../lib/toast.js";
import { whileShown } from "./lifetime.js";

const firstPicks = ["Pictures", "Documents", "Downloads", "Desktop"];

const errorText = (e) => (typeof e === "string" ? e : e?.message || translate("error.generic"));

// The folders first ticked: the configured roots, or else the usual user
// folders that are not cloud copies.
export function firstChosen(roots, suggestions) {
  const paths = (roots ?? []).map((r) => r.path);
  if (paths.length) return paths;
  return suggestions.filter((s) => !s.cloud && firstPicks.includes(s.name)).map((s) => s.path);
}

function build(context) {
  const container = makeElement("div.setup");
  const view = makeElement("div.view.setup-view", container);
  const stops = [];
  whileShown(view, context.content, stops);

  let config = null;
  let suggestions = [];
  let chosen = [];
  let extra = [];
  let step = -1;
  // failed: the download stopped or would not start; detail: the worker's
  // or the application's text for it, when there is one; asked: this page
  // asked for the download and has not heard it end.
  const model = { ready: false, progress: null, checking: false, failed: false, detail: null, asked: false };
  let speedStarted = false;
  let estimateLine = null;
  let request = 0;

  const choose = (path) => {
    chosen = chosen.filter((p) => p !== path);
    chosen.push(path);
  };

  // The flow's settings: the chosen folders as roots, each old root keeping
  // its left-out subfolders.
  function settingsFrom(base) {
    const known = [...(base.roots ?? []), ...(config.roots ?? [])];
    return { ...base, roots: chosen.map((path) => known.find((r) => r.path === path) ?? { path, exclude: [] }) };
  }

  function startSpeed() {
    if (speedStarted) return;
    speedStarted = true;
    speedCheck().catch(() => {});
  }

  function startDownload() {
    model.failed = false;
    model.detail = null;
    model.asked = true;
    modelDownload().catch((e) => {
      model.asked = false;
      model.failed = true;
      model.detail = errorText(e);
      if (step === 1 || step === 3) show(step, true);
    });
  }

  function card(n, ...children) {
    const buttons = children.pop();
    const dots = makeElement("div.dots", ...[0, 1, 2, 3].map((i) => makeElement(i === n ? "i.on" : "i")));
    return makeElement("div.step.glass", { "data-light": true, "data-step": n }, ...children, makeElement("div.buttons", dots, makeElement("span.gap"), ...buttons));
  }

  // The download's line: a failure in the page's words, with the worker's
  // text as a detail under it.
  function downloadLine() {
    if (model.failed && !model.ready) {
      return makeElement("div.model-state",
        makeElement("div.estimate.error", translate("model.failed")),
        model.detail ? makeElement("div.detail", { title: model.detail }, model.detail) : null);
    }
    let line;
    if (model.ready) line = translate("setup.model.ready");
    else if (model.checking) line = translate("setup.model.checking");
    else if (model.progress) line = translate("setup.model.downloading", { done: formatSize(model.progress.done), total: formatSize(model.progress.total) });
    else line = translate("setup.model.downloading", { done: "0 MB", total: "865 MB" });
    return makeElement("div.model-state", makeElement("div.estimate", line));
  }

  function modelMeter() {
    const endless = !model.ready && !model.progress && !model.failed;
    const fraction = model.ready ? 1 : model.progress ? model.progress.done / Math.max(model.progress.total, 1) : 0;
    return makeElement(endless ? "div.meter.endless" : "div.meter", makeElement("i", { style: { width: endless ? "" : `${Math.min(fraction, 1) * 100}%` } }));
  }

  const retry = () => makeElement("button.button.retry", {
    type: "button",
    onclick() {
      startDownload();
      show(step, true);
    },
  }, translate("setup.model.retry"));

  const badge = (icon, size) => makeElement("div.orb.glass", makeIcon(icon, size));
  const large = (key, onclick, icon) => makeElement("button.button.primary.large", { type: "button", onclick }, icon ? makeIcon(icon, 16) : null, makeElement("span", translate(key)));

  function welcome() {
    return card(0, badge("quenzo", 34), makeElement("h1", translate("setup.welcome")), makeElement("p", translate("setup.welcome.body")),
      [large("setup.start", () => show(1))]);
  }

  function modelStep() {
    if (!model.ready && !model.progress && !model.failed) startDownload();
    if (model.ready) startSpeed();
    const buttons = [];
    if (model.failed && !model.ready) buttons.push(retry());
    buttons.push(large("setup.next", () => show(2)));
    return card(1, badge(model.ready ? "check" : "bolt", 32), makeElement("h1", translate("setup.model")), makeElement("p", translate("setup.model.body")),
      modelMeter(), downloadLine(), buttons);
  }

  function foldersStep() {
    const finish = large("setup.finish", async () => {
      finish.disabled = true;
      try {
        // Read again, so a change made meanwhile (the tray's pause) stays.
        let base = config;
        try {
          base = await getConfig();
        } catch {
          // The Config read at opening stands in.
        }
        config = await setConfig({ ...settingsFrom(base), setup_done: true });
        show(3);
      } catch (e) {
        showError(e);
        finish.disabled = false;
      }
    });
    finish.disabled = chosen.length === 0;
    const choice = (path, label) => {
      const button = makeElement("button.choice", {
        type: "button",
        role: "checkbox",
        "aria-checked": String(chosen.includes(path)),
        onclick() {
          if (chosen.includes(path)) chosen = chosen.filter((p) => p !== path);
          else choose(path);
          button.setAttribute("aria-checked", String(chosen.includes(path)));
          finish.disabled = chosen.length === 0;
          estimateSoon();
        },
      }, makeElement("span.check", makeIcon("check", 14)), makeElement("span.text", makeElement("span.name", label), makeElement("small", path)));
      return button;
    };
    const choices = makeElement("div.choices",
      ...suggestions.map((s) => choice(s.path, s.cloud ? `${s.name} · ${translate("setup.folders.cloud")}` : s.name)),
      ...extra.map((path) => choice(path, fileName(path) || path)));
    const other = makeElement("button.button.quiet.other", {
      type: "button",
      async onclick() {
        let picked;
        try {
          picked = await pickFolders();
        } catch {
          return;
        }
        for (const path of picked ?? []) {
          if (!extra.includes(path) && !suggestions.some((s) => s.path === path)) extra.push(path);
          if (!chosen.includes(path)) choose(path);
        }
        if (step !== 2 || !picked?.length) return;
        // Drawn anew the list starts at its top: the folder just added is
        // brought into sight.
        show(2, true);
        const last = picked.at(-1);
        [...container.querySelectorAll(".choice")].find((c) => c.querySelector("small")?.textContent === last)?.scrollIntoView({ block: "nearest" });
      },
    }, makeIcon("plus", 16), makeElement("span", translate("setup.folders.other")));
    estimateLine = makeElement("div.estimate");
    return card(2, makeElement("h1", translate("setup.folders")), makeElement("p", translate("setup.folders.body")), choices, makeElement("div", other), estimateLine,
      [makeElement("button.button.quiet.back", { type: "button", onclick: () => show(1) }, translate("setup.back")), finish]);
  }

  // No index run starts before the model is here, so while it is missing
  // this step says reading waits for it, and follows the download.
  function doneStep() {
    // A page come back here (the language switch reloads it) has heard
    // nothing of a download: it asks, as the model step does, so what it
    // shows is the download's own news, its failure included, never a
    // download that nobody runs. One still running goes on untouched.
    if (!model.ready && !model.failed && !model.asked && !model.progress && !model.checking) startDownload();
    const hotkey = config.hotkey ?? "Ctrl+Shift+Space";
    const open = large("setup.done.open", () => context.finishSetup());
    if (model.ready) {
      return card(3, badge("check", 34), makeElement("h1", translate("setup.done")), makeElement("p", translate("setup.done.body", { hotkey })), [open]);
    }
    return card(3, badge("bolt", 34), makeElement("h1", translate("setup.done.waiting")), makeElement("p", translate("setup.done.waitingBody", { hotkey })),
      modelMeter(), downloadLine(), model.failed ? [retry(), open] : [open]);
  }

  // again: the same step drawn anew for news of the download, without the
  // card's entrance.
  function show(n, again = false) {
    step = n;
    if (n !== 2) estimateLine = null;
    const steps = [welcome, modelStep, foldersStep, doneStep];
    const shown = steps[n]();
    if (again) shown.classList.add("still");
    container.replaceChildren(shown);
    if (n === 2) estimateSoon();
  }

  const estimateSoon = debounce(() => {
    if (step !== 2) return;
    const mine = ++request;
    const line = estimateLine;
    if (!chosen.length) {
      line.textContent = "";
      return;
    }
    line.textContent = translate("setup.estimate.counting");
    estimate(settingsFrom(config)).then((answer) => {
      if (mine !== request || step !== 2 || !estimateLine) return;
      let text = translateCount("setup.estimate", answer?.files ?? 0, { files: formatNumber(answer?.files ?? 0), time: formatDuration(answer?.seconds ?? 0) });
      if (answer?.cloud_only > 0) text += " · " + translateCount("setup.estimate.cloud", answer.cloud_only, { n: formatNumber(answer.cloud_only) });
      estimateLine.textContent = text;
    }, (e) => {
      if (mine === request) showError(e);
    });
  }, 250);

  function onModel(payload) {
    switch (payload?.event) {
      case "progress":
        if (payload.done == null || payload.total == null) return;
        model.progress = { done: payload.done, total: payload.total };
        model.checking = false;
        model.failed = false;
        break;
      case "checking":
        model.checking = true;
        model.failed = false;
        break;
      case "finished":
        model.ready = true;
        model.asked = false;
        startSpeed();
        break;
      case "error":
        model.asked = false;
        model.failed = true;
        model.detail = payload.error || null;
        break;
      default:
        return;
    }
    if (step === 1 || step === 3) show(step, true);
  }

  (async () => {
    try {
      config = await getConfig();
      suggestions = (await suggestedFolders()) ?? [];
    } catch (e) {
      showError(e);
      return;
    }
    try {
      const report = await status();
      model.ready = report?.model_ready === true;
      learnStatus(report);
    } catch {
      model.ready = false;
    }
    if (!view.isConnected) return;
    chosen = [];
    for (const path of firstChosen(config.roots, suggestions)) choose(path);
    extra = (config.roots ?? []).map((r) => r.path).filter((path) => !suggestions.some((s) => s.path === path));
    // A reload (the language toggle) comes back to the step it left, with
    // the folders as they were ticked.
    const kept = takeKept("setup");
    const keptStep = Number.isInteger(kept?.step) && kept.step >= 0 && kept.step <= 3 ? kept.step : 0;
    if (keptStep > 0) {
      const texts = (v) => (Array.isArray(v) ? v.filter((p) => typeof p === "string") : null);
      extra = texts(kept.extra) ?? extra;
      chosen = texts(kept.chosen) ?? chosen;
    }
    const toggle = languageToggle();
    toggle.classList.add("floating");
    view.append(toggle);
    pointerLight(container);
    stops.push(onEvent("model", onModel));
    stops.push(onEvent("speed", (payload) => payload?.event === "finished" && estimateSoon()));
    stops.push(keepAcrossReload(() => ({ setup: { step, chosen, extra } })));
    context.setupStep = () => (view.isConnected ? step : null);
    show(keptStep);
  })();
  return view;
}

export default { build };

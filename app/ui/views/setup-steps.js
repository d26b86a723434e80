// The setup flow's four cards: welcome, the model download with its meter,
// the folders to read, and done. Each is drawn from the flow's state
// (setup.js) and calls back into the flow to move on; a card drawn again for
// news of the download is a new card.
import { getConfig, pickFolders, setConfig } from "../lib/commands.js";
import { makeElement, makeIcon } from "../lib/dom.js";
import { fileName, formatSize } from "../lib/format.js";
import { translate } from "../lib/text.js";
import { showError } from "../lib/toast.js";

function card(n, ...children) {
  const buttons = children.pop();
  const dots = makeElement("div.dots", ...[0, 1, 2, 3].map((i) => makeElement(i === n ? "i.on" : "i")));
  return makeElement("div.step.glass", { "data-light": true, "data-step": n }, ...children, makeElement("div.buttons", dots, makeElement("span.gap"), ...buttons));
}

// The download's line: a failure in the page's words, with the worker's
// text as a detail under it.
function downloadLine({ model }) {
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

function modelMeter({ model }) {
  const endless = !model.ready && !model.progress && !model.failed;
  const fraction = model.ready ? 1 : model.progress ? model.progress.done / Math.max(model.progress.total, 1) : 0;
  return makeElement(endless ? "div.meter.endless" : "div.meter", makeElement("i", { style: { width: endless ? "" : `${Math.min(fraction, 1) * 100}%` } }));
}

const retry = (flow) => makeElement("button.button.retry", {
  type: "button",
  onclick() {
    flow.startDownload();
    flow.show(flow.step, true);
  },
}, translate("setup.model.retry"));

const badge = (icon, size) => makeElement("div.orb.glass", makeIcon(icon, size));
const large = (key, onclick, icon) => makeElement("button.button.primary.large", { type: "button", onclick }, icon ? makeIcon(icon, 16) : null, makeElement("span", translate(key)));

function welcome(flow) {
  return card(0, badge("quenzo", 34), makeElement("h1", translate("setup.welcome")), makeElement("p", translate("setup.welcome.body")),
    [large("setup.start", () => flow.show(1))]);
}

function modelStep(flow) {
  const { model } = flow;
  if (!model.ready && !model.progress && !model.failed) flow.startDownload();
  if (model.ready) flow.startSpeed();
  const buttons = [];
  if (model.failed && !model.ready) buttons.push(retry(flow));
  buttons.push(large("setup.next", () => flow.show(2)));
  return card(1, badge(model.ready ? "check" : "bolt", 32), makeElement("h1", translate("setup.model")), makeElement("p", translate("setup.model.body")),
    modelMeter(flow), downloadLine(flow), buttons);
}

function foldersStep(flow) {
  const finish = large("setup.finish", async () => {
    finish.disabled = true;
    try {
      // Read again, so a change made meanwhile (the tray's pause) stays.
      let base = flow.config;
      try {
        base = await getConfig();
      } catch {
        // The Config read at opening stands in.
      }
      flow.config = await setConfig({ ...flow.settingsFrom(base), setup_done: true });
      flow.show(3);
    } catch (e) {
      showError(e);
      finish.disabled = false;
    }
  });
  finish.disabled = flow.chosen.length === 0;
  const choice = (path, label) => {
    const button = makeElement("button.choice", {
      type: "button",
      role: "checkbox",
      "aria-checked": String(flow.chosen.includes(path)),
      onclick() {
        if (flow.chosen.includes(path)) flow.chosen = flow.chosen.filter((p) => p !== path);
        else flow.choose(path);
        button.setAttribute("aria-checked", String(flow.chosen.includes(path)));
        finish.disabled = flow.chosen.length === 0;
        flow.estimateSoon();
      },
    }, makeElement("span.check", makeIcon("check", 14)), makeElement("span.text", makeElement("span.name", label), makeElement("small", path)));
    return button;
  };
  const choices = makeElement("div.choices",
    ...flow.suggestions.map((s) => choice(s.path, s.cloud ? `${s.name} · ${translate("setup.folders.cloud")}` : s.name)),
    ...flow.extra.map((path) => choice(path, fileName(path) || path)));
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
        if (!flow.extra.includes(path) && !flow.suggestions.some((s) => s.path === path)) flow.extra.push(path);
        if (!flow.chosen.includes(path)) flow.choose(path);
      }
      if (flow.step !== 2 || !picked?.length) return;
      // Drawn anew the list starts at its top: the folder just added is
      // brought into sight.
      flow.show(2, true);
      const last = picked.at(-1);
      [...flow.container.querySelectorAll(".choice")].find((c) => c.querySelector("small")?.textContent === last)?.scrollIntoView({ block: "nearest" });
    },
  }, makeIcon("plus", 16), makeElement("span", translate("setup.folders.other")));
  flow.estimateLine = makeElement("div.estimate");
  return card(2, makeElement("h1", translate("setup.folders")), makeElement("p", translate("setup.folders.body")), choices, makeElement("div", other), flow.estimateLine,
    [makeElement("button.button.quiet.back", { type: "button", onclick: () => flow.show(1) }, translate("setup.back")), finish]);
}

// No index run starts before the model is here, so while it is missing
// this step says reading waits for it, and follows the download.
function doneStep(flow) {
  const { model } = flow;
  // A page come back here (the language switch reloads it) has heard
  // nothing of a download: it asks, as the model step does, so what it
  // shows is the download's own news, its failure included, never a
  // download that nobody runs. One still running goes on untouched.
  if (!model.ready && !model.failed && !model.downloadStarted && !model.progress && !model.checking) flow.startDownload();
  const hotkey = flow.config.hotkey ?? "Ctrl+Shift+Space";
  const open = large("setup.done.open", () => flow.finish());
  if (model.ready) {
    return card(3, badge("check", 34), makeElement("h1", translate("setup.done")), makeElement("p", translate("setup.done.body", { hotkey })), [open]);
  }
  return card(3, badge("bolt", 34), makeElement("h1", translate("setup.done.waiting")), makeElement("p", translate("setup.done.waitingBody", { hotkey })),
    modelMeter(flow), downloadLine(flow), model.failed ? [retry(flow), open] : [open]);
}

const steps = [welcome, modelStep, foldersStep, doneStep];

// The card of step n (0 to 3) for the flow as it stands.
export const stepCard = (flow, n) => steps[n](flow);

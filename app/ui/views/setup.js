// The first-run setup: welcome, the model download with its meter (the speed
// check runs unseen meanwhile), the folders with a running estimate of the
// first pass, and done. Finishing saves the folders with setup_done, which
// starts the first index run, and opens the search. Here are the flow's
// state and its news; setup-steps.js draws the cards.
import { keepAcrossReload, takeKept } from "../lib/carry.js";
import { estimate, getConfig, modelDownload, onEvent, speedCheck, status, suggestedFolders } from "../lib/commands.js";
import { debounce } from "../lib/debounce.js";
import { makeElement } from "../lib/dom.js";
import { formatDuration, formatNumber } from "../lib/format.js";
import { languageToggle } from "../lib/language.js";
import { learnStatus } from "../lib/model.js";
import { pointerLight } from "../lib/pointer-light.js";
import { translate, translateCount } from "../lib/text.js";
import { showError } from "../lib/toast.js";
import { whileShown } from "./lifetime.js";
import { stepCard } from "./setup-steps.js";

const firstPicks = ["Pictures", "Documents", "Downloads", "Desktop"];

const errorText = (e) => (typeof e === "string" ? e : e?.message || translate("error.generic"));

// The folders first ticked: the configured roots, or else the usual user
// folders that are not cloud copies.
export function firstChosen(roots, suggestions) {
  const paths = (roots ?? []).map((r) => r.path);
  if (paths.length) return paths;
  return suggestions.filter((s) => !s.cloud && firstPicks.includes(s.name)).map((s) => s.path);
}

// News of the model's download; the steps that show it are drawn again.
function hearModel(flow, payload) {
  const { model } = flow;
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
      model.downloadStarted = false;
      flow.startSpeed();
      break;
    case "error":
      model.downloadStarted = false;
      model.failed = true;
      model.detail = payload.error || null;
      break;
    default:
      return;
  }
  if (flow.step === 1 || flow.step === 3) flow.show(flow.step, true);
}

// Reads the settings, the suggested folders and whether the model is
// here, then shows the first step, or the step a reload left.
async function startFlow(flow, view, stops) {
  const { model } = flow;
  try {
    flow.config = await getConfig();
    flow.suggestions = (await suggestedFolders()) ?? [];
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
  const { config, suggestions } = flow;
  flow.chosen = [];
  for (const path of firstChosen(config.roots, suggestions)) flow.choose(path);
  flow.extra = (config.roots ?? []).map((r) => r.path).filter((path) => !suggestions.some((s) => s.path === path));
  // A reload (the language toggle) comes back to the step it left, with
  // the folders as they were ticked.
  const kept = takeKept("setup");
  const keptStep = Number.isInteger(kept?.step) && kept.step >= 0 && kept.step <= 3 ? kept.step : 0;
  if (keptStep > 0) {
    const texts = (v) => (Array.isArray(v) ? v.filter((p) => typeof p === "string") : null);
    flow.extra = texts(kept.extra) ?? flow.extra;
    flow.chosen = texts(kept.chosen) ?? flow.chosen;
  }
  const toggle = languageToggle();
  toggle.classList.add("floating");
  view.append(toggle);
  pointerLight(flow.container);
  stops.push(onEvent("model", (payload) => hearModel(flow, payload)));
  stops.push(onEvent("speed", (payload) => payload?.event === "finished" && flow.estimateSoon()));
  stops.push(keepAcrossReload(() => ({ setup: { step: flow.step, chosen: flow.chosen, extra: flow.extra } })));
  flow.show(keptStep);
}

function build(context) {
  const container = makeElement("div.setup");
  const view = makeElement("div.view.setup-view", container);
  const stops = [];
  whileShown(view, context.content, stops);

  // The flow's state, which the cards (setup-steps.js) read and change.
  const flow = {
    container,
    config: null,
    suggestions: [],
    chosen: [],
    extra: [],
    step: -1,
    // failed: the download stopped or would not start; detail: the worker's
    // or the application's text for it, when there is one; downloadStarted:
    // this page asked for the download and has not heard it end.
    model: { ready: false, progress: null, checking: false, failed: false, detail: null, downloadStarted: false },
    // The folders step's estimate line while that step is shown.
    estimateLine: null,
    choose(path) {
      flow.chosen = flow.chosen.filter((p) => p !== path);
      flow.chosen.push(path);
    },
    settingsFrom,
    startSpeed,
    startDownload,
    show,
    estimateSoon: () => estimateSoon(),
    finish: () => context.finishSetup(),
  };
  const { model } = flow;
  let speedStarted = false;
  let request = 0;

  // The flow's settings: the chosen folders as roots, each old root keeping
  // its left-out subfolders.
  function settingsFrom(base) {
    const known = [...(base.roots ?? []), ...(flow.config.roots ?? [])];
    return { ...base, roots: flow.chosen.map((path) => known.find((r) => r.path === path) ?? { path, exclude: [] }) };
  }

  function startSpeed() {
    if (speedStarted) return;
    speedStarted = true;
    speedCheck().catch(() => {});
  }

  function startDownload() {
    model.failed = false;
    model.detail = null;
    model.downloadStarted = true;
    modelDownload().catch((e) => {
      model.downloadStarted = false;
      model.failed = true;
      model.detail = errorText(e);
      if (flow.step === 1 || flow.step === 3) show(flow.step, true);
    });
  }

  // again: the same step drawn anew for news of the download, without the
  // card's entrance.
  function show(n, again = false) {
    flow.step = n;
    if (view.isConnected) context.setSetupStep(n);
    if (n !== 2) flow.estimateLine = null;
    const shown = stepCard(flow, n);
    if (again) shown.classList.add("still");
    container.replaceChildren(shown);
    if (n === 2) estimateSoon();
  }

  const estimateSoon = debounce(() => {
    if (flow.step !== 2) return;
    const mine = ++request;
    const line = flow.estimateLine;
    if (!flow.chosen.length) {
      line.textContent = "";
      return;
    }
    line.textContent = translate("setup.estimate.counting");
    estimate(settingsFrom(flow.config)).then((answer) => {
      if (mine !== request || flow.step !== 2 || !flow.estimateLine) return;
      let text = translateCount("setup.estimate", answer?.files ?? 0, { files: formatNumber(answer?.files ?? 0), time: formatDuration(answer?.seconds ?? 0) });
      if (answer?.cloud_only > 0) text += " · " + translateCount("setup.estimate.cloud", answer.cloud_only, { n: formatNumber(answer.cloud_only) });
      flow.estimateLine.textContent = text;
    }, (e) => {
      if (mine === request) showError(e);
    });
  }, 250);

  startFlow(flow, view, stops);
  return view;
}

export default { build };

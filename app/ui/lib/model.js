// What this page knows of the embedding model, for the places that show it
// (the index card, Settings, the search's notice). It learns from the status
// report, the index state, the worker's search errors and the "model" events
// of a download, whichever page started it. The setup flow keeps its own
// state, as its steps need, and only passes on what status said.
import { modelDownload, onEvent } from "./commands.js";
import { translate } from "./text.js";

// How the worker's search says a model file is missing.
const missingTexts = ["the model isn't downloaded yet", "the image and audio encoders aren't downloaded yet"];

const textOf = (e) => (typeof e === "string" ? e : e?.message || "");

export function isModelMissingError(error) {
  const text = textOf(error);
  return missingTexts.some((start) => text.startsWith(start));
}

// phase: "unknown" until something tells; then "missing", "starting" (asked
// for, nothing heard yet), "downloading", "checking", "failed" or "ready".
// progress: {done, total} in bytes once the worker sent some; detail: the
// worker's own text of a failure.
const model = { phase: "unknown", progress: null, detail: null };
const watchers = new Set();
let listening = false;

export const modelState = () => ({ ...model, progress: model.progress && { ...model.progress } });

// Whether the model is known to be absent (also while it downloads).
export const modelMissing = (state = model) => state.phase !== "unknown" && state.phase !== "ready";

const busy = () => model.phase === "starting" || model.phase === "downloading" || model.phase === "checking";

function change(phase, fields = {}) {
  Object.assign(model, { phase }, fields);
  const state = modelState();
  for (const watcher of [...watchers]) watcher(state);
}

function onModel(payload) {
  switch (payload?.event) {
    case "progress":
      if (payload.done == null || payload.total == null) return;
      change("downloading", { progress: { done: payload.done, total: payload.total }, detail: null });
      return;
    case "checking":
      change("checking", { detail: null });
      return;
    case "finished":
      change("ready", { progress: null, detail: null });
      return;
    case "error":
      change("failed", { detail: payload.error || null });
      return;
    default:
      // Notes (FFmpeg's, after the model files) change nothing shown here.
  }
}

// One listener for the page's life, so a download started anywhere is seen.
function listen() {
  if (listening) return;
  listening = true;
  onEvent("model", onModel);
}

// Calls fn(state) now and after every change; returns a function that stops it.
export function watchModel(fn) {
  listen();
  watchers.add(fn);
  fn(modelState());
  return () => watchers.delete(fn);
}

// A status report: model_ready tells outright. A report asked before a
// download finished may arrive after it, so "not ready" only fills in the
// unknown.
export function learnStatus(report) {
  listen();
  if (report?.model_ready === true) {
    if (model.phase !== "ready") change("ready", { progress: null, detail: null });
  } else if (report?.model_ready === false && model.phase === "unknown") {
    change("missing");
  }
  learnIndexState(report?.index_state);
}

// Index runs wait for the model: waiting_for "model" says it is absent.
export function learnIndexState(state) {
  listen();
  if (state?.waiting_for === "model" && model.phase === "unknown") change("missing");
}

// A search error: true when it says a model file is missing. Then the
// worker has just looked, so it outweighs an older "ready"; a download in
// hand or a failure with its text stays as it is.
export function learnSearchError(error) {
  if (!isModelMissingError(error)) return false;
  listen();
  if (model.phase === "unknown" || model.phase === "ready") change("missing", { progress: null, detail: null });
  return true;
}

// Starts the download, unless one is under way; a refusal to start is a
// failure with the application's text.
export function downloadModel() {
  listen();
  if (busy()) return;
  change("starting", { progress: null, detail: null });
  modelDownload().catch((e) => change("failed", { detail: textOf(e) || translate("error.generic") }));
}

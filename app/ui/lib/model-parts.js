// The model's state as the page shows it: its line, its meter, the worker's
// own text of a failure and the download button. The search's notice, the
// index card and Settings build from these.
import { makeElement, makeIcon } from "./dom.js";
import { formatSize } from "./format.js";
import { downloadModel } from "./model.js";
import { translate } from "./text.js";

export function modelLine(state) {
  switch (state.phase) {
    case "missing":
      return translate("model.missing");
    case "starting":
      return translate("model.starting");
    case "downloading":
      return translate("model.downloading", { done: formatSize(state.progress.done), total: formatSize(state.progress.total) });
    case "checking":
      return translate("model.checking");
    case "failed":
      return translate("model.failed");
    case "ready":
      return translate("model.ready");
    default:
      return "…";
  }
}

// The bar's width in per cent while bytes arrive, "endless" while waiting
// on the worker, else null (nothing to measure).
export function modelFill(state) {
  if (state.phase === "starting" || state.phase === "checking") return "endless";
  if (state.phase !== "downloading") return null;
  const { done, total } = state.progress;
  return `${Math.min(done / Math.max(total, 1), 1) * 100}%`;
}

export function modelMeter(state) {
  const fill = modelFill(state);
  if (fill == null) return null;
  return makeElement(fill === "endless" ? "div.meter.endless" : "div.meter", makeElement("i", { style: { width: fill === "endless" ? "" : fill } }));
}

// The worker's text under the page's own words; it may be long or technical,
// so it is small, selectable and whole in its title.
export function modelDetail(state) {
  return state.phase === "failed" && state.detail ? makeElement("div.model-detail", { title: state.detail }, state.detail) : null;
}

// "Download the model" while it is missing, "Try again" after a failure.
export function modelAction(state, spec = "button.button.model-action") {
  if (state.phase !== "missing" && state.phase !== "failed") return null;
  return makeElement(spec, { type: "button", onclick: () => downloadModel() },
    makeIcon("drop", 15), makeElement("span", translate(state.phase === "failed" ? "model.retry" : "model.download")));
}

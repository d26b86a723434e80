// The notice a search shows in place of results while the model is missing:
// what is needed and a button that downloads it, then the download's
// progress, a failure with the worker's text, and the model ready. One per
// controller; its pieces are changed in place, so the meter glides and the
// badge keeps its motion as events arrive.
import { makeElement, makeIcon } from "../lib/dom.js";
import { modelAction, modelFill, modelLine } from "../lib/model-parts.js";
import { watchModel } from "../lib/model.js";
import { translate } from "../lib/text.js";

export function modelNotice() {
  const badge = makeElement("div.orb.glass");
  const title = makeElement("h2");
  const body = makeElement("p");
  const bar = makeElement("i");
  const meter = makeElement("div.meter", bar);
  const line = makeElement("div.model-line");
  const detail = makeElement("div.model-detail");
  const progress = makeElement("div.model-progress", meter, line, detail);
  const actions = makeElement("div.model-actions");
  const element = makeElement("div.empty.model-notice", { role: "status" }, badge, title, body, progress, actions);
  let ready = null;

  const draw = (state) => {
    if (ready !== (state.phase === "ready")) {
      ready = state.phase === "ready";
      badge.replaceChildren(makeIcon(ready ? "check" : "bolt", 28));
      title.textContent = translate(ready ? "model.notice.readyTitle" : "model.notice.title");
      body.textContent = translate(ready ? "model.notice.ready" : "model.notice.body");
    }
    const fill = modelFill(state);
    meter.hidden = fill == null;
    meter.classList.toggle("endless", fill === "endless");
    bar.style.width = fill == null || fill === "endless" ? "" : fill;
    // The body already says it is missing; the line tells what happens since.
    line.hidden = ready || state.phase === "missing";
    line.textContent = line.hidden ? "" : modelLine(state);
    line.classList.toggle("failed", state.phase === "failed");
    detail.hidden = !(state.phase === "failed" && state.detail);
    detail.textContent = detail.hidden ? "" : state.detail;
    detail.title = detail.textContent;
    progress.hidden = meter.hidden && line.hidden && detail.hidden;
    actions.replaceChildren(modelAction(state, "button.button.primary.model-action") ?? "");
    actions.hidden = !actions.firstElementChild;
  };
  const stop = watchModel(draw);
  return { element, stop };
}

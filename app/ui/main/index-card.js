// The sidebar's card of the index status, with a meter and a pause button.
// While the model is missing no index run can start, so the card tells the
// model's state instead, with the download's progress and its button.
import { getConfig, setConfig } from "../lib/commands.js";
import { makeElement, makeIcon } from "../lib/dom.js";
import { formatNumber, formatSize } from "../lib/format.js";
import { modelAction, modelFill } from "../lib/model-parts.js";
import { modelMissing, watchModel } from "../lib/model.js";
import { translate } from "../lib/text.js";
import { showError } from "../lib/toast.js";
import { passShare, statusLine } from "../search/status-line.js";

const modelTitles = {
  missing: "status.model",
  starting: "model.starting",
  downloading: "model.card.downloading",
  checking: "model.checking",
  failed: "model.card.failed",
};

export function indexCard() {
  const text = makeElement("span.text");
  const pause = makeElement("button.icon-button.pause", {
    type: "button",
    async onclick() {
      try {
        const config = await getConfig();
        await setConfig({ ...config, paused: !config.paused });
      } catch (e) {
        showError(e);
      }
    },
  });
  const bar = makeElement("i");
  const meter = makeElement("div.meter", bar);
  const current = makeElement("div.current");
  const progress = makeElement("div.model-note", { hidden: true });
  const waiting = makeElement("div.model-note", { hidden: true }, translate("model.waiting"));
  const detail = makeElement("div.model-detail", { hidden: true });
  const action = makeElement("div.model-slot", { hidden: true });
  const element = makeElement("div.index-card.glass", makeElement("div.line", text, pause), meter, current, progress, waiting, detail, action);
  let files = null;
  let folders = true;
  let state = {};
  let model = { phase: "unknown" };

  const drawModel = () => {
    text.textContent = translate(modelTitles[model.phase]);
    const fill = modelFill(model);
    meter.classList.toggle("endless", fill === "endless");
    meter.classList.remove("idle");
    // Nothing to measure: no empty track between the title and its notes.
    meter.hidden = fill == null;
    bar.style.width = fill == null ? "0" : fill === "endless" ? "" : fill;
    current.hidden = true;
    progress.hidden = model.phase !== "downloading";
    if (!progress.hidden) progress.textContent = translate("model.card.progress", { done: formatSize(model.progress.done), total: formatSize(model.progress.total) });
    waiting.hidden = model.phase === "failed";
    detail.hidden = !(model.phase === "failed" && model.detail);
    detail.textContent = detail.hidden ? "" : model.detail;
    detail.title = detail.textContent;
    const button = modelAction(model, "button.button.model-action");
    action.replaceChildren(button ?? "");
    action.hidden = !button;
  };

  const draw = () => {
    const s = state ?? {};
    const paused = !!s.paused;
    pause.title = translate(paused ? "status.paused" : "settings.pause");
    pause.replaceChildren(makeIcon(paused ? "play" : "pause", 14));
    // Pausing means nothing while no run can start (no model, no folders);
    // a pause already set keeps its button, so it can be lifted.
    pause.hidden = !paused && (modelMissing(model) || !folders);
    if (modelMissing(model)) {
      drawModel();
      return;
    }
    progress.hidden = waiting.hidden = detail.hidden = action.hidden = true;
    meter.hidden = false;
    // The download just ended; the run it starts has not said so yet.
    text.textContent = s.waiting_for === "model" && model.phase === "ready" ? translate("model.card.ready") : statusLine(s, files).text;
    const measured = s.running && (s.phase === "reading" || s.phase === "deepening") && s.total > 0;
    meter.classList.toggle("endless", !!s.running && !measured);
    meter.classList.toggle("idle", !s.running);
    bar.style.width = measured ? `${passShare(s) * 100}%` : s.running ? "" : "0";
    if (s.running && s.current) {
      current.hidden = false;
      // Laid out left to right inside a right-to-left line, so the cut
      // falls at the start and the file's name stays visible.
      current.replaceChildren(makeElement("span", s.current));
      current.title = s.current;
    } else if (s.failed > 0) {
      current.hidden = false;
      // In its own left-to-right span as a path is: bare in the
      // right-to-left line the count would be drawn after the words.
      current.replaceChildren(makeElement("span", translate("status.failed", { n: formatNumber(s.failed) })));
      current.title = "";
    } else {
      current.hidden = true;
    }
  };
  // The card lasts as long as the window, and so does this.
  watchModel((next) => {
    model = next;
    draw();
  });
  return {
    element,
    setState(next) {
      state = next ?? {};
      draw();
    },
    setFiles(n) {
      files = n;
      draw();
    },
    setFolders(any) {
      folders = !!any;
      draw();
    },
  };
}

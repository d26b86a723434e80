// The settings' index section: the index's counts, the model's row, the
// files that could not be read and why, retrying them and reading now.
import { indexNow, indexRetry } from "../../lib/commands.js";
import { makeElement } from "../../lib/dom.js";
import { fileName, formatNumber } from "../../lib/format.js";
import { modelAction, modelDetail, modelLine, modelMeter } from "../../lib/model-parts.js";
import { modelState } from "../../lib/model.js";
import { shownPath } from "../../lib/paths.js";
import { translate, translateCount } from "../../lib/text.js";
import { showError } from "../../lib/toast.js";

// The failed files listed before "Show all".
const firstFailures = 5;

// The model's row: its state, the download's meter, and the button while
// it is missing. Drawn again in place for every change of the state.
export function showModel(page, state) {
  const { live } = page;
  if (!live.model) return;
  const small = makeElement(state.phase === "failed" ? "small.model-line.failed" : "small.model-line", modelLine(state));
  live.model.replaceChildren(
    makeElement("div.label", makeElement("span", translate("model.label")), small, modelDetail(state)),
    makeElement("div.controls", modelMeter(state), modelAction(state)));
}

// Which files could not be read and why: the name, its folder and the
// reader's own words, the first few and then all the worker listed.
export function showFailures(page) {
  const { live, report, failures } = page;
  if (!live.failures) return;
  const failed = report?.counts?.failed ?? 0;
  live.failures.hidden = !(failed > 0 && failures.length);
  if (live.failures.hidden) return live.failures.replaceChildren();
  const shown = page.allFailures ? failures : failures.slice(0, firstFailures);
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
      "aria-expanded": String(page.allFailures),
      onclick() {
        page.allFailures = !page.allFailures;
        showFailures(page);
      },
    }, page.allFailures ? translate("settings.index.failed.fewer") : translate("settings.index.failed.all", { n: formatNumber(failures.length) })));
  }
  // The worker lists the first 50; the rest are counted only.
  if (page.allFailures && failed > failures.length) {
    more.push(makeElement("span.unlisted", translateCount("settings.index.failed.unlisted", failed - failures.length, { n: formatNumber(failed - failures.length) })));
  }
  live.failures.replaceChildren(makeElement("ul", ...rows), ...(more.length ? [makeElement("div.more", ...more)] : []));
}

export function indexSection(page) {
  const { live } = page;
  live.counts = makeElement("p.note", "…");
  live.model = makeElement("div.field.model");
  showModel(page, modelState());
  live.failedText = makeElement("span");
  live.failed = makeElement("div.field", { hidden: true },
    makeElement("div.label", live.failedText),
    makeElement("button.button", { type: "button", onclick: () => indexRetry().catch(showError) }, translate("settings.index.retry")));
  live.failures = makeElement("div.failures", { hidden: true });
  showFailures(page);
  return [
    makeElement("h3", translate("settings.index")),
    live.counts,
    live.model,
    live.failed,
    live.failures,
    makeElement("div", makeElement("button.button", { type: "button", onclick: () => indexNow().catch(() => {}) }, translate("settings.index.now"))),
  ];
}

// The settings' reading section: text in pictures (OCR) with its languages,
// pausing, reading only on power, update checks, feedback, and the device
// with its speed check.
import { appVersion, openSite, speedCheck } from "../../lib/commands.js";
import { makeElement } from "../../lib/dom.js";
import { translate } from "../../lib/text.js";
import { showError } from "../../lib/toast.js";
import { fieldRow, flagSwitch, segmentedControl } from "./controls.js";
import { speedLine } from "./rules.js";

// The speed check's button: disabled while a check runs.
export function showMeasure(page) {
  const { live } = page;
  if (!live.measure) return;
  live.measure.disabled = page.measuring;
  live.measure.textContent = translate(page.measuring ? "settings.speed.running" : "settings.speed.run");
}

export function readingSection(page) {
  const { held, live } = page;
  live.warning = makeElement("div.warning", { hidden: true }, translate("settings.ffmpeg.missing"));
  live.languages = makeElement("small", translate("settings.ocr.body", { languages: page.languages ?? "…" }));
  const ocr = makeElement("div.field",
    makeElement("div.label", makeElement("span", translate("settings.ocr")), live.languages),
    flagSwitch(page, "settings.ocr", "ocr", held.ocr !== false));
  const feedback = makeElement("button.button", {
    type: "button",
    onclick: () => appVersion().then((v) => openSite(`?v=${v}#feedback`)).catch(() => {}),
  }, translate("settings.feedbackGo"));
  live.measure = makeElement("button.button", {
    type: "button",
    onclick() {
      page.measuring = true;
      showMeasure(page);
      speedCheck().catch((e) => {
        showError(e);
        page.measuring = false;
        showMeasure(page);
      });
    },
  });
  live.speed = makeElement("small", speedLine(null));
  const device = makeElement("div.field",
    makeElement("div.label", makeElement("span", translate("settings.device")), live.speed),
    makeElement("div.controls",
      segmentedControl([["auto", translate("settings.device.auto")], ["cpu", translate("settings.device.cpu")], ["gpu", translate("settings.device.gpu")]],
        held.device ?? "auto", (value) => page.save((c) => (c.device = value))),
      live.measure));
  showMeasure(page);
  return [
    makeElement("h3", translate("settings.reading")),
    live.warning,
    ocr,
    fieldRow(translate("settings.pause"), flagSwitch(page, "settings.pause", "paused", !!held.paused)),
    fieldRow(translate("settings.power"), flagSwitch(page, "settings.power", "only_on_power", !!held.only_on_power)),
    fieldRow(translate("settings.updates"), flagSwitch(page, "settings.updates", "updates", held.updates !== false)),
    fieldRow(translate("settings.feedback"), feedback),
    device,
  ];
}

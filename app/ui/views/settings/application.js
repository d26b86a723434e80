// The settings' application section: the global shortcut, recorded from a
// key press, starting with the session, theme, accent and language.
import { reloadPage } from "../../lib/carry.js";
import { makeElement } from "../../lib/dom.js";
import { translate } from "../../lib/text.js";
import { applyTheme } from "../../lib/theme.js";
import { fieldRow, flagSwitch, segmentedControl } from "./controls.js";
import { hotkeyText } from "./rules.js";

const accents = [["gold", "#d9a63a"], ["navy", "#3f6bd8"], ["violet", "#8a6bf0"]];

// Ends a shortcut's recording, if one runs: the key listener goes.
export function stopRecording(page) {
  page.recorder?.();
  page.recorder = null;
}

function shortcutButton(page) {
  const button = makeElement("button.button.hotkey", { type: "button" }, makeElement("kbd", page.held.hotkey ?? ""));
  button.addEventListener("click", () => {
    if (page.recorder) return;
    button.replaceChildren(makeElement("span", translate("settings.hotkey.record")));
    const listener = (e) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      const text = e.key === "Escape" ? page.held.hotkey : hotkeyText(e);
      if (text == null) return;
      stopRecording(page);
      page.save((c) => (c.hotkey = text), "app");
    };
    window.addEventListener("keydown", listener, true);
    page.recorder = () => window.removeEventListener("keydown", listener, true);
  });
  return button;
}

export function applicationSection(page) {
  const { held } = page;
  const swatches = makeElement("div.swatches",
    ...accents.map(([name, colour]) =>
      makeElement("button.swatch", {
        type: "button",
        title: name,
        "aria-label": name,
        "aria-pressed": String(held.accent === name),
        style: { background: colour },
        onclick() {
          applyTheme(page.held.theme, name);
          page.save((c) => (c.accent = name), "app");
        },
      })));
  return [
    makeElement("h3", translate("settings.app")),
    fieldRow(translate("settings.hotkey"), shortcutButton(page), translate("settings.hotkey.wayland")),
    fieldRow(translate("settings.autostart"), flagSwitch(page, "settings.autostart", "autostart", !!held.autostart)),
    fieldRow(translate("settings.theme"),
      segmentedControl([["system", translate("settings.theme.system")], ["light", translate("settings.theme.light")], ["dark", translate("settings.theme.dark")]],
        held.theme ?? "system", (value) => {
          applyTheme(value, page.held.accent);
          page.save((c) => (c.theme = value));
        })),
    fieldRow(translate("settings.accent"), swatches),
    fieldRow(translate("settings.language"),
      segmentedControl([["auto", translate("settings.language.auto")], ["en", "English"], ["vi", "Tiếng Việt"]],
        held.language ?? "auto", (value) => page.save((c) => (c.language = value)).finally(() => reloadPage()))),
  ];
}

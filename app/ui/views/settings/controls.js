// The settings controls: switch, segmented control, the labelled row and a
// Config flag's switch.
import { makeElement } from "../../lib/dom.js";
import { translate } from "../../lib/text.js";

export function switchControl(state, onChange, label) {
  const button = makeElement("button.switch", {
    type: "button",
    role: "switch",
    "aria-checked": String(!!state),
    "aria-label": label,
    onclick() {
      const next = button.getAttribute("aria-checked") !== "true";
      button.setAttribute("aria-checked", String(next));
      onChange(next);
    },
  }, makeElement("i"));
  return button;
}

export function segmentedControl(pairs, current, onChange) {
  const buttons = pairs.map(([value, label]) =>
    makeElement("button", {
      type: "button",
      "data-value": value,
      "aria-pressed": String(value === current),
      onclick() {
        for (const b of buttons) b.setAttribute("aria-pressed", "false");
        this.setAttribute("aria-pressed", "true");
        onChange(value);
      },
    }, label));
  return makeElement("div.segmented", { role: "group" }, ...buttons);
}

// label is a text, or a text and the small second line under it.
export function fieldRow(label, control, small) {
  const text = makeElement("div.label", makeElement("span", label), small ? makeElement("small", small) : null);
  return makeElement("div.field", text, control);
}

// The switch of a Config flag (field), saved at once and kept among the
// page's switches, which follow a change made elsewhere.
export function flagSwitch(page, key, field, on) {
  const control = switchControl(on, (value) => page.save((c) => (c[field] = value)), translate(key));
  page.switches.set(field, control);
  return control;
}

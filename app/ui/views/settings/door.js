// The settings' door section: the local search address other programs may
// use, its token (copied, never shown whole) and a sample command.
import { makeElement, makeIcon } from "../../lib/dom.js";
import { translate } from "../../lib/text.js";
import { toast } from "../../lib/toast.js";
import { fieldRow, switchControl } from "./controls.js";
import { doorAddress, doorSample, shortToken } from "./rules.js";

// The clipboard API where the page counts as a secure context, else the
// editing command, which every web view has.
function copyText(text) {
  if (navigator.clipboard?.writeText) return navigator.clipboard.writeText(text);
  const area = makeElement("textarea", { value: text, style: { position: "fixed", opacity: "0" } });
  document.body.append(area);
  area.select();
  const copied = document.execCommand("copy");
  area.remove();
  return copied ? Promise.resolve() : Promise.reject(new Error("copy refused"));
}

export function doorSection(page) {
  const door = page.held.door ?? {};
  const rows = [
    makeElement("h3", makeIcon("shield", 17), makeElement("span", translate("settings.door"))),
    makeElement("p.note", translate("settings.door.body")),
    fieldRow(translate("settings.door.enable"),
      switchControl(!!door.enabled, (value) => page.save((c) => (c.door = { ...(c.door ?? {}), enabled: value }), "door"), translate("settings.door.enable"))),
  ];
  if (door.enabled) {
    const token = door.token ?? "";
    rows.push(
      fieldRow(translate("settings.door.address"), makeElement("span.mono", doorAddress(door.port))),
      fieldRow(translate("settings.door.token"), makeElement("div.controls",
        makeElement("span.mono", shortToken(token)),
        makeElement("button.button", {
          type: "button",
          onclick: () => copyText(token).then(() => toast(translate("action.copied")), () => {}),
        }, translate("settings.door.copy")))),
      makeElement("div.mono.sample", doorSample(door.port)));
  }
  return rows;
}

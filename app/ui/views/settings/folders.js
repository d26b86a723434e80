// The settings' folders section: the folders read, adding and removing one,
// and the folders and file types left out.
import { pickFolders } from "../../lib/commands.js";
import { makeElement, makeIcon } from "../../lib/dom.js";
import { translate } from "../../lib/text.js";
import { skipExtensions, skipFolders, withRoots } from "./rules.js";

// A text field that saves its parsed value when it is left with a change
// (and on Enter, for a one-line input).
function saveOnLeave(field, save) {
  let text = field.value;
  const leave = () => {
    if (field.value === text) return;
    text = field.value;
    save(field.value);
  };
  field.addEventListener("blur", leave);
  if (field.tagName === "INPUT") field.addEventListener("keydown", (e) => e.key === "Enter" && leave());
}

export function foldersSection(page) {
  const { held } = page;
  const roots = held.roots ?? [];
  const list = makeElement("div.folder-list",
    ...(roots.length
      ? roots.map((root) =>
          makeElement("div.folder",
            makeIcon("folder", 17),
            makeElement("span.path", { title: root.path }, root.path),
            makeElement("button.button.quiet", {
              type: "button",
              onclick: () => page.save((c) => (c.roots = (c.roots ?? []).filter((r) => r.path !== root.path)), "folders"),
            }, translate("settings.folders.remove"))))
      : [makeElement("p.note", translate("settings.folders.none"))]));
  const add = makeElement("button.button", {
    type: "button",
    async onclick() {
      const picked = await pickFolders().catch(() => null);
      if (!picked?.length) return;
      page.save((c) => (c.roots = withRoots(c.roots, picked)), "folders");
    },
  }, makeIcon("plus", 16), makeElement("span", translate("settings.folders.add")));
  const rules = held.rules ?? {};
  const folders = makeElement("textarea.skip-folders", {
    placeholder: translate("settings.skip.folders"),
    spellcheck: false,
    value: (rules.skip_folders ?? []).join("\n"),
  });
  saveOnLeave(folders, (text) => {
    const list = skipFolders(text);
    page.save((c) => (c.rules = { ...(c.rules ?? {}), skip_folders: list }));
  });
  const extensions = makeElement("input.input.skip-extensions", {
    type: "text",
    placeholder: translate("settings.skip.extensions"),
    spellcheck: false,
    value: (rules.skip_extensions ?? []).join(", "),
  });
  saveOnLeave(extensions, (text) => {
    const list = skipExtensions(text);
    page.save((c) => (c.rules = { ...(c.rules ?? {}), skip_extensions: list }));
  });
  return [
    makeElement("h3", translate("settings.folders")),
    makeElement("p.note", translate("settings.folders.body")),
    list,
    makeElement("div", add),
    makeElement("h3.skip", translate("settings.skip")),
    folders,
    extensions,
  ];
}

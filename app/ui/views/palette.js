// The command palette (Ctrl+K): a filter field over the main window's
// commands, and whatever is typed as a search.
import { indexNow } from "../lib/commands.js";
import { makeElement, makeIcon } from "../lib/dom.js";
import { foldText } from "../lib/html.js";
import { translate } from "../lib/text.js";
import { showError } from "../lib/toast.js";

// The entries a filter keeps, in their order, and the search entry for a
// non-empty filter.
export function filterEntries(entries, input, search) {
  const text = String(input ?? "").trim();
  const filter = foldText(text);
  const kept = entries.filter((e) => foldText(e.label).includes(filter));
  if (text) kept.push({ label: `${translate("palette.search")} “${text}”`, icon: "search", hint: "↵", run: () => search(text) });
  return kept;
}

let open = null;

export function togglePalette(makeEntries, search) {
  if (open) {
    open();
    return;
  }
  const entries = makeEntries();
  let shown = [];
  let selected = 0;
  const input = makeElement("input.rcmd-input", {
    type: "text",
    spellcheck: false,
    autocomplete: "off",
    placeholder: translate("palette.placeholder"),
    "aria-label": translate("palette.placeholder"),
  });
  const list = makeElement("div.rcmd-list", { role: "listbox" });
  const content = makeElement("div.rcmd-content",
    makeElement("div.rcmd-search", makeElement("span.rcmd-search-ico", makeIcon("search", 17)), input, makeElement("kbd", "esc")),
    list);
  const overlay = makeElement("div.rcmd-overlay", {
    onpointerdown(e) {
      if (e.target === overlay) close();
    },
  }, content);

  function close() {
    overlay.remove();
    open = null;
  }
  const runEntry = (entry) => {
    close();
    entry?.run();
  };
  const mark = () => list.querySelectorAll(".rcmd-item").forEach((b, i) => b.setAttribute("data-selected", String(i === selected)));

  function draw() {
    shown = filterEntries(entries, input.value, search);
    if (selected > shown.length - 1) selected = Math.max(0, shown.length - 1);
    list.replaceChildren(...shown.map((entry, i) =>
      makeElement("button.rcmd-item", {
        type: "button",
        "data-selected": String(i === selected),
        onpointermove() {
          if (selected === i) return;
          selected = i;
          mark();
        },
        onclick: () => runEntry(entry),
      }, makeElement("span.rcmd-ico", makeIcon(entry.icon, 17)), makeElement("span.rcmd-label", entry.label), makeElement("span.rcmd-hint", entry.hint ?? ""))));
  }

  input.addEventListener("input", () => {
    selected = 0;
    draw();
  });
  input.addEventListener("keydown", (e) => {
    e.stopPropagation();
    if (e.key === "Escape" || (e.ctrlKey && e.key.toLowerCase() === "k")) {
      e.preventDefault();
      close();
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (!shown.length) return;
      selected = (selected + (e.key === "ArrowDown" ? 1 : shown.length - 1)) % shown.length;
      draw();
      list.children[selected]?.scrollIntoView({ block: "nearest" });
    } else if (e.key === "Enter") {
      e.preventDefault();
      runEntry(shown[selected]);
    }
  });
  document.body.append(overlay);
  open = close;
  draw();
  input.focus();
}

// The main window's entries.
function mainEntries(context) {
  const go = (view, icon, key) => ({ label: translate(key), icon, hint: translate("palette.go"), run: () => context.showView(view) });
  return [
    go("search", "search", "nav.search"),
    go("ask", "ask", "nav.ask"),
    go("albums", "album", "nav.albums"),
    go("people", "people", "nav.people"),
    go("map", "map", "nav.map"),
    go("tidy", "tidy", "nav.tidy"),
    go("duplicates", "copies", "nav.duplicates"),
    go("settings", "settings", "nav.settings"),
    { label: translate("sketch.open"), icon: "pencil", run: () => context.searchbox.querySelector(".draw")?.click() },
    { label: translate("palette.index"), icon: "bolt", run: () => indexNow().catch(showError) },
    { label: translate("palette.language"), icon: "spark", run: () => document.querySelector(".window-controls .lang")?.click() },
  ];
}

export default {
  toggle(context) {
    togglePalette(() => mainEntries(context), (text) => context.runQuery(text));
  },
};

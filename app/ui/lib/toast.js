// Short notices at the foot of the window, and errors shown as such.
import { makeElement } from "./dom.js";
import { translate } from "./text.js";

let showing = null;

// `stay` is how long it is shown before it fades, in ms: longer for a
// notice of a few sentences.
export function toast(text, { stay = 1600 } = {}) {
  showing?.remove();
  const element = makeElement("div.toast.glass", { role: "status" }, String(text));
  document.body.append(element);
  showing = element;
  setTimeout(() => element.classList.add("leaving"), stay);
  setTimeout(() => {
    element.remove();
    if (showing === element) showing = null;
  }, stay + 400);
  return element;
}

// Command errors arrive as their text and are shown word for word.
export function showError(error) {
  if (typeof error === "string") return toast(error);
  if (error instanceof Error && error.message) return toast(error.message);
  return toast(translate("error.generic"));
}

// The selected hit over the whole window; Escape, Space or a click on the
// backdrop close it.
import { fileUrl, ops } from "../lib/commands.js";
import { makeElement, markQuery } from "../lib/dom.js";
import { showError } from "../lib/toast.js";

let open = null;

export function closeLightbox() {
  if (!open) return;
  open.element.remove();
  document.removeEventListener("keydown", open.keys, true);
  open = null;
}

export function openLightbox(hit, query) {
  closeLightbox();
  const box = makeElement("div.lightbox", { tabIndex: -1 });
  const at = hit.loc ?? 0;
  let content;
  if (hit.kind === "image" || hit.kind === "screenshot") {
    content = makeElement("img", { alt: "", src: fileUrl(hit.path) });
  } else if (hit.kind === "video" || hit.kind === "audio") {
    content = makeElement(hit.kind, { controls: true, autoplay: true, src: `${fileUrl(hit.path)}#t=${at}` });
  } else if (hit.kind === "pdf") {
    content = makeElement("img.page", { alt: "" });
    ops.page({ path: hit.path, page: hit.loc ?? 1, side: 2000 }).then((r) => r?.path && (content.src = fileUrl(r.path)), showError);
  } else {
    content = makeElement("div.reader.glass", hit.excerpt ? String(hit.excerpt).replace(/[«»]/g, "") : "");
    if (hit.segment != null) {
      ops.text({ segment: hit.segment }).then(
        (r) => {
          if (!r?.text || !content.isConnected) return;
          content.replaceChildren();
          content.append(makeElement("div", { html: markQuery(r.text, query) }));
          content.querySelector("mark")?.scrollIntoView({ block: "center" });
        },
        () => {},
      );
    }
  }
  content.classList.add("content");
  box.append(content);
  box.addEventListener("click", (e) => {
    if (e.target === box) closeLightbox();
  });
  // Caught before every other key handler of the page.
  const keys = (e) => {
    if (e.key !== "Escape" && e.key !== " ") return;
    e.preventDefault();
    e.stopImmediatePropagation();
    closeLightbox();
  };
  document.addEventListener("keydown", keys, true);
  document.body.append(box);
  box.focus();
  open = { element: box, keys };
  return box;
}

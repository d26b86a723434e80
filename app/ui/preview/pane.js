// The preview of the selected hit: the picture, page, video or sound at the
// hit's place, its moments, name, facts, passage and actions. Every step
// that waits checks it still belongs to the current showing.
import { copyFiles, fileUrl, openResult, ops, reveal, thumbnailUrl } from "../lib/commands.js";
import { makeElement, makeIcon, markExcerpt, markQuery } from "../lib/dom.js";
import { fileName, formatClock, formatDate, formatSize, whyLabel } from "../lib/format.js";
import { shownPath } from "../lib/paths.js";
import { translate } from "../lib/text.js";
import { showError, toast } from "../lib/toast.js";
import { momentsBar } from "./moments.js";

const passageKinds = new Set(["chunk", "page", "ocr"]);

export function facts(hit) {
  const info = hit.info ?? {};
  const list = [
    translate(`one.${hit.kind}`),
    whyLabel(hit),
    info.width && info.height ? `${info.width} × ${info.height}` : null,
    info.duration ? formatClock(info.duration) : null,
    hit.size != null ? formatSize(hit.size) : null,
    hit.modified ? formatDate(hit.modified) : null,
    info.taken ? String(info.taken).slice(0, 10).replace(/:/g, "-") : null,
    info.camera ? String(info.camera) : null,
  ];
  return makeElement("div.facts", ...list.filter(Boolean).map((text) => makeElement("span.pill", text)));
}

// The media of an earlier showing let go at once: removed from the page, a
// player goes on holding its pipeline and may go on loading until it is
// collected.
function release(container) {
  for (const media of container.querySelectorAll("video, audio")) {
    media.pause();
    media.removeAttribute("src");
    media.load();
  }
}

// The scroll position nearest to `want` at which the box's top edge falls
// between two lines, so the passage never opens on a line cut in half.
export function lineStart(box, want) {
  const style = getComputedStyle(box);
  const line = parseFloat(style.lineHeight) || 1.55 * parseFloat(style.fontSize) || 20;
  const top = parseFloat(style.paddingTop) || 0;
  if (want < top + line / 2) return 0;
  return top + Math.round((want - top) / line) * line;
}

export class PreviewPane {
  constructor(container, actions) {
    this.container = container;
    this.actions = actions;
    this.shown = 0;
    // Whether the pane is scrolled, as its scroll events tell: a new
    // showing goes back to the top only then, since setting the position
    // lays the page out at once, and a showing comes just after the results
    // have been replaced.
    this.scrolled = false;
    container.addEventListener("scroll", () => (this.scrolled = container.scrollTop > 0), { passive: true });
  }

  clear() {
    this.shown += 1;
    release(this.container);
    this.container.replaceChildren();
  }

  show(hit, query) {
    const showing = ++this.shown;
    const current = () => showing === this.shown;
    const stage = makeElement("div.stage.loading");
    const second = makeElement("div.second");
    const ready = () => stage.classList.remove("loading");
    // The picture goes on the stage once it is decoded, so it is drawn
    // whole in one frame rather than while a large picture (a wallpaper, a
    // page render) is still being decoded under the new showing's text.
    const picture = (url, page = false) => {
      if (!url) return ready();
      const img = makeElement("img", { alt: "" });
      const place = () => {
        if (!current()) return;
        ready();
        if (page) stage.classList.add("page");
        stage.replaceChildren(img);
      };
      img.onload = () => {
        if (!current()) return;
        const decoded = typeof img.decode === "function" ? img.decode() : Promise.resolve();
        decoded.then(place, place);
      };
      img.onerror = () => current() && ready();
      img.src = url;
    };
    const thumb = (side) => thumbnailUrl(hit.path, side).then((url) => current() && picture(url), () => current() && ready());
    const at = hit.loc ?? 0;
    let media = null;
    switch (hit.kind) {
      case "image":
      case "screenshot":
        picture(fileUrl(hit.path));
        break;
      case "pdf":
        ops.page({ path: hit.path, page: hit.loc ?? 1, side: 1100 }).then(
          (r) => current() && (r?.path ? picture(fileUrl(r.path), true) : thumb(512)),
          () => current() && thumb(512),
        );
        break;
      case "video":
        media = makeElement("video", { controls: true, preload: "metadata", playsInline: true });
        media.addEventListener("loadeddata", () => current() && ready());
        media.addEventListener("error", () => {
          if (!current()) return;
          media.remove();
          ready();
          thumb(512);
        });
        media.src = `${fileUrl(hit.path)}#t=${at}`;
        stage.append(media);
        break;
      case "audio":
        ready();
        stage.append(makeIcon("audio", 56));
        media = makeElement("audio", { controls: true, preload: "metadata" });
        media.src = `${fileUrl(hit.path)}#t=${at}`;
        second.append(media);
        break;
      default:
        stage.classList.add("document");
        thumb(256);
    }
    if (media && String(query ?? "").trim()) {
      ops.moments({ file: hit.file, q: query }).then(
        (r) => {
          const moments = r?.moments ?? [];
          if (!current() || moments.length < 2) return;
          second.append(
            momentsBar(hit, moments, media),
            makeElement("div.moments-caption", makeElement("span", "0:00"), makeElement("span", formatClock(Math.max(1, Number(hit.info?.duration) || 0)))));
        },
        () => {},
      );
    }
    const quote = makeElement("p.quote", hit.excerpt ? { html: markExcerpt(hit.excerpt) } : { hidden: true });
    if (passageKinds.has(hit.segment_kind) && hit.segment != null) {
      ops.text({ segment: hit.segment }).then(
        (r) => {
          const text = r?.text ?? "";
          if (!current() || !text) return;
          const cut = text.length > 2400 ? text.slice(0, 2400) + "…" : text;
          quote.hidden = false;
          quote.replaceChildren(makeElement("span", { html: markQuery(cut, query) }));
          const mark = quote.querySelector("mark");
          if (mark) quote.scrollTop = lineStart(quote, mark.offsetTop - quote.offsetTop - quote.clientHeight / 2);
        },
        () => {},
      );
    }
    const page = hit.segment_kind === "page" ? hit.loc : null;
    const secondAt = hit.segment_kind === "sound" || hit.segment_kind === "frame" ? hit.loc : null;
    const button = (spec, icon, key, onclick) =>
      makeElement(spec, { type: "button", onclick }, makeIcon(icon, 16), makeElement("span", translate(key)));
    const actions = makeElement("div.actions",
      button("button.button.primary", "open", "action.open", () => openResult(hit.path, page, secondAt).catch(showError)),
      button("button.button", "folder", "action.reveal", () => reveal(hit.path).catch(showError)),
      button("button.button", "similar", "action.similar", () => this.actions.similar(hit)),
      this.actions.thread && button("button.button", "thread", "action.thread", () => this.actions.thread(hit)),
      button("button.button.quiet", "copies", "action.copy", () => copyFiles([hit.path]).then(() => toast(translate("action.copied")), showError)));
    const more = this.actions.more?.(hit);
    release(this.container);
    if (this.scrolled) {
      this.container.scrollTop = 0;
      this.scrolled = false;
    }
    this.container.replaceChildren(
      stage,
      second,
      makeElement("div.title", makeElement("h3", { title: fileName(hit.path) }, fileName(hit.path)), makeElement("div.path", { title: shownPath(hit.path) }, shownPath(hit.path))),
      facts(hit),
      quote,
      actions,
      ...(more ? [more] : []),
    );
  }
}

// The search engine of the panel and the search view: runs searches as the
// user types, by an example or by likeness, shows the latest reply, keeps the
// selection and answers the keys. Only the newest search may change what is
// shown; a controller that was replaced stops listening.
import { copyFiles, onDragDrop, openResult, ops, reveal, saveExample, thumbnailUrl } from "../lib/commands.js";
import { makeElement, makeIcon } from "../lib/dom.js";
import { debounce } from "../lib/debounce.js";
import { fileName, formatDate } from "../lib/format.js";
import { learnSearchError } from "../lib/model.js";
import { holdDecorations } from "../lib/settle.js";
import { translate } from "../lib/text.js";
import { showError, toast } from "../lib/toast.js";
import { openLightbox } from "../preview/lightbox.js";
import { SelectionLens } from "./lens.js";
import { modelNotice } from "./model-notice.js";

const examples = /\.(jpe?g|png|webp|gif|bmp|hei[cf]|tiff?|mp3|wav|m4a|flac|ogg|opus|mp4|mov|mkv|webm|avi|m4v)$/i;

function placeOf(hit) {
  return {
    page: hit.segment_kind === "page" ? hit.loc : null,
    second: hit.segment_kind === "sound" || hit.segment_kind === "frame" ? hit.loc : null,
  };
}

// What a hit's row, card and preview show: everything but the scores,
// which move a little with every file the index adds (of z only whether it
// is high enough for "by meaning").
function shownKey(hit) {
  const { score, z, cosine, ...shown } = hit;
  return JSON.stringify({ ...shown, meaning: z != null && z >= 2 });
}

function sameHits(a, b) {
  return a.length === b.length && a.every((hit, i) => hit.file === b[i].file && shownKey(hit) === shownKey(b[i]));
}

export class SearchController {
  constructor(parts) {
    Object.assign(this, { suffix: null, onChange: null, onLeave: null, preview: null, shownKinds: null, room: null }, parts);
    this.hits = [];
    this.selected = -1;
    this.example = null;
    this.faces = false;
    this.likeness = null;
    this.elements = [];
    this.sequence = 0;
    this.moved = false;
    this.chip = null;
    this.active = true;
    this.inFlight = 0; // sequence of a search on its way, 0 for none
    this.typing = false; // how the search on screen was sent
    this.lens = new SelectionLens(this.results);
    // A list drawn again in place keeps its scroll position itself; the
    // browser's own anchoring (which WebKit lacks) would move it further.
    this.results.style.overflowAnchor = "none";
    this.stops = [];
    this.notice = null;

    const listen = (target, type, handler) => {
      const guarded = (e) => this.active && handler(e);
      target.addEventListener(type, guarded);
      this.stops.push(() => target.removeEventListener(type, guarded));
    };
    const typed = debounce(() => this.active && this.run(true), 70);
    listen(this.input, "input", () => {
      this.moved = false;
      typed();
    });
    listen(this.input, "keydown", (e) => this.key(e));
    listen(this.input, "paste", (e) => this.paste(e));
    listen(this.results, "click", (e) => {
      const element = e.target.closest?.("[data-index]");
      if (element && this.results.contains(element)) this.select(Number(element.dataset.index), false);
    });
    listen(this.results, "dblclick", (e) => {
      if (e.target.closest?.("[data-index]")) this.open();
    });
    const resized = new ResizeObserver(() => this.active && this.lens.moveTo(this.elements[this.selected], false));
    resized.observe(this.results);
    this.stops.push(() => resized.disconnect());
    this.stops.push(onDragDrop((e) => this.active && this.dropped(e)));
    this.showIdle();
  }

  // Stops every listener; the controller that replaces this one takes over.
  stop() {
    this.active = false;
    for (const stop of this.stops.splice(0)) stop();
  }

  get query() {
    return this.input.value;
  }

  get current() {
    return this.hits[this.selected] ?? null;
  }

  fullQuery() {
    return `${this.query} ${this.suffix?.() ?? ""}`.trim();
  }

  setQuery(text) {
    this.input.value = text;
    this.clearSpecial(false);
    this.run(false);
  }

  focus() {
    this.input.focus();
    this.input.select();
  }

  showIdle() {
    this.idling = true;
    this.hits = [];
    this.elements = [];
    this.selected = -1;
    this.results.replaceChildren(this.idle());
    this.lens.attach();
    this.lens.moveTo(null);
    this.filters.replaceChildren();
    this.preview?.clear();
    this.onChange?.(null, null);
  }

  async run(typing) {
    const sequence = ++this.sequence;
    const q = this.fullQuery();
    if (!q && !this.example && !this.likeness) {
      this.showIdle();
      return;
    }
    const faces = this.faces;
    this.searchbox.classList.add("busy");
    this.inFlight = sequence;
    try {
      const reply = await this.searchFor(q, typing);
      if (sequence === this.sequence && this.active) {
        this.typing = typing;
        this.show(reply);
      }
    } catch (e) {
      if (sequence !== this.sequence || !this.active) return;
      // A missing model fails every search alike: one notice that offers
      // the download, rather than a toast per keystroke.
      if (learnSearchError(e)) {
        this.showModelNotice();
        return;
      }
      showError(e);
      // A face that cannot be searched falls back to the whole picture.
      if (faces && this.example) {
        this.faces = false;
        this.run(false);
      }
    } finally {
      if (sequence === this.sequence) {
        this.searchbox.classList.remove("busy");
        this.inFlight = 0;
      }
    }
  }

  // The search the box stands for: by a face or a picture given as the
  // example, by a file's likeness, or by the words alone.
  searchFor(q, typing) {
    if (this.example && this.faces) return ops.faceExample({ path: this.example, limit: this.limit });
    if (this.example) return ops.example({ path: this.example, q, limit: this.limit });
    if (this.likeness) return ops.similar({ file: this.likeness.file, q, limit: this.limit });
    return ops.search({ q, typing, limit: this.limit });
  }

  // Runs the search on screen again, as an index run adds files, and draws
  // what changed in place (`update`). Quiet: no busy rim, no toast; a
  // search the user starts meanwhile wins, and one on its way makes this
  // one needless. ended: the run is over, so the model's notice (which
  // says results come as files are read) gives way to the reply whatever
  // it holds.
  async refresh(ended = false) {
    const q = this.fullQuery();
    if (!this.active || this.inFlight || this.idling || (!q && !this.example && !this.likeness)) return;
    const sequence = this.sequence;
    let reply;
    try {
      reply = await this.searchFor(q, this.typing);
    } catch {
      return;
    }
    if (sequence !== this.sequence || !this.active || this.inFlight) return;
    if (ended && this.notice?.element.parentNode === this.results) this.show(reply);
    else this.update(reply);
  }

  // A newer reply to the search on screen. Unchanged hits change nothing;
  // otherwise the list is drawn again with the elements of unchanged hits
  // kept as they are (no second entrance, no new thumbnail), the selected
  // file still selected, the list where it was scrolled to and the preview
  // left alone unless its hit changed.
  update(reply) {
    const hits = reply?.hits ?? [];
    if (sameHits(this.hits, hits)) return;
    if (!this.hits.length || !hits.length) {
      this.show(reply);
      return;
    }
    if (JSON.stringify(reply?.filters ?? {}) !== JSON.stringify(this.lastFilters ?? {})) this.renderFilters(reply?.filters);
    const old = new Map(this.hits.map((hit, i) => [hit.file, { key: shownKey(hit), element: this.elements[i] }]));
    const selectedHit = this.current;
    const elements = hits.map((hit, i) => {
      const kept = old.get(hit.file);
      if (!kept || kept.key !== shownKey(hit)) return this.make(hit, i);
      kept.element.dataset.index = String(i);
      kept.element.style.animation = "none";
      return kept.element;
    });
    const strong = hits.filter((h) => h.strong).length;
    const children = [];
    elements.forEach((element, i) => {
      if (strong > 0 && i === strong) children.push(makeElement("div.section-label", translate("search.weaker")));
      children.push(element);
    });
    const top = this.results.scrollTop;
    this.elements[this.selected]?.removeAttribute("aria-selected");
    this.results.replaceChildren(...children);
    this.lens.attach();
    this.results.scrollTop = top;
    this.hits = hits;
    this.elements = elements;
    const at = selectedHit ? hits.findIndex((h) => h.file === selectedHit.file) : -1;
    this.selected = at >= 0 ? at : Math.min(Math.max(this.selected, 0), hits.length - 1);
    const hit = hits[this.selected];
    elements[this.selected].setAttribute("aria-selected", "true");
    this.lens.moveTo(elements[this.selected], false);
    if (at < 0 || shownKey(hit) !== shownKey(selectedHit)) this.preview?.show(hit, this.fullQuery());
    this.onChange?.(reply, hit);
  }

  showModelNotice() {
    this.idling = false;
    if (!this.notice) {
      this.notice = modelNotice();
      this.stops.push(this.notice.stop);
    }
    this.hits = [];
    this.elements = [];
    this.selected = -1;
    this.filters.replaceChildren();
    this.preview?.clear();
    // Left standing while it is shown, so typing on neither flickers it nor
    // takes the button from under the pointer.
    if (this.notice.element.parentNode !== this.results) {
      this.results.scrollTop = 0;
      this.results.replaceChildren(this.notice.element);
      this.lens.attach();
    }
    this.lens.moveTo(null);
    this.onChange?.(null, null);
  }

  show(reply) {
    this.idling = false;
    const keep = this.current?.file;
    const hits = reply?.hits ?? [];
    // Measured and scrolled back while the old layout is still valid,
    // before anything here changes the page, which costs no layout.
    const room = hits.length ? (this.room?.() ?? Infinity) : 0;
    if (hits.length) this.results.scrollTop = 0;
    this.renderFilters(reply?.filters);
    if (!hits.length) {
      this.hits = [];
      this.elements = [];
      this.selected = -1;
      // By an example or by likeness with no words there are no words to
      // try others of.
      const like = !this.query.trim() && (this.example || this.likeness);
      this.results.replaceChildren(makeElement("div.empty.nothing",
        makeElement("h2", translate(like ? "search.nothingLike" : "search.nothing")),
        makeElement("p", translate(like ? "search.nothingLikeHint" : "search.nothingHint"))));
      this.lens.attach();
      this.lens.moveTo(null);
      this.preview?.clear();
      this.onChange?.(reply, null);
      return;
    }
    this.hits = hits;
    const strong = hits.filter((h) => h.strong).length;
    this.elements = hits.map((hit, i) => this.make(hit, i));
    // Past the first screenful the entrance is seen by nobody, and each
    // one running is a layer of its own for the compositor to draw.
    for (const element of this.elements.slice(room)) element.style.animation = "none";
    holdDecorations();
    const children = [];
    this.elements.forEach((element, i) => {
      if (strong > 0 && i === strong) children.push(makeElement("div.section-label", translate("search.weaker")));
      children.push(element);
    });
    this.results.replaceChildren(...children);
    this.lens.attach();
    const again = this.moved && keep != null ? hits.findIndex((h) => h.file === keep) : -1;
    this.selected = -1;
    this.select(again >= 0 ? again : 0, false, reply);
  }

  renderFilters(filters) {
    this.lastFilters = filters ?? {};
    const f = filters ?? {};
    const pill = (text) => makeElement("span.pill.accent", text);
    const list = (v) => (Array.isArray(v) ? v : []);
    // The worker's reply names the kinds filter `kind`.
    // A kind the view already shows as pressed gets no second pill.
    const shown = this.shownKinds?.() ?? [];
    const kinds = list(f.kind ?? f.kinds).filter((k) => !shown.includes(k));
    this.filters.replaceChildren(
      ...kinds.map((k) => pill(translate(`kind.${k}`))),
      ...list(f.folders).map((folder) => pill(translate("filter.in", { folder }))),
      ...list(f.extensions).map((ext) => pill(translate("filter.ext", { ext }))),
      ...(f.after != null ? [pill(translate("filter.after", { date: formatDate(f.after) }))] : []),
      ...(f.before != null ? [pill(translate("filter.before", { date: formatDate(f.before) }))] : []),
      ...list(f.negative).map((word) => pill(translate("filter.not", { word }))),
      ...list(f.phrases).map((phrase) => pill(translate("filter.phrase", { phrase }))),
    );
  }

  select(index, scroll = true, reply = null) {
    if (!this.hits.length) return;
    const i = Math.max(0, Math.min(this.hits.length - 1, index));
    const changed = i !== this.selected;
    this.elements[this.selected]?.removeAttribute("aria-selected");
    this.selected = i;
    const element = this.elements[i];
    element.setAttribute("aria-selected", "true");
    this.lens.moveTo(element, scroll);
    if (changed || reply) {
      this.preview?.show(this.hits[i], this.fullQuery());
      this.onChange?.(reply, this.hits[i]);
    }
  }

  open() {
    const hit = this.current;
    if (!hit) return;
    const { page, second } = placeOf(hit);
    openResult(hit.path, page, second).catch(showError);
  }

  // label: what the chip calls the example; a picture the page saved (a
  // sketch, a paste) has a made-up file name that means nothing to the user.
  searchBy(path, faces = false, label = null) {
    const same = path === this.example;
    this.faces = faces;
    this.likeness = null;
    this.example = path;
    this.exampleLabel = label ?? (same ? this.exampleLabel : null) ?? fileName(path);
    this.setChip(this.exampleLabel, path);
    this.run(false);
  }

  similarTo(hit) {
    this.example = null;
    this.faces = false;
    this.likeness = hit;
    this.input.value = "";
    this.setChip(fileName(hit.path), hit.path);
    this.run(false);
  }

  setChip(label, path) {
    this.chip?.remove();
    const img = makeElement("img", { alt: "", decoding: "async" });
    thumbnailUrl(path, 96).then((url) => (url ? (img.src = url) : img.remove()), () => img.remove());
    this.chip = makeElement("div.example-chip.glass", { title: `${translate("search.byExample")} ${label}` },
      img,
      makeElement("span.label", label),
      makeElement("button.icon-button.clear", {
        type: "button",
        title: translate("search.clearExample"),
        onclick: () => this.clearSpecial(true),
      }, makeIcon("close", 13)));
    this.input.before(this.chip);
    this.input.focus();
  }

  clearSpecial(again) {
    if (!this.example && !this.likeness) return false;
    this.example = null;
    this.likeness = null;
    this.faces = false;
    this.chip?.remove();
    this.chip = null;
    if (again) this.run(false);
    return true;
  }

  paste(e) {
    const file = [...(e.clipboardData?.files ?? [])].find((f) => f.type.startsWith("image/"));
    if (!file) return;
    e.preventDefault();
    const [, sub] = file.type.split("/");
    const extension = !sub ? "png" : sub === "jpeg" ? "jpg" : sub;
    file
      .arrayBuffer()
      .then((buffer) => saveExample(Array.from(new Uint8Array(buffer)), extension))
      .then((path) => this.active && this.searchBy(path, false, translate("search.pasted")))
      .catch(showError);
  }

  dropped(e) {
    if (e.type === "enter" || e.type === "over") document.body.classList.add("dropping");
    if (e.type === "leave" || e.type === "drop") document.body.classList.remove("dropping");
    if (e.type !== "drop") return;
    const path = e.paths.find((p) => examples.test(p));
    if (path) this.searchBy(path);
    else if (e.paths.length) toast(translate("search.empty.drop"));
  }

  key(e) {
    const c = Math.max(1, this.columns?.() ?? 1);
    const hit = this.current;
    const step = (n) => {
      this.moved = true;
      this.select(this.selected + n);
      e.preventDefault();
    };
    switch (e.key) {
      case "ArrowDown":
        return step(c);
      case "ArrowUp":
        return step(-c);
      case "ArrowRight":
      case "ArrowLeft":
        if (c > 1 && this.moved) {
          this.select(this.selected + (e.key === "ArrowRight" ? 1 : -1));
          e.preventDefault();
        }
        return;
      case "PageDown":
        return step(5 * c);
      case "PageUp":
        return step(-5 * c);
      case "Enter":
        if (!hit) return;
        if (e.ctrlKey) reveal(hit.path).catch(showError);
        else this.open();
        e.preventDefault();
        return;
      case " ":
        if (hit && this.moved) {
          openLightbox(hit, this.fullQuery());
          e.preventDefault();
        }
        return;
      case "Tab":
        if (hit && !e.shiftKey) {
          this.similarTo(hit);
          e.preventDefault();
        }
        return;
      case "Backspace":
        if (this.input.value === "" && this.clearSpecial(true)) e.preventDefault();
        return;
      case "Escape":
        if (!this.clearSpecial(true)) {
          if (this.input.value) this.setQuery("");
          else this.onLeave?.();
        }
        e.preventDefault();
        return;
      default:
        if ((e.key === "c" || e.key === "C") && e.ctrlKey && hit && this.input.selectionStart === this.input.selectionEnd) {
          copyFiles([hit.path]).then(() => toast(translate("action.copied")), showError);
          e.preventDefault();
        }
    }
  }
}

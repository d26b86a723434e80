// The people view: turning face search on, the people the user named, the
// groups of faces not named yet, naming, renaming, forgetting, merging by
// dragging one card onto another, and the faces row of the preview.
import { ask, fileUrl, getConfig, indexNow, pickExample, setConfig } from "../lib/commands.js";
import { failureBlock, makeElement, makeIcon, submitOnEnter } from "../lib/dom.js";
import { formatNumber } from "../lib/format.js";
import { translate } from "../lib/text.js";
import { showError, toast } from "../lib/toast.js";

export function facePicture(face, size = 56) {
  const style = { width: `${size}px`, height: `${size}px` };
  if (!face?.crop) return makeElement("span.face", { style });
  const img = makeElement("img.face", { src: fileUrl(face.crop), alt: "", draggable: false, style });
  // A crop that cannot be loaded leaves the empty face, not a broken picture.
  img.addEventListener("error", () => img.replaceWith(makeElement("span.face", { style })), { once: true });
  return img;
}

export function nameBox(save, initial = "") {
  const input = makeElement("input", { type: "text", spellcheck: false, placeholder: translate("people.name"), value: initial });
  const go = () => {
    const name = input.value.trim();
    if (name) save(name);
  };
  submitOnEnter(input, go);
  const button = makeElement("button.button.primary", { type: "button", onclick: go }, translate("people.save"));
  const box = makeElement("div.name-box", input, button);
  box.input = input;
  return box;
}

const faceRow = (faces) => makeElement("div.faces", ...(faces ?? []).slice(0, 3).map((f) => facePicture(f, 56)));
const photos = (n) => makeElement("span.count", translate("people.photos", { n: formatNumber(n ?? 0) }));

// Dragging one card onto another merges them; a move under 7 px is a click.
function mergeable(card, who, onMerge) {
  card.classList.add("mergeable");
  card.who = who;
  card.draggable = false;
  card.addEventListener("dragstart", (e) => e.preventDefault());
  card.addEventListener("pointerdown", (down) => {
    if (down.button !== 0) return;
    if (down.target.closest("input, .name-box, .remove, .rename")) return;
    let ghost = null;
    let target = null;
    const width = card.getBoundingClientRect().width;
    const place = (e) => {
      ghost.style.left = `${e.clientX - width / 2}px`;
      ghost.style.top = `${e.clientY - 40 - ghost.offsetHeight}px`;
    };
    const move = (e) => {
      if (!ghost) {
        if (Math.hypot(e.clientX - down.clientX, e.clientY - down.clientY) < 7) return;
        ghost = card.cloneNode(true);
        ghost.classList.remove("mergeable", "over");
        ghost.classList.add("ghost");
        ghost.style.width = `${width}px`;
        document.body.append(ghost);
        card.classList.add("lifted");
      }
      place(e);
      const under = document.elementsFromPoint(e.clientX, e.clientY).find((el) => el !== ghost && !ghost.contains(el) && el.closest?.(".mergeable"))?.closest(".mergeable");
      const next = under && under !== card ? under : null;
      if (next !== target) {
        target?.classList.remove("over");
        next?.classList.add("over");
        target = next;
      }
    };
    const done = (e) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", done);
      window.removeEventListener("pointercancel", done);
      card.classList.remove("lifted");
      target?.classList.remove("over");
      if (!ghost) return;
      ghost.remove();
      // The release's click on the card is not a click.
      const swallow = (c) => {
        c.stopImmediatePropagation();
        c.preventDefault();
      };
      card.addEventListener("click", swallow, { capture: true, once: true });
      setTimeout(() => card.removeEventListener("click", swallow, { capture: true }), 0);
      if (target && e.type === "pointerup") onMerge(who, target.who);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", done);
    window.addEventListener("pointercancel", done);
  });
}

export function openPeopleView(content, searchFor, searchByFace) {
  const groups = makeElement("div.groups", makeElement("div.empty", makeElement("p", "…")));
  const view = makeElement("section.view.group-view.people-view",
    makeElement("div.heading", makeElement("h2", translate("people.title")), makeElement("p", translate("people.body"))),
    groups);
  content.replaceChildren(view);

  const op = async (request, after) => {
    try {
      const reply = await ask(request);
      await after?.(reply);
    } catch (e) {
      showError(e);
    }
  };

  // A failure stays under the button until the next try: the models'
  // download is what usually fails, and a toast would be gone before it
  // was read.
  function offState() {
    const label = makeElement("span", translate("people.on"));
    const failure = makeElement("div.failure-slot");
    const button = makeElement("button.button.primary.large", {
      type: "button",
      async onclick() {
        button.disabled = true;
        label.textContent = translate("people.working");
        failure.replaceChildren();
        let step = "download";
        try {
          await ask({ op: "faces_enable" });
          step = "settings";
          const config = await getConfig();
          await setConfig({ ...config, faces: true });
          await indexNow();
          await refresh();
        } catch (e) {
          failure.replaceChildren(failureBlock(translate(step === "download" ? "people.failed" : "error.generic"), e));
          button.disabled = false;
          label.textContent = translate("people.on");
        }
      },
    }, makeIcon("people", 16), label);
    return makeElement("div.empty",
      makeElement("div.orb.glass", makeIcon("people", 30)),
      makeElement("h2", translate("people.off")),
      makeElement("p", translate("people.offBody")),
      button,
      failure);
  }

  let disarm = null;
  function wipeButton() {
    const label = makeElement("span", translate("people.wipe"));
    let armed = false;
    const button = makeElement("button.button.quiet.wipe", {
      type: "button",
      async onclick() {
        if (!armed) {
          armed = true;
          button.classList.add("armed");
          label.textContent = translate("people.wipeSure");
          clearTimeout(disarm);
          disarm = setTimeout(() => {
            armed = false;
            button.classList.remove("armed");
            label.textContent = translate("people.wipe");
          }, 4000);
          return;
        }
        clearTimeout(disarm);
        armed = false;
        button.classList.remove("armed");
        label.textContent = translate("people.wipe");
        try {
          await ask({ op: "faces_wipe" });
        } catch (e) {
          showError(e);
          return;
        }
        try {
          const config = await getConfig();
          await setConfig({ ...config, faces: false });
        } catch (e) {
          showError(e);
        }
        await refresh();
      },
    }, makeIcon("trash", 15), label);
    return button;
  }

  const merge = (from, into) =>
    op({ op: "people_merge", from, into, label: translate("people.person") }, async () => {
      toast(translate("people.merged"));
      await refresh();
    });

  function namedCard(person) {
    const name = makeElement("b", person.name);
    const rename = makeElement("span.rename", {
      role: "button",
      tabindex: 0,
      title: translate("people.rename"),
      onclick(e) {
        e.stopPropagation();
        const box = nameBox((text) => op({ op: "person_rename", person: person.person, name: text }, refresh), person.name);
        box.addEventListener("click", (c) => c.stopPropagation());
        name.replaceWith(box);
        box.input.focus();
        box.input.select();
      },
    }, makeIcon("pencil", 12));
    const remove = makeElement("span.remove", {
      role: "button",
      tabindex: 0,
      title: translate("people.forget"),
      onclick(e) {
        e.stopPropagation();
        op({ op: "person_forget", person: person.person }, refresh);
      },
    }, makeIcon("close", 12));
    // Not a <button>: the rename box puts an input inside the card.
    const card = makeElement("div.person.named", {
      role: "button",
      tabindex: 0,
      onclick: () => searchFor(`person:"${person.name}"`),
      onkeydown(e) {
        if ((e.key === "Enter" || e.key === " ") && e.target === card) {
          e.preventDefault();
          card.click();
        }
      },
    }, faceRow(person.faces), name, photos(person.photos), rename, remove);
    mergeable(card, { person: person.person }, merge);
    return card;
  }

  function unnamedCard(group) {
    const ids = group.group ?? [];
    const box = nameBox((text) =>
      op({ op: "face_name", face: ids[0], name: text, group: ids }, async (reply) => {
        toast(translate("people.spread", { n: reply?.spread ?? 0 }));
        await refresh();
      }));
    const card = makeElement("div.person.unnamed", faceRow(group.faces), photos(group.photos), box);
    mergeable(card, { group: ids }, merge);
    return card;
  }

  let shown = 0;
  async function refresh() {
    const mine = ++shown;
    let parts;
    try {
      const config = await getConfig();
      const status = await ask({ op: "faces_status" });
      if (!config?.faces || !status?.models) {
        parts = [offState()];
      } else {
        const people = (await ask({ op: "people" })) ?? {};
        const named = people.named ?? [];
        const unnamed = people.unnamed ?? [];
        const sample = makeElement("button.button", {
          type: "button",
          async onclick() {
            try {
              const path = await pickExample();
              if (path) searchByFace(path);
            } catch (e) {
              showError(e);
            }
          },
        }, makeIcon("image", 16), makeElement("span", translate("people.sample")));
        parts = [
          makeElement("div.people-bar",
            makeElement("span.pill", translate("people.progress", { done: formatNumber(status.scanned ?? 0), total: formatNumber(status.photos ?? 0) })),
            makeElement("span.gap"),
            sample,
            wipeButton()),
          makeElement("p.merge-hint", translate("people.mergeHint")),
        ];
        if (named.length) parts.push(makeElement("div.group-card.glass", makeElement("header", makeElement("h3", translate("people.named"))), makeElement("div.people", ...named.map(namedCard))));
        if (unnamed.length) parts.push(makeElement("div.group-card.glass", makeElement("header", makeElement("h3", translate("people.unnamed"))), makeElement("div.people", ...unnamed.map(unnamedCard))));
        if (!named.length && !unnamed.length) parts.push(makeElement("div.empty", makeElement("div.orb.glass", makeIcon("people", 30)), makeElement("p", translate("people.none"))));
      }
    } catch (e) {
      showError(e);
      return;
    }
    if (mine === shown && view.isConnected) groups.replaceChildren(...parts);
  }
  refresh();
  return view;
}

// The faces of a picture in the preview, each a chip that names it.
export function facesRow(context, hit) {
  const row = makeElement("div.faces-row", { hidden: true });
  if (hit?.kind !== "image") return null;
  async function load() {
    let faces = [];
    try {
      const config = await getConfig();
      if (!config?.faces) return;
      faces = (await ask({ op: "faces_of", file: hit.file }))?.faces ?? [];
    } catch {
      return;
    }
    row.replaceChildren(...faces.map((face) => {
      const label = face.name ?? translate("face.who");
      const chip = makeElement("button.face-chip.glass", {
        type: "button",
        title: label,
        onclick() {
          const box = nameBox(async (name) => {
            try {
              const reply = await ask({ op: "face_name", face: face.face, name });
              toast(translate("people.spread", { n: reply?.spread ?? 0 }));
              load();
            } catch (e) {
              showError(e);
            }
          }, face.name ?? "");
          chip.replaceWith(box);
          box.input.focus();
        },
      }, facePicture(face, 30), makeElement("span", label));
      return chip;
    }));
    row.hidden = faces.length === 0;
  }
  load();
  return row;
}

export default {
  build(context) {
    return openPeopleView(context.content, (q) => context.runQuery(q), (path) => {
      context.showView("search");
      context.controller()?.searchBy(path, true);
    });
  },
  facesRow,
};

// The people view's cards: a face's picture, the box that names one, a
// named person's card and a group not named yet, each of which can be
// dragged onto another to merge them, and the preview's row of a picture's
// faces. The cards act through the view's operations (people.js): act.op
// asks the worker and shows a failure, act.refresh draws the view again,
// act.merge merges two cards, act.searchFor runs a query.
import { fileUrl, getConfig, sendOp } from "../lib/commands.js";
import { makeElement, makeIcon, submitOnEnter } from "../lib/dom.js";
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

export function namedCard(person, act) {
  const name = makeElement("b", person.name);
  const rename = makeElement("span.rename", {
    role: "button",
    tabindex: 0,
    title: translate("people.rename"),
    onclick(e) {
      e.stopPropagation();
      const box = nameBox((text) => act.op({ op: "person_rename", person: person.person, name: text }, act.refresh), person.name);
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
      act.op({ op: "person_forget", person: person.person }, act.refresh);
    },
  }, makeIcon("close", 12));
  // Not a <button>: the rename box puts an input inside the card.
  const card = makeElement("div.person.named", {
    role: "button",
    tabindex: 0,
    onclick: () => act.searchFor(`person:"${person.name}"`),
    onkeydown(e) {
      if ((e.key === "Enter" || e.key === " ") && e.target === card) {
        e.preventDefault();
        card.click();
      }
    },
  }, faceRow(person.faces), name, photos(person.photos), rename, remove);
  mergeable(card, { person: person.person }, act.merge);
  return card;
}

export function unnamedCard(group, act) {
  const ids = group.group ?? [];
  const box = nameBox((text) =>
    act.op({ op: "face_name", face: ids[0], name: text, group: ids }, async (reply) => {
      toast(translate("people.spread", { n: reply?.spread ?? 0 }));
      await act.refresh();
    }));
  const card = makeElement("div.person.unnamed", faceRow(group.faces), photos(group.photos), box);
  mergeable(card, { group: ids }, act.merge);
  return card;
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
      faces = (await sendOp({ op: "faces_of", file: hit.file }))?.faces ?? [];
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
              const reply = await sendOp({ op: "face_name", face: face.face, name });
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

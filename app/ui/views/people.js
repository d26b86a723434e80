// The people view: turning face search on, the people the user named, the
// groups of faces not named yet, naming, renaming, forgetting, merging by
// dragging one card onto another, and the faces row of the preview. Here are
// the view's state and what stands around the cards; people-cards.js draws
// the cards and the faces row.
import { getConfig, indexNow, pickExample, sendOp, setConfig } from "../lib/commands.js";
import { failureBlock, makeElement, makeIcon } from "../lib/dom.js";
import { formatNumber } from "../lib/format.js";
import { translate } from "../lib/text.js";
import { showError, toast } from "../lib/toast.js";
import { facesRow, namedCard, unnamedCard } from "./people-cards.js";

// A failure stays under the button until the next try: the models'
// download is what usually fails, and a toast would be gone before it
// was read.
function offState(refresh) {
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
        await sendOp({ op: "faces_enable" });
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

// The armed wipe button goes back after 4 s.
let disarm = null;
function wipeButton(refresh) {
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
        await sendOp({ op: "faces_wipe" });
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

export function openPeopleView(content, searchFor, searchByFace) {
  const groups = makeElement("div.groups", makeElement("div.empty", makeElement("p", "…")));
  const view = makeElement("section.view.group-view.people-view",
    makeElement("div.heading", makeElement("h2", translate("people.title")), makeElement("p", translate("people.body"))),
    groups);
  content.replaceChildren(view);

  const op = async (request, after) => {
    try {
      const reply = await sendOp(request);
      await after?.(reply);
    } catch (e) {
      showError(e);
    }
  };

  const merge = (from, into) =>
    op({ op: "people_merge", from, into, label: translate("people.person") }, async () => {
      toast(translate("people.merged"));
      await refresh();
    });

  const act = { op, refresh, merge, searchFor };

  let shown = 0;
  async function refresh() {
    const mine = ++shown;
    let parts;
    try {
      const config = await getConfig();
      const status = await sendOp({ op: "faces_status" });
      if (!config?.faces || !status?.models) {
        parts = [offState(refresh)];
      } else {
        const people = (await sendOp({ op: "people" })) ?? {};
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
            wipeButton(refresh)),
          makeElement("p.merge-hint", translate("people.mergeHint")),
        ];
        if (named.length) parts.push(makeElement("div.group-card.glass", makeElement("header", makeElement("h3", translate("people.named"))), makeElement("div.people", ...named.map((person) => namedCard(person, act)))));
        if (unnamed.length) parts.push(makeElement("div.group-card.glass", makeElement("header", makeElement("h3", translate("people.unnamed"))), makeElement("div.people", ...unnamed.map((group) => unnamedCard(group, act)))));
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

export default {
  build(context) {
    return openPeopleView(context.content, (q) => context.runQuery(q), (path) => {
      context.showView("search");
      context.controller()?.searchBy(path, true);
    });
  },
  facesRow,
};

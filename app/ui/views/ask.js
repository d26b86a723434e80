// The ask view: a question answered from the user's files through the local
// language model, with numbered sources, and the cards of the optional kits
// (answers, speech and, without FFmpeg, media) with their downloads.
import { getConfig, indexNow, openResult, sendOp, setConfig } from "../lib/commands.js";
import { failureBlock, makeElement, makeIcon, submitOnEnter } from "../lib/dom.js";
import { formatNumber } from "../lib/format.js";
import { currentLanguage, translate } from "../lib/text.js";
import { showError } from "../lib/toast.js";
import { fillAnswer } from "./answer-text.js";
import { fileTile } from "./groups.js";

export const pollEvery = 1500;
const mebibytes = (bytes) => Math.round((Number(bytes) || 0) / 2 ** 20);

// A kit card; ready() gives what it shows once the kit is there. A download
// running in the worker shows as such whenever the card is built, so leaving
// the view and coming back never offers a second download.
export function kitCard(name, title, text, ready) {
  const paragraph = makeElement("p", text);
  const slot = makeElement("div.kit-slot");
  const card = makeElement("div.group-card.glass.kit", { "data-kit": name }, makeElement("header", makeElement("h3", title)), paragraph, slot);
  let timer = null;
  let wasReady = false;
  const stopPolling = () => {
    clearTimeout(timer);
    timer = null;
  };
  const schedule = () => {
    timer = setTimeout(() => update(true).catch(() => schedule()), pollEvery);
  };
  async function update(polled = false) {
    if (polled && !card.isConnected) {
      stopPolling();
      return;
    }
    const kits = await sendOp({ op: "kits" });
    if (polled && !card.isConnected) {
      stopPolling();
      return;
    }
    const status = kits?.[name] ?? {};
    if (status.ready) {
      stopPolling();
      if (name === "answers") paragraph.remove();
      if (!wasReady) slot.replaceChildren(ready());
      wasReady = true;
      return;
    }
    wasReady = false;
    if (status.getting) {
      const total = Number(status.total) || 0;
      const bar = makeElement("i", { style: { width: `${total ? Math.min(100, (100 * (Number(status.done) || 0)) / total) : 0}%` } });
      slot.replaceChildren(makeElement("div.meter", bar), makeElement("small", translate("kit.getting", { done: formatNumber(mebibytes(status.done)), total: formatNumber(mebibytes(status.total)) })));
      if (timer == null || polled) schedule();
      return;
    }
    stopPolling();
    const get = makeElement("button.button.primary", {
      type: "button",
      async onclick() {
        get.disabled = true;
        try {
          await sendOp({ op: "kit_get", kit: name });
          await update();
        } catch (e) {
          showError(e);
          get.disabled = false;
        }
      },
    }, makeIcon("drop", 16), makeElement("span", translate("kit.get")));
    slot.replaceChildren(get, ...(status.error ? [failureBlock(translate("kit.failed"), status.error)] : []));
  }
  update().catch(showError);
  return card;
}

function speechSwitch() {
  const holder = makeElement("div.speech-switch");
  async function draw() {
    let on = false;
    try {
      on = !!(await getConfig())?.speech;
    } catch (e) {
      showError(e);
    }
    const button = makeElement(on ? "button.button" : "button.button.primary", {
      type: "button",
      async onclick() {
        button.disabled = true;
        try {
          const config = await getConfig();
          const next = !config.speech;
          await setConfig({ ...config, speech: next });
          if (next) await indexNow();
        } catch (e) {
          showError(e);
        }
        await draw();
      },
    }, makeIcon(on ? "check" : "audio", 16), makeElement("span", translate(on ? "kit.turnOff" : "kit.turnOn")));
    holder.replaceChildren(button);
  }
  draw();
  return holder;
}

function sourceTile(hit, number) {
  const page = hit.segment_kind === "page" ? hit.loc : null;
  const second = hit.segment_kind === "sound" || hit.segment_kind === "frame" ? hit.loc : null;
  const tile = fileTile(hit, null, number, () => openResult(hit.path, page, second).catch(showError));
  tile.dataset.source = String(number);
  return tile;
}

function askBox() {
  const input = makeElement("input", { type: "text", spellcheck: false, placeholder: translate("ask.placeholder") });
  const out = makeElement("div.ask-out");
  let busy = false;
  async function go() {
    const q = input.value.trim();
    if (!q || busy) return;
    busy = true;
    button.disabled = true;
    out.replaceChildren(makeElement("div.thinking", makeElement("span.dots", makeElement("i"), makeElement("i"), makeElement("i")), makeElement("span", translate("ask.thinking"))));
    try {
      const reply = await sendOp({ op: "ask_files", q, language: currentLanguage() === "vi" ? "vi" : "en" });
      if (!reply?.answer) {
        out.replaceChildren(makeElement("small.nothing", translate("ask.nothing")));
      } else {
        const sources = reply.sources ?? [];
        const members = makeElement("div.members", ...sources.map((hit, i) => sourceTile(hit, i + 1)));
        const answer = fillAnswer(makeElement("div.answer"), reply.answer);
        answer.addEventListener("click", (e) => {
          const cite = e.target.closest?.(".cite");
          if (!cite) return;
          const tile = members.querySelector(`[data-source="${cite.dataset.source}"]`);
          if (!tile) return;
          tile.scrollIntoView({ behavior: "smooth", block: "nearest" });
          tile.classList.remove("flash");
          void tile.offsetWidth;
          tile.classList.add("flash");
        });
        out.replaceChildren(answer,
          makeElement("div.sources-head", makeElement("h3", translate("ask.sources")), makeElement("span.pill", translate("ask.took", { s: Math.round(Number(reply.seconds) || 0) }))),
          members);
      }
    } catch (e) {
      out.replaceChildren();
      showError(e);
    } finally {
      busy = false;
      button.disabled = false;
    }
  }
  submitOnEnter(input, go);
  const button = makeElement("button.button.primary", { type: "button", onclick: go }, makeIcon("spark", 16), makeElement("span", translate("ask.go")));
  setTimeout(() => input.isConnected && input.focus(), 50);
  return makeElement("div.ask", makeElement("div.ask-box", input, button), out);
}

function mediaReady() {
  indexNow().catch(showError);
  return makeElement("span.pill", makeIcon("check", 14), makeElement("span", "FFmpeg"));
}

export function openAskView(content) {
  const groups = makeElement("div.groups",
    kitCard("answers", translate("ask.title"), translate("kit.answers"), askBox),
    kitCard("speech", translate("kit.speech.title"), translate("kit.speech"), speechSwitch));
  const view = makeElement("section.view.group-view.ask-view",
    makeElement("div.heading", makeElement("h2", translate("ask.title")), makeElement("p", translate("ask.body"))),
    groups);
  content.replaceChildren(view);
  sendOp({ op: "kits" }).then((kits) => {
    if (kits && !kits.media?.ready && view.isConnected) groups.prepend(kitCard("media", translate("kit.media.title"), translate("kit.media"), mediaReady));
  }, () => {});
  return view;
}

export default {
  build(context) {
    return openAskView(context.content);
  },
};

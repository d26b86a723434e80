// The sidebar's card of the index status, with a meter and a pause button.
import { getConfig, setConfig } from "../lib/commands.js";
import { makeElement, makeIcon } from "../lib/dom.js";
import { formatNumber } from "../lib/format.js";
import { translate } from "../lib/text.js";
import { showError } from "../lib/toast.js";
import { statusLine } from "../search/parts.js";

export function indexCard() {
  const text = makeElement("span.text");
  const pause = makeElement("button.icon-button.pause", {
    type: "button",
    async onclick() {
      try {
        const config = await getConfig();
        await setConfig({ ...config, paused: !config.paused });
      } catch (e) {
        showError(e);
      }
    },
  });
  const bar = makeElement("i");
  const meter = makeElement("div.meter", bar);
  const current = makeElement("div.current");
  const element = makeElement("div.index-card.glass", makeElement("div.line", text, pause), meter, current);
  let files = null;
  let state = {};

  const draw = () => {
    const s = state ?? {};
    text.textContent = statusLine(s, files).text;
    const measured = s.running && (s.phase === "reading" || s.phase === "deepening") && s.total > 0;
    meter.classList.toggle("endless", !!s.running && !measured);
    meter.classList.toggle("idle", !s.running);
    bar.style.width = measured ? `${(Math.min(s.done ?? 0, s.total) / s.total) * 100}%` : s.running ? "" : "0";
    if (s.running && s.current) {
      current.hidden = false;
      // Laid out left to right inside a right-to-left line, so the cut
      // falls at the start and the file's name stays visible.
      current.replaceChildren(makeElement("span", s.current));
      current.title = s.current;
    } else if (s.failed > 0) {
      current.hidden = false;
      current.textContent = translate("status.failed", { n: formatNumber(s.failed) });
      current.title = "";
    } else {
      current.hidden = true;
    }
    const paused = !!s.paused;
    pause.title = translate(paused ? "status.paused" : "settings.pause");
    pause.replaceChildren(makeIcon(paused ? "play" : "pause", 14));
  };
  draw();
  return {
    element,
    setState(next) {
      state = next ?? {};
      draw();
    },
    setFiles(n) {
      files = n;
      draw();
    },
  };
}

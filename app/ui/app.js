// The page's start: reads the settings, sets language and theme, and builds
// the search panel ("#panel") or the main window into #app.
import { readKept, reloadPage } from "./lib/carry.js";
import { getConfig, onEvent } from "./lib/commands.js";
import { startSparkles } from "./lib/sparkles.js";
import { loadTexts, setLanguage } from "./lib/text.js";
import { applyTheme, onSchemeChange } from "./lib/theme.js";

// The endless decorations (the aurora, the search box's rim, the empty
// heading's sweep and its orb, the primary button's shine, and the backdrop's
// flow) run while someone is at the window. After REST_AFTER ms without a
// pointer or key, or while the window is not the one in front, they rest
// where they are: every frame they ask for is a full window drawn again, which
// keeps processors busy and makes every command of both windows wait for it.
// Any input brings them back.
const REST_AFTER = 8000;

function restWhenIdle() {
  const root = document.documentElement;
  let last = performance.now();
  let timer = 0;
  const apply = () => {
    const idle = performance.now() - last >= REST_AFTER;
    root.toggleAttribute("data-rest", idle || !document.hasFocus());
  };
  const check = () => {
    const left = REST_AFTER - (performance.now() - last);
    timer = left > 0 ? setTimeout(check, left) : 0;
    apply();
  };
  // Called for every pointer move: a clock reading, and the timer only when none runs.
  const input = () => {
    last = performance.now();
    if (root.hasAttribute("data-rest")) apply();
    if (!timer) timer = setTimeout(check, REST_AFTER);
  };
  for (const type of ["pointerdown", "keydown", "wheel", "touchstart"]) {
    addEventListener(type, input, { capture: true, passive: true });
  }
  // The web view sends moves of its own where the pointer stands still (after
  // a layout or a scroll): only a move to somewhere else is someone there.
  let at = "";
  addEventListener("pointermove", (e) => {
    const here = `${e.screenX},${e.screenY}`;
    if (here === at) return;
    at = here;
    input();
  }, { capture: true, passive: true });
  addEventListener("focus", input);
  addEventListener("blur", apply);
  input();
  apply();
}

async function boot() {
  const root = document.getElementById("app");
  // The window's own modules load while the texts and the settings are read,
  // so the start waits once instead of three times in a row. Nothing in them
  // reads a text or a setting before it is built.
  const panel = location.hash === "#panel";
  const built = panel ? import("./panel.js") : import("./main/window.js");
  built.catch(() => {}); // its failure is met where it is awaited
  readKept();
  await loadTexts();
  let config = {};
  try {
    config = await getConfig();
  } catch {
    // The defaults below stand in; the page still works.
  }
  const language = config.language ?? "auto";
  setLanguage(language);
  applyTheme(config.theme ?? "system", config.accent ?? "gold");
  onSchemeChange(async () => {
    try {
      const fresh = await getConfig();
      applyTheme(fresh.theme, fresh.accent);
    } catch {
      // The theme stays as it was.
    }
  });
  onEvent("config", (payload) => {
    if (!payload) return;
    applyTheme(payload.theme, payload.accent);
    // A new language applies everywhere through a fresh page.
    if (payload.language !== language) reloadPage();
  });
  document.addEventListener("contextmenu", (e) => {
    if (!e.target.closest?.("input, textarea")) e.preventDefault();
  });
  startSparkles();
  restWhenIdle();
  if (panel) {
    const { buildPanel } = await built;
    await buildPanel(root, config);
  } else {
    const { buildMainWindow } = await built;
    await buildMainWindow(root, config);
  }
  document.documentElement.dataset.ready = "true";
}

boot();

// The page's start: reads the settings, sets language and theme, and builds
// the search panel ("#panel") or the main window into #app.
import { readKept, reloadPage } from "./lib/carry.js";
import { getConfig, onEvent } from "./lib/commands.js";
import { startSparkles } from "./lib/effects.js";
import { loadTexts, setLanguage } from "./lib/text.js";
import { applyTheme, onSchemeChange } from "./lib/theme.js";

async function boot() {
  const root = document.getElementById("app");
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
  // A window the user is not working in keeps its look, but its endless
  // decorations rest: drawn in software they slow every frame of the window
  // in front, and they burn power where nobody is looking.
  const rest = () => document.documentElement.toggleAttribute("data-rest", !document.hasFocus());
  addEventListener("focus", rest);
  addEventListener("blur", rest);
  rest();
  if (location.hash === "#panel") {
    const { buildPanel } = await import("./panel.js");
    await buildPanel(root, config);
  } else {
    const { buildMainWindow } = await import("./main/window.js");
    await buildMainWindow(root, config);
  }
  document.documentElement.dataset.ready = "true";
}

boot();

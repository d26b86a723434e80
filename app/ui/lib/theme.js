// Theme and accent live as attributes of the root element; the stylesheet
// does the rest.
const dark = () => globalThis.matchMedia?.("(prefers-color-scheme: dark)").matches ?? false;

export function applyTheme(theme, accent) {
  const isDark = theme === "dark" || (theme === "system" && dark());
  document.documentElement.dataset.theme = isDark ? "dark" : "light";
  document.documentElement.dataset.accent = String(accent ?? "gold");
}

// Calls handler when the system's colour-scheme preference changes.
export function onSchemeChange(handler) {
  globalThis.matchMedia?.("(prefers-color-scheme: dark)").addEventListener("change", handler);
}

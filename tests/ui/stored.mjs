// A Config kept in the page as the application keeps config.json: get_config
// reads it, set_config replaces it and answers it, and the test can change
// it behind the page's back (as the tray's pause item does).
import { answer } from "./harness.mjs";

export const fullConfig = {
  roots: [{ path: "/home/ana/Pictures", exclude: ["old"] }],
  rules: { skip_folders: ["node_modules"], skip_extensions: ["gif"], skip_kinds: [] },
  ocr: true,
  device: "auto",
  hotkey: "Ctrl+Shift+Space",
  theme: "light",
  accent: "gold",
  language: "en",
  autostart: false,
  only_on_power: false,
  paused: false,
  setup_done: true,
  faces: false,
  updates: false,
  speech: false,
  door: { enabled: false, port: 47600, token: "" },
};

export async function keepConfig(page, config) {
  await page.evaluate((c) => (globalThis.__stored = c), config);
  await answer(page, "get_config", () => structuredClone(globalThis.__stored));
  await answer(page, "set_config", (args) => {
    const next = structuredClone(args.settings);
    if (next.door?.enabled && !next.door.token) next.door.token = "tok".repeat(21) + "end";
    globalThis.__stored = next;
    return structuredClone(next);
  });
}

export const stored = (page) => page.evaluate(() => globalThis.__stored);
export const setStored = (page, change) => page.evaluate((c) => Object.assign(globalThis.__stored, c), change);

// The number of event listeners the page holds through the shell.
export const listenerCount = (page) =>
  page.evaluate(() => [...globalThis.__mock.listeners.values()].reduce((n, set) => n + set.size, 0));

// Lets queued answers and the microtasks after them run.
export const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 30)));

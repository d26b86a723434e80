// The page's only door to the application. Commands go to the window's
// message handler and come back as one answer or an error text; events the
// application sends arrive through the hook below; local files are read
// from the application's own loopback file server.

import { fromWire } from "./lib/paths.js";

const bridge = globalThis.webkit?.messageHandlers?.quenzo;
const label = location.hash.slice(1);
const listeners = new Map();

// The application refuses messages nested deeper than this; one nested
// tens of thousands deep crashes the web process as it is posted, so it is
// refused here, before it goes.
const deepestMessage = 256;

// Whether arrays and objects lie more than `limit` levels inside each other,
// level by level (each value once per level), so a loop ends too.
function nestedDeeperThan(value, limit) {
  let level = [value];
  for (let depth = 0; level.length; depth++) {
    const next = new Set();
    for (const v of level) {
      if (v === null || typeof v !== "object") continue;
      if (depth + 1 > limit) return true;
      for (const member of Array.isArray(v) ? v : Object.values(v)) if (member !== null && typeof member === "object") next.add(member);
    }
    level = [...next];
  }
  return false;
}

// Calls sent and not yet answered. The backdrop holds its drawings while
// one waits: drawn on a processor, a drawing keeps the page's thread for
// longer than a whole round trip, and the answer would wait behind it.
let waiting = 0;
Object.defineProperty(globalThis, "__quenzoWaiting", { get: () => waiting });

function send(command, args) {
  if (!bridge) return Promise.reject(new Error("not inside Quenzo"));
  const message = { command, args: args ?? {}, label };
  if (nestedDeeperThan(message, deepestMessage)) return Promise.reject(new Error("a message nested too deep"));
  waiting += 1;
  const done = () => {
    waiting -= 1;
  };
  const reply = bridge.postMessage(message);
  reply.then(done, done);
  return reply;
}

// Runs one of the application's commands; resolves with its answer, or
// rejects with its error text.
export function invoke(command, args) {
  return send(command, args).then(
    (text) => JSON.parse(text),
    (e) => {
      throw typeof e === "string" ? e : e?.message ?? String(e);
    },
  );
}

// Calls handler({event, payload}) for every such event; returns a function
// that stops it.
export function listen(event, handler) {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(handler);
  return () => unlisten(event, handler);
}

export function unlisten(event, handler) {
  listeners.get(event)?.delete(handler);
}

// The application delivers each event by calling this.
Object.defineProperty(globalThis, "__quenzoEvent", {
  value(event, payload) {
    for (const handler of [...(listeners.get(event) ?? [])]) {
      try {
        handler({ event, payload });
      } catch (e) {
        console.error(e);
      }
    }
  },
});

// Files dragged from another program onto this window: handler({type,
// paths}) with type "enter", "over", "leave" or "drop" (paths are given on
// "drop" only, as local file paths). Returns a function that stops it.
const dropHandlers = new Set();
export function onDragDrop(handler) {
  dropHandlers.add(handler);
  return () => dropHandlers.delete(handler);
}

// The application delivers each drag step by calling this, each path as a
// member "path" of its own object (with "path_bytes" for a name that is not
// UTF-8), so the page gets the exact name.
Object.defineProperty(globalThis, "__quenzoDrop", {
  value(type, items) {
    const paths = (items ?? []).map((item) => fromWire(item).path);
    for (const handler of [...dropHandlers]) {
      try {
        handler({ type, paths });
      } catch (e) {
        console.error(e);
      }
    }
  },
});

// An address from which the page may load a local file (picture, sound,
// video); the server checks that the file lies under a granted folder. The
// path is its text or its exact bytes (a Uint8Array), each byte sent as it is.
export function fileUrl(path) {
  const files = globalThis.__quenzoFiles;
  if (!files) return "";
  const bytes = typeof path === "string" ? new TextEncoder().encode(path) : path;
  const encoded = bytes
    .reduce((s, b) => s + (/[A-Za-z0-9\-._~\/]/.test(String.fromCharCode(b)) ? String.fromCharCode(b) : "%" + b.toString(16).toUpperCase().padStart(2, "0")), "");
  return `${files.origin}/${files.token}${encoded.startsWith("/") ? "" : "/"}${encoded}`;
}

// Window operations of the window that shows this page.
export const minimize = () => invoke("window:minimize");
export const toggleMaximize = () => invoke("window:toggle_maximize");
export const closeWindow = () => invoke("window:close");
export const startDragging = () => invoke("window:start_dragging");

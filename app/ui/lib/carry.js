// What a page keeps across its own reload: a new language applies through a
// fresh page, and the user should find it where they were (the setup step,
// the view, the typed query). Each part of the page that has something to
// keep registers a function giving it; the reload writes them all to the
// window's session storage, and the next start reads them once.
const key = "quenzo.kept";
const keepers = new Set();
let kept;

// fn() gives an object of values to keep; returns a function that stops it.
export function keepAcrossReload(fn) {
  keepers.add(fn);
  return () => keepers.delete(fn);
}

// Reloads the page with what its parts keep.
export function reloadPage() {
  const values = {};
  for (const fn of [...keepers]) {
    try {
      Object.assign(values, fn());
    } catch {
      // A part that cannot say what it keeps loses only that.
    }
  }
  try {
    sessionStorage.setItem(key, JSON.stringify(values));
  } catch {
    // Without storage the page still reloads, as it did.
  }
  location.reload();
}

// What the last reload kept, read once per page start: the storage is
// emptied when read, so a later start begins afresh.
function keptValues() {
  if (kept !== undefined) return kept;
  kept = {};
  try {
    const text = sessionStorage.getItem(key);
    sessionStorage.removeItem(key);
    const value = text ? JSON.parse(text) : null;
    if (value && typeof value === "object" && !Array.isArray(value)) kept = value;
  } catch {
    // Nothing kept.
  }
  return kept;
}

// The value a part kept under its name, given out once: a part built again
// later in the page's life begins afresh.
export function takeKept(name) {
  const values = keptValues();
  const value = values[name];
  delete values[name];
  return value ?? null;
}

// Read at the page's start, before any part asks.
export const readKept = () => void keptValues();

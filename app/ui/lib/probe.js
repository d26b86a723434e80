// What the page's tests and benchmarks may read of a view's inner state that
// no element shows (where the map placed each file, its zoom and pan): a
// view offers a reader under its name. Nothing in the page reads them; a
// test imports this module inside the page, which gives it the page's own
// instance, so no element and no global carries them.
const readers = new Map();

// read() gives the state at the moment it is asked; a view built again
// offers its reader again, and the last one stands.
export function offerProbe(name, read) {
  readers.set(name, read);
}

// The named view's state now, or null if it has offered none.
export function probe(name) {
  const read = readers.get(name);
  return read ? read() : null;
}

// Texts of the sketch overlay (the title bar's drawing button uses sketch.open).
export default {
  "sketch.open": "Search by drawing",
};

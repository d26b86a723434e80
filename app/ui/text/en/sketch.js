// Texts of the sketch overlay (the title bar's drawing button uses sketch.open).
export default {
  "sketch.open": "Search by drawing",
  "sketch.title": "Draw what you're looking for",
  "sketch.clear": "Clear",
  "sketch.find": "Find",
};

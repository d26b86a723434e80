// The text areas, one per view group. Each has a table in text/en/ and one
// in text/vi/ with the same keys in the same order; a view that brings new
// texts adds its area here.
export const areas = [
  "common",
  "search",
  "main",
  "tidy",
  "map",
  "people",
  "ask",
  "sketch",
  "settings",
  "setup",
  "saved",
  "palette",
  "model",
];

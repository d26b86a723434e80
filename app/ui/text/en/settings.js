// Texts of the settings view (the index card's pause button uses settings.pause).
export default {
  "settings.pause": "Pause indexing",
};

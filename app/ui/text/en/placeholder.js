// Texts of the views that are not built yet.
export default {
  "placeholder.title": "Not built yet",
  "placeholder.body": "This part of Quenzo comes in a later version.",
  "placeholder.saved": "Saved searches",
  "placeholder.palette": "Command palette",
};

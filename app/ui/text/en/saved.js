// Texts of the saved searches in the sidebar.
export default {
  "collections.none": "Save a search to keep it here.",
  "collections.remove": "Remove",
  "watch.new": "{n} new in “{name}”",
};

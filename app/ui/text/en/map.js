// Texts of the map view.
export default {
  "map.title": "Everything, by meaning",
  "map.body": "Each dot is a file. Files that mean similar things sit close together.",
  "map.empty": "The map appears once a few files are read.",
  "map.hint": "Scroll to zoom · drag to move · click a kind to hide it",
  "map.related": "Tied to {count} related",
};

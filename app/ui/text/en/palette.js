// Texts of the command palette.
export default {
  "palette.placeholder": "Type a command or a search…",
  "palette.go": "Go",
  "palette.index": "Read new files now",
  "palette.language": "Tiếng Việt",
  "palette.search": "Search for",
};

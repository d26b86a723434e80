// Texts of the tidy view (the search view's belongs-in pill uses tidy.files).
export default {
  "tidy.files": "{n} files",
};

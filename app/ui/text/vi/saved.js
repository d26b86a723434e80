// Texts of the saved searches in the sidebar.
export default {
  "collections.none": "Lưu một lượt tìm để giữ nó ở đây.",
  "collections.remove": "Gỡ bỏ",
  "watch.new": "{n} tệp mới trong “{name}”",
};

// Texts of the views that are not built yet.
export default {
  "placeholder.title": "Chưa làm xong",
  "placeholder.body": "Phần này của Quenzo sẽ có trong phiên bản sau.",
  "placeholder.saved": "Tìm kiếm đã lưu",
  "placeholder.palette": "Bảng lệnh",
};

// Texts of the command palette.
export default {
  "palette.placeholder": "Gõ một lệnh hoặc điều cần tìm…",
  "palette.go": "Đi tới",
  "palette.index": "Đọc tệp mới ngay",
  "palette.language": "English",
  "palette.search": "Tìm",
};

// Texts of the sketch overlay (the title bar's drawing button uses sketch.open).
export default {
  "sketch.open": "Tìm bằng hình vẽ",
  "sketch.title": "Vẽ thứ bạn đang tìm",
  "sketch.clear": "Xóa",
  "sketch.find": "Tìm",
};

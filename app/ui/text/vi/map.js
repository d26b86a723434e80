// Texts of the map view.
export default {
  "map.title": "Mọi thứ, theo ý nghĩa",
  "map.body": "Mỗi chấm là một tệp. Những tệp có ý nghĩa giống nhau nằm gần nhau.",
  "map.empty": "Bản đồ sẽ hiện ra khi đã đọc được vài tệp.",
  "map.hint": "Cuộn để phóng to · kéo để di chuyển · bấm vào một loại để ẩn nó",
  "map.related": "Gắn với {count} tệp liên quan",
};

// Texts of the embedding model's state: the search's notice, the index card
// and Settings (the setup flow's failure line uses model.failed).
export default {
  "model.label": "Mô hình tìm kiếm",
  "model.missing": "Chưa tải về (865 MB, chỉ một lần). Quenzo bắt đầu đọc khi đã có mô hình.",
  "model.starting": "Đang bắt đầu tải…",
  "model.downloading": "Đang tải · {done} / {total}",
  "model.checking": "Đang kiểm tra bản tải về…",
  "model.failed": "Không tải được mô hình. Hãy kiểm tra kết nối Internet rồi thử lại.",
  "model.ready": "Đã tải về, sẵn sàng",
  "model.download": "Tải mô hình về",
  "model.retry": "Thử lại",
  "model.waiting": "Quenzo sẽ bắt đầu đọc khi mô hình đã tải về.",
  "model.card.downloading": "Đang tải mô hình",
  "model.card.progress": "{done} / {total}",
  "model.card.failed": "Chưa tải xong mô hình",
  "model.card.ready": "Mô hình đã sẵn sàng",
  "model.notice.title": "Cần có mô hình để tìm",
  "model.notice.body": "Quenzo tìm tệp bằng một mô hình chạy ngay trên máy này. Chỉ cần tải về một lần (865 MB), rồi Quenzo sẽ bắt đầu đọc tệp của bạn.",
  "model.notice.readyTitle": "Mô hình đã sẵn sàng",
  "model.notice.ready": "Quenzo đang đọc tệp của bạn; kết quả sẽ hiện ra dần khi tệp được đọc.",
};

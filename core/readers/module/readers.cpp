/*
 * Forwards each reader call through the function table of the readers module. The wrappers share
 * one slot, g_module, and begin with open(), which turns the slot's module head into the full
 * table. No call has to come first, since each wrapper asks for the table itself. Where the return
 * type can carry an error, a failed open is passed on; the other wrappers give an empty or false
 * answer.
 */
#include "core/readers/module/readers.h"

namespace quenzo::readers {

namespace {

ModuleSlot g_module{kReadersModule};

}  // namespace

Result<const ReaderCalls*> open() {
  auto head = g_module.get();
  if (!head) return head.error();
  // The cast relies on head being the first member of ReaderCalls: the module hands out the
  // address of that member, which is also the address of its table. Moving head would make the
  // calls read from wrong places.
  return reinterpret_cast<const ReaderCalls*>(*head);
}

Result<Picture> load_image(const std::string& path) {
  auto calls = open();
  if (!calls) return calls.error();
  // Table entries are function pointers and cannot be overloaded, so the path form has its own
  // entry, load_image_at.
  return (*calls)->load_image_at(path);
}

Result<Picture> load_image(const CheckedFile& file) {
  auto calls = open();
  if (!calls) return calls.error();
  return (*calls)->load_image(file);
}

nlohmann::json read_exif(const CheckedFile& file) {
  auto calls = open();
  // An empty object, not a JSON null, so callers can look up keys as usual.
  return calls ? (*calls)->read_exif(file) : nlohmann::json::object();
}

Result<std::vector<std::uint8_t>> encode_jpeg(const Picture& picture, std::uint8_t quality) {
  auto calls = open();
  if (!calls) return calls.error();
  return (*calls)->encode_jpeg(picture, quality);
}

Result<std::string> ocr_picture(const Picture& picture) {
  auto calls = open();
  if (!calls) return calls.error();
  return (*calls)->ocr_picture(picture);
}

std::vector<std::string> list_ocr_languages() {
  auto calls = open();
  return calls ? (*calls)->list_ocr_languages() : std::vector<std::string>{};
}

Result<std::vector<Section>> read_document(const CheckedFile& file) {
  auto calls = open();
  if (!calls) return calls.error();
  return (*calls)->read_document(file);
}

Result<std::vector<std::string>> pdf_page_texts(const CheckedFile& file) {
  auto calls = open();
  if (!calls) return calls.error();
  return (*calls)->pdf_page_texts(file);
}

bool has_enough_text(std::string_view text) {
  auto calls = open();
  // False can mean too little text or no module; a caller who must know which calls open() first.
  return calls && (*calls)->has_enough_text(text);
}

Result<std::shared_ptr<PdfDocument>> open_pdf(const std::string& path) {
  auto calls = open();
  if (!calls) return calls.error();
  return (*calls)->open_pdf_at(path);
}

Result<std::shared_ptr<PdfDocument>> open_pdf(const CheckedFile& file) {
  auto calls = open();
  if (!calls) return calls.error();
  return (*calls)->open_pdf(file);
}

Result<std::uint32_t> pdf_page_count(const PdfDocument& document) {
  auto calls = open();
  if (!calls) return calls.error();
  return (*calls)->pdf_page_count(document);
}

Result<Picture> render_pdf_page(PdfDocument& document, std::uint32_t index, std::uint32_t side) {
  auto calls = open();
  if (!calls) return calls.error();
  return (*calls)->render_pdf_page(document, index, side);
}

}  // namespace quenzo::readers

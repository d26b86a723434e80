#include "core/readers/documents/pdf_text.h"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/utf8.h"
#include "core/text/text.h"
#include "platform/poppler/poppler_log.h"

namespace quenzo {

namespace {

// "error (123): Couldn't read xref table" gives "Couldn't read xref table".
std::string reader_reason() {
  std::string m = last_poppler_message();
  if (m.starts_with("error")) {
    const std::size_t colon = m.find(": ");
    if (colon != std::string::npos) m.erase(0, colon + 2);
  }
  return m.empty() ? "the document can't be loaded" : utf8_lossy(m);
}

Error cannot_read(const std::string& reason) {
  return Error("can't read the PDF's text").because(reason);
}

Result<std::vector<std::string>> read_pages(const CheckedFile& file) {
  clear_poppler_message();
  // Poppler opens a name itself: the descriptor's own name keeps it on the
  // checked inode.
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(file.proc_path()));
  if (!doc) return cannot_read(reader_reason());
  // Poppler opens a PDF with only an owner password as if it were plain;
  // such files are refused like those that need a password.
  if (doc->is_locked() || doc->is_encrypted()) return cannot_read("the PDF is encrypted");

  std::vector<std::string> pages;
  const int count = doc->pages();
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) break;  // the list ends before the first page that fails
    const poppler::byte_array utf8 =
        page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    pages.push_back(tidy_paragraphs(utf8_lossy(std::string_view(utf8.data(), utf8.size()))));
  }
  return pages;
}

}  // namespace

Result<std::vector<std::string>> pdf_page_texts(const std::string& path) {
  // Opened here first so that a missing or unreadable file reports the
  // system's reason, which Poppler does not pass on.
  OpenRefusal why;
  auto file = CheckedFile::open(path, std::nullopt, &why);
  if (!file) return cannot_read(why.changed() ? why.reason() : std::strerror(why.error_number));
  return pdf_page_texts(*file);
}

Result<std::vector<std::string>> pdf_page_texts(const CheckedFile& file) {
  capture_poppler_messages();
  try {
    return read_pages(file);
  } catch (...) {
    return Error("the PDF's text can't be read");
  }
}

bool has_enough_text(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (is_alphanumeric(next_code_point(text, pos)) && ++count >= 200) return true;
  }
  return false;
}

}  // namespace quenzo

#include "core/readers/documents/office.h"

#include <algorithm>

#include "base/ascii.h"
#include "base/utf8.h"
#include "core/readers/documents/html_rtf.h"
#include "core/readers/documents/office_formats.h"
#include "core/readers/documents/office_xml.h"
#include "core/readers/documents/office_zip.h"
#include "core/readers/documents/text_decode.h"
#include "core/text/text.h"

namespace quenzo {

namespace {

constexpr std::size_t kBookMaxBytes = 4000000;  // gathered text of one e-book

// The lower-cased text after the last "." of the file name; empty for a
// name without one or whose only "." leads it.
std::string extension_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name =
      std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return ascii_lower(name.substr(dot + 1));
}

std::vector<Section> one_section(std::string_view text) {
  std::vector<Section> out;
  if (auto s = make_section(text, std::nullopt)) out.push_back(std::move(*s));
  return out;
}

Result<std::vector<Section>> read_word_processing(const ZipArchive& archive) {
  auto main = zip_part_text(archive, "word/document.xml");
  if (!main) return main.error();
  std::string text = xml_text(*main, {"t"}, {"p", "br", "tr"}, {"tab"});
  for (const char* part : {"word/footnotes.xml", "word/endnotes.xml", "word/comments.xml"}) {
    auto xml = zip_part_text(archive, part);
    if (!xml) continue;
    const std::string extra = xml_text(*xml, {"t"}, {"p", "br"}, {"tab"});
    if (is_blank(extra)) continue;
    text += "\n\n";
    text += extra;
  }
  return one_section(text);
}

// Chapters in the byte order of their names, not the package's reading
// order.
Result<std::vector<Section>> read_ebook(const ZipArchive& archive) {
  std::vector<std::string> chapters;
  for (auto& name : archive.part_names()) {
    if (name.ends_with(".xhtml") || name.ends_with(".html") || name.ends_with(".htm")) {
      chapters.push_back(std::move(name));
    }
  }
  std::sort(chapters.begin(), chapters.end());
  std::string text;
  for (const auto& name : chapters) {
    auto html = zip_part_text(archive, name);
    if (!html) continue;
    text += html_text(*html);
    text += "\n\n";
    if (text.size() > kBookMaxBytes) break;
  }
  return one_section(text);
}

Result<std::string> opendocument_text(const CheckedFile& file) {
  auto archive = ZipArchive::open(file);
  if (!archive) return archive.error();
  auto content = zip_part_text(*archive, "content.xml");
  if (!content) return content.error();
  return xml_text(*content, {"p", "h", "span", "a"}, {"p", "h", "table-row", "line-break"},
                  {"tab", "table-cell"});
}

Result<std::vector<Section>> read_zip_document(const CheckedFile& file, const std::string& ext) {
  auto archive = ZipArchive::open(file);
  if (!archive) return archive.error();
  if (ext == "docx") return read_word_processing(*archive);
  if (ext == "xlsx") return read_spreadsheet(*archive);
  if (ext == "pptx") return read_presentation(*archive);
  return read_ebook(*archive);
}

}  // namespace

std::optional<Section> make_section(std::string_view text, std::optional<std::string> label) {
  std::string tidy = tidy_paragraphs(text);
  std::size_t pos = 0;
  std::size_t count = 0;
  while (pos < tidy.size() && count < kSectionMaxChars) {
    next_code_point(tidy, pos);
    ++count;
  }
  tidy.resize(pos);
  if (tidy.empty()) return std::nullopt;
  return Section{std::move(tidy), std::move(label)};
}

Result<std::string> opendocument_text(const std::string& path) {
  auto file = open_document_file(path);
  if (!file) return file.error();
  return opendocument_text(*file);
}

Result<std::vector<Section>> read_document(const std::string& path) {
  auto file = open_document_file(path);
  if (!file) return file.error();
  return read_document(*file);
}

Result<std::vector<Section>> read_document(const CheckedFile& file) {
  const std::string ext = extension_of(file.path());
  if (ext == "docx" || ext == "xlsx" || ext == "pptx" || ext == "epub") {
    return read_zip_document(file, ext);
  }
  if (ext == "odt" || ext == "ods" || ext == "odp") {
    auto text = opendocument_text(file);
    if (!text) return text.error();
    return one_section(*text);
  }
  auto bytes = file.read_all();
  if (!bytes) return bytes.error();
  const std::string text = decode_text(*bytes);
  if (ext == "html" || ext == "htm") return one_section(html_text(text));
  if (ext == "rtf") return one_section(rtf_text(text));
  return one_section(text);
}

}  // namespace quenzo

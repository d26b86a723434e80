// The document reader: one file of kind doc in, its text as Sections out,
// split where the format has natural parts (a workbook's sheets, a
// presentation's slides) and labelled for excerpts. Knows docx, xlsx, pptx,
// epub, odt/ods/odp, html/htm and rtf by extension; anything else is read as
// plain text. Every section is tidied (tidy_paragraphs), cut to 4000000 code
// points and never empty; a file without text gives an empty list.
// Only a regular file is read, and no more of it than its size when it was
// checked (CheckedFile).
// Failures: the operating system's or the ZIP reader's text, the refusal of
// a name that is not a regular file ("it is a folder", ...), "the file
// changed while it was read", or "no {} in the file" / "{} is too large" /
// the inflating error for a required part. Holds nothing between calls;
// safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/checked_file.h"
#include "base/error.h"

namespace quenzo {

struct Section {
  std::string text;                  // plain text, tidied, never empty
  std::optional<std::string> label;  // "Sheet: {}", "Slide {}"; none for whole documents
};

inline constexpr std::size_t kSectionMaxChars = 4000000;  // code points

Result<std::vector<Section>> read_document(const std::string& path);
// The same on a file already opened and checked; the format comes from the
// extension of file.path().
Result<std::vector<Section>> read_document(const CheckedFile& file);

// The text of an OpenDocument file (odt, ods, odp): content.xml's paragraphs,
// headings, table rows and cells.
Result<std::string> opendocument_text(const std::string& path);

// The last step every format shares: tidies the text and cuts it to
// kSectionMaxChars code points; nothing when that leaves it empty.
std::optional<Section> make_section(std::string_view text, std::optional<std::string> label);

}  // namespace quenzo

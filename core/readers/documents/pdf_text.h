// The text layer of a PDF, one tidied text per page from page 1, through
// Poppler's plain-text output; and the test of whether a page's text is
// worth indexing as text. Reading stops before the first page the reader
// cannot give, so positions match page numbers up to there. Every encrypted
// PDF is refused, even one that opens without a password. Poppler reads the
// checked file's own inode (CheckedFile), never a name that may have changed.
// Failures: "can't read the PDF's text: {}" (the system's or the reader's
// reason, the refusal of a name that is not a regular file, or "the PDF is
// encrypted"); "the PDF's text can't be read" when
// the reader aborts. Safe from any thread; Poppler's own messages are kept
// off standard error for the whole process.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/checked_file.h"
#include "base/error.h"

namespace quenzo {

Result<std::vector<std::string>> pdf_page_texts(const std::string& path);
Result<std::vector<std::string>> pdf_page_texts(const CheckedFile& file);

// At least 200 letters (Alphabetic) and digits (Nd, Nl, No).
bool has_enough_text(std::string_view text);

}  // namespace quenzo

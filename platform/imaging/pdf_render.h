// PDF pages as pictures, through Poppler: open a document, count its pages,
// render one page so that its longer side has a given length. The size comes
// from the page's crop box turned by its /Rotate, in 32-bit floats; the page
// is drawn on white paper at the resolution that gives exactly that size.
// Poppler reads the checked file's own inode (CheckedFile), never a name
// that may have changed meanwhile.
// Failures: the system's reason when the file cannot be opened, "not a
// file" for a name that is not a regular file (a link included); "Poppler
// can't open the PDF ({})" with the reason ("the PDF needs a password", or
// Poppler's own); "there is no page {n} in the PDF"; "the page can't be
// rendered". A document is used by one thread at a time; different documents
// may render on different threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/checked_file.h"
#include "base/error.h"
#include "base/picture.h"

namespace quenzo {

class PdfDocument;  // an open Poppler document, freed with its last handle

Result<std::shared_ptr<PdfDocument>> open_pdf(const std::string& path);
// The document keeps a descriptor of its own: `file` may go first.
Result<std::shared_ptr<PdfDocument>> open_pdf(const CheckedFile& file);

Result<std::uint32_t> pdf_page_count(const PdfDocument& document);

// Page `index` from 0, its longer side `side` pixels (up to rounding), the
// shorter one in the page's proportions.
Result<Picture> render_pdf_page(PdfDocument& document, std::uint32_t index, std::uint32_t side);

// The picture size render_pdf_page gives a page of w x h units (after its
// turn): scale = side / max(w, h, 1) (a NaN side passed over), each side
// round(side x scale) in 32-bit floats, saturated to 32 bits, at least 1.
struct PdfPageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
PdfPageSize pdf_render_size(float w, float h, std::uint32_t side);

}  // namespace quenzo

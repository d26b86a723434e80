// The readers of the ZIP-based formats whose text splits into several
// sections, for read_document. They take an open archive (one thread at a
// time) and return the sections in document order; a sheet or slide part
// that cannot be read ends the reading with zip_part_text's failure, while
// optional parts (shared strings, the workbook, notes pages) are passed over.
#pragma once

#include <vector>

#include "base/error.h"
#include "core/readers/documents/office.h"
#include "core/readers/documents/office_zip.h"

namespace quenzo {

// One section per sheet with text, labelled "Sheet: {}".
Result<std::vector<Section>> read_spreadsheet(const ZipArchive& archive);

// One section per slide with text, labelled "Slide {}", notes appended.
Result<std::vector<Section>> read_presentation(const ZipArchive& archive);

}  // namespace quenzo

// Reading one PDF for the index run: pages with enough text become text
// `page` segments (one per 1800-character chunk); other pages are rendered at
// 1280 pixels and embedded as pictures with their short text or kept OCR text;
// blank pages add nothing. The first pass reads job.first_pages pages, the
// deepening pass goes on from the row's progress up to job.deep_pages,
// handing each step of kDeepeningStep pages to keep_deepened. Text
// and pictures both come from the checked file (CheckedFile) it is given.
// Failures: "the PDF has no pages that can be read (it may need a password)",
// "stopped", the engine's own and those of keep_deepened; text extraction,
// opening and rendering failures are dropped (the page falls back to its
// text).
#pragma once

#include "base/checked_file.h"
#include "core/store/file_table.h"
#include "core/index/job.h"

namespace quenzo {

Result<FileResult> index_pdf(const IndexJob& job, const FileRow& row, const CheckedFile& file,
                             Pass pass);

}  // namespace quenzo

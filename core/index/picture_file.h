// Reading one picture or screenshot for the index run: its EXIF facts, size
// and insights into info, one picture vector (budget 280 for a screenshot,
// 140 otherwise) and, with the ocr setting on, the OCR text when it is worth
// keeping. Never partial; the stop flag is not read (a picture is always read
// whole). Pixels and EXIF both come from the checked file (CheckedFile) it is
// given. Failure texts: the picture loader's and the engine's.
#pragma once

#include <optional>
#include <string>

#include "base/checked_file.h"
#include "base/error.h"
#include "base/picture.h"
#include "core/store/file_table.h"
#include "core/index/job.h"

namespace quenzo {

// The OCR text to keep: more than 7 letters or digits and at least 2 words;
// nothing when the flag is off or OCR fails.
std::optional<std::string> ocr_step(bool ocr, const Picture& picture);
// The keep rule of ocr_step on a text.
bool ocr_text_worth_keeping(std::string_view text);

Result<FileResult> index_picture(const IndexJob& job, const FileRow& row, const CheckedFile& file);

}  // namespace quenzo

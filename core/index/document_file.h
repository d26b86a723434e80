// Reading one document (office files, text, HTML, RTF) into passage segments
// for the index run: the whole document is read and cut into passages of at
// most 1800 characters in both passes; the first pass keeps passages up to
// its limit, the deepening pass those from the stored progress up to its
// own, handing each step of kDeepeningStep passages to keep_deepened and
// stopping between steps. Reads the checked file (CheckedFile) it is given;
// uses the job's engine on the caller's thread; writes nothing itself.
// Failure texts: the document reader's, "no text in the file", "stopped",
// the engine's, and those of keep_deepened.
#pragma once

#include "base/checked_file.h"
#include "base/error.h"
#include "core/store/file_table.h"
#include "core/index/job.h"

namespace quenzo {

inline constexpr std::size_t kPassageChars = 1800;
inline constexpr std::size_t kClipChars = 200;

Result<FileResult> index_document(const IndexJob& job, const FileRow& row, const CheckedFile& file,
                                  Pass pass);

}  // namespace quenzo

// index_file: what the index run reads from one file in one pass. Checks the
// file is still there ("the file is gone"), reads it by its kind, then puts
// the "name" segment first (first pass) or marks every segment late
// (deepening pass). Writes nothing; the run stores the result. Kinds whose
// reader is not part of this build fail with "reading {kind} files is not
// built yet", so such a file is reported, never stored as read.
#pragma once

#include "core/base/error.h"
#include "core/store/file_table.h"
#include "core/index/job.h"

namespace quenzo {

Result<FileResult> index_file(const IndexJob& job, const FileRow& row, Pass pass);

}  // namespace quenzo

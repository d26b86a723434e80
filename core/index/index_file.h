// index_file: what the index run reads from one file in one pass. Checks the
// file is still there ("the file is gone"), opens it once as a CheckedFile of
// the size the walk recorded, reads it by its kind from that descriptor, then
// puts the "name" segment first (first pass) or marks every segment late
// (deepening pass). Writes nothing but the deepening's steps, through the
// job's keep_step; the run stores the result.
//
// A file that is no longer the regular file the walk saw (a link, folder,
// pipe or device in its place, or another size), or that is written to while
// it is read, fails with "the file changed while it was read": the next walk
// sees its new size or time and it is read again then. One that cannot be
// opened for another reason fails with "can't open the file: {}", and one
// whose path is longer than the system opens with "the path is too long to
// open: {n} bytes, the system's limit is {limit}".
#pragma once

#include "base/checked_file.h"
#include "base/error.h"
#include "core/store/file_table.h"
#include "core/index/job.h"

namespace quenzo {

Result<FileResult> index_file(const IndexJob& job, const FileRow& row, Pass pass);

// For a reader in the deepening pass, at a step's end (the step's segments
// embedded, its progress set): hands the step to the job's keep_step with
// its segments late, then empties them. Nothing is kept of a file written to
// meanwhile (kFileChangedText), nor without a keeper. Fails with that text
// or the store's failure.
Status keep_deepened(const IndexJob& job, const FileRow& row, const CheckedFile& file, FileResult& step);

}  // namespace quenzo

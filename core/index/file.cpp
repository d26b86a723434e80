/*
 * Sends a file to the reader for its kind and adjusts the segments that come back according to the
 * pass. A failure from the reader is returned before any segment is touched.
 */
#include "core/index/file.h"

#include <sys/stat.h>

#include "core/index/document_file.h"
#include "core/index/pdf_file.h"
#include "core/index/picture_file.h"
#include "core/index/recordings.h"

namespace quenzo {

namespace {

Result<FileResult> read_by_kind(const IndexJob& job, const FileRow& row, Pass pass) {
  switch (row.kind) {
    case FileKind::pdf:
      return index_pdf(job, row, pass);
    case FileKind::doc:
      return index_document(job, row, pass);
    case FileKind::image:
    case FileKind::screenshot:
      return index_picture(job, row);
    case FileKind::audio:
      return index_recording(job, row.path, row.progress, pass);
    case FileKind::video:
      return index_video(job, row.path, row.progress, pass);
  }
  // Reached only when row.kind holds a value outside the cases above.
  return Error("unknown kind of file");
}

}  // namespace

Result<FileResult> index_file(const IndexJob& job, const FileRow& row, Pass pass) {
  struct stat st;
  // lstat does not follow links, so a link whose target is missing still passes this check.
  if (::lstat(row.path.c_str(), &st) != 0) return Error("the file is gone");
  auto result = read_by_kind(job, row, pass);
  if (!result) return result;
  if (pass == Pass::first) {
    result->segments.insert(result->segments.begin(), Segment{});
  } else {
    for (Segment& s : result->segments) s.late = true;
  }
  return result;
}

}  // namespace quenzo

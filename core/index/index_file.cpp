#include "core/index/index_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <string>

#include "base/checked_file.h"
#include "core/index/document_file.h"
#include "core/index/pdf_file.h"
#include "core/index/picture_file.h"
#include "core/index/recordings.h"

namespace quenzo {

namespace {

Result<FileResult> read_by_kind(const IndexJob& job, const FileRow& row, const CheckedFile& file,
                                Pass pass) {
  switch (row.kind) {
    case FileKind::pdf:
      return index_pdf(job, row, file, pass);
    case FileKind::doc:
      return index_document(job, row, file, pass);
    case FileKind::image:
    case FileKind::screenshot:
      return index_picture(job, row, file);
    case FileKind::audio:
      return index_recording(job, row, file, pass);
    case FileKind::video:
      return index_video(job, row, file, pass);
  }
  return Error("unknown kind of file");
}

// The system opens no path of PATH_MAX bytes or more, though a file deep in
// folders of long names has one: the walk lists it, and it fails as what it
// is rather than as gone.
Error path_too_long(const std::string& path) {
  return Error("the path is too long to open: " + std::to_string(path.size()) +
               " bytes, the system's limit is " + std::to_string(PATH_MAX - 1));
}

// The row's file as the walk saw it: a regular file of the recorded size.
Result<CheckedFile> open_walked_file(const FileRow& row) {
  OpenRefusal why;
  auto file = CheckedFile::open(row.path, row.size, &why);
  if (file) return file;
  if (why.changed()) return Error(kFileChangedText);
  if (why.error_number == ENOENT || why.error_number == ENOTDIR) return Error("the file is gone");
  if (why.error_number == ENAMETOOLONG) return path_too_long(row.path);
  return Error("can't open the file").because(file.error());
}

}  // namespace

Status keep_deepened(const IndexJob& job, const FileRow& row, const CheckedFile& file, FileResult& step) {
  if (!job.keep_step) return {};
  if (Status same = file.unchanged(); !same) return same;
  for (Segment& s : step.segments) s.late = true;
  step.partial = true;
  if (Status kept = job.keep_step(row, step); !kept) return kept;
  step.segments.clear();
  return {};
}

Result<FileResult> index_file(const IndexJob& job, const FileRow& row, Pass pass) {
  struct stat st;
  if (::lstat(row.path.c_str(), &st) != 0) {
    if (errno == ENAMETOOLONG) return path_too_long(row.path);
    return Error("the file is gone");
  }
  auto file = open_walked_file(row);
  if (!file) return file.error();
  auto result = read_by_kind(job, row, *file, pass);
  // Written to while it was read: whatever was read, or whatever failed,
  // is not the file's content, so the change is the answer.
  if (Status same = file->unchanged(); !same) return same.error();
  if (!result) return result;
  if (pass == Pass::first) {
    result->segments.insert(result->segments.begin(), Segment{});
  } else {
    for (Segment& s : result->segments) s.late = true;
  }
  return result;
}

}  // namespace quenzo

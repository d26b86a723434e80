// ScannedFile: one file found by the folder walk (or a touch run's single
// path check): its full path, the configured root it was found under, its
// size in bytes, its last modification time in Unix seconds and its kind.
// Paths are byte strings as the file system gives them (normally UTF-8, but
// any bytes are kept as they are).
#pragma once

#include <cstdint>
#include <string>

#include "base/file_kind.h"

namespace quenzo {

struct ScannedFile {
  std::string path;
  std::string root;
  std::int64_t size = 0;
  double mtime = 0.0;
  FileKind kind = FileKind::image;
};

}  // namespace quenzo

// Thumbnails for the page: made once per file version and side, kept as PNG
// files named by the BLAKE3 digest of "path|size|mtime|side" in the cache
// folder's "thumbs", and answered as that file's path. A hit costs two
// metadata reads and one digest of a short text; an existing cache file is
// never opened. Two requests for one key in this process render once (the
// second waits and finds the file); each write goes to a temporary file of
// its own and is renamed into place, so the cache file is never a mix of
// two writes. Safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/native/picture.h"
#include "base/error.h"

namespace quenzo {

// Where pictures come from: the desktop's thumbnailers, and the icon for a
// file they can't picture.
class ThumbnailSource {
 public:
  virtual ~ThumbnailSource() = default;
  virtual Result<ShellPicture> thumbnail(const std::string& path, std::uint32_t side) = 0;
  virtual Result<ShellPicture> icon(const std::string& path, std::uint32_t side) = 0;
};

// 256 when absent, else clamped to 32..1024.
std::uint32_t thumbnail_side(std::optional<std::uint32_t> side);

// The cache file's name for a key: 24 hex digits of BLAKE3 + ".png".
std::string thumbnail_file_name(const std::string& path, std::uint64_t size, std::int64_t mtime_seconds,
                                std::uint32_t side);

// The cache file's path in `folder`, made when it is missing: the source's
// thumbnail, or its icon at min(side, 256) when that fails. Errors: the
// system's text for the source file's metadata, the folder or the rename;
// the icon attempt's text; "a broken thumbnail"; the PNG writer's text.
Result<std::string> cached_thumbnail(const std::string& path, std::uint32_t side, const std::string& folder,
                                     ThumbnailSource& source);

// The thumbnail command's body: cache_dir()/thumbs with the desktop source.
Result<std::string> thumbnail_command(const std::string& path, std::optional<std::uint32_t> side);

}  // namespace quenzo

// What the commands ask of the desktop that needs the toolkit: the file and
// folder pickers and the clipboard. The shell implements it over GTK on its
// main thread; callers on task threads block until the answer comes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace quenzo {

// The one filter of the example picker, in its order.
inline constexpr const char* kExampleFilterName = "Pictures, sound and video";
inline constexpr const char* kExampleExtensions[] = {"jpg", "jpeg", "png", "webp", "gif", "bmp",
                                                     "heic", "mp3", "wav", "m4a", "flac", "ogg",
                                                     "mp4", "mov", "mkv", "webm"};

class FilePickers {
 public:
  virtual ~FilePickers() = default;
  // One local file chosen with the example filter, or none (cancelled, or
  // not a local file).
  virtual std::optional<std::string> pick_example() = 0;
  // The local folders chosen, in the dialog's order; empty when cancelled.
  virtual std::vector<std::string> pick_folders() = 0;
};

class FileClipboard {
 public:
  virtual ~FileClipboard() = default;
  // Puts the files on the clipboard (kept after the application hides).
  virtual Status copy_files(const std::vector<std::string>& paths) = 0;
};

}  // namespace quenzo

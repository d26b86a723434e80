// FileKind: the six kinds of indexed file. The codes are the fixed order of
// kinds wherever all are listed; the names are the outside form (settings,
// the files table, JSON replies) and are matched exactly, case-sensitively.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace quenzo {

enum class FileKind { image = 0, screenshot = 1, pdf = 2, doc = 3, audio = 4, video = 5 };

inline constexpr std::array<FileKind, 6> kAllFileKinds = {
    FileKind::image, FileKind::screenshot, FileKind::pdf,
    FileKind::doc,   FileKind::audio,      FileKind::video};

inline std::string_view file_kind_name(FileKind k) {
  static constexpr std::array<std::string_view, 6> names = {
      "image", "screenshot", "pdf", "doc", "audio", "video"};
  return names[static_cast<int>(k)];
}

// The kind whose name equals the text byte for byte, or nothing.
inline std::optional<FileKind> file_kind_from_name(std::string_view name) {
  for (FileKind k : kAllFileKinds)
    if (file_kind_name(k) == name) return k;
  return std::nullopt;
}

}  // namespace quenzo

// FileState: how far a files row has been read. The names are its stored
// form (the files table's `state` column, which the statements also name in
// their own text) and are matched exactly, case-sensitively.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quenzo {

// pending: to read; partial: read in part, the deep pass goes on with it;
// done: read; failed: could not be read (its error says why).
enum class FileState { pending = 0, partial = 1, done = 2, failed = 3 };

inline constexpr std::array<FileState, 4> kAllFileStates = {
    FileState::pending, FileState::partial, FileState::done, FileState::failed};

inline std::string_view file_state_name(FileState s) {
  static constexpr std::array<std::string_view, 4> names = {"pending", "partial", "done", "failed"};
  return names[static_cast<int>(s)];
}

// The state whose name equals the text byte for byte, or nothing.
inline std::optional<FileState> file_state_from_name(std::string_view name) {
  for (FileState s : kAllFileStates)
    if (file_state_name(s) == name) return s;
  return std::nullopt;
}

}  // namespace quenzo

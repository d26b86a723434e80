// File rules: whether one file enters the index and as which FileKind, judged
// from its path (name and parent folder name), its size, its folder's project
// flag and the user's skip rules, with no file access. Names are read as
// UTF-8 (ill-formed bytes as U+FFFD) and lower-cased by the full Unicode
// mapping where a rule says so; the path bytes themselves are never changed.
// Pure functions over fixed tables: never fail, safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/file_kind.h"
#include "core/settings/config.h"

namespace quenzo {

// Recognised extensions (lower case) and their kinds; picture extensions map
// to image and become screenshot by name.
extern const std::array<std::pair<std::string_view, FileKind>, 55> extension_kinds;

// Largest size indexed per kind, in bytes, indexed by the kind's code; a file
// of exactly the cap is still indexed.
extern const std::array<std::int64_t, 6> kind_size_caps;

// Texts of which one inside a picture's lower-cased name makes a screenshot,
// and the parent folder names that do the same.
extern const std::array<std::string_view, 16> screenshot_words;
extern const std::array<std::string_view, 3> screenshot_folder_names;

// Marks of credential, key and secret files (lower case).
struct SensitiveNames {
  std::array<std::string_view, 15> exact;
  std::array<std::string_view, 17> extensions;
  std::array<std::string_view, 15> words;
};
extern const SensitiveNames sensitive_names;

// Pictures below this size are icons and thumbnails, not photos.
inline constexpr std::int64_t kMinPictureBytes = 4096;

// The full Unicode lower-case mapping of the text read as UTF-8 (ill-formed
// bytes become U+FFFD first). ASCII text takes a fast path.
std::string lower_text(std::string_view text);

// The path's last component: the text after the last "/" ("" when the path
// ends in "/" or is empty).
std::string_view last_component(std::string_view path);

// The lower-cased text after the last "." of the last component; "" when the
// name has no ".", when its only "." is its first character, or when it ends
// in ".". "archive.tar.gz" gives "gz".
std::string extension_of(std::string_view path);

// The kind given by the extension, screenshot for pictures whose name (or
// direct parent folder) says so; nothing for an unknown or missing extension.
std::optional<FileKind> kind_of_file(std::string_view path);

bool is_screenshot_name(std::string_view path);
bool is_sensitive_file(std::string_view path);

// The kind to index the file as, or nothing when it stays out: temporary,
// lock and dot files, secrets, unknown kinds, the user's skipped extensions
// and kinds, project content other than screenshots, empty files, files over
// their kind's cap and pictures under 4096 bytes.
std::optional<FileKind> file_rules(std::string_view path, std::int64_t size, bool in_project,
                                   const Custom& rules);

// file_rules in two halves, so a folder walk can leave out most files before
// it reads their size: the rules of the name alone, then those of the size.
// file_rules(p, s, f, r) == name rules, then size rules on the kind.
std::optional<FileKind> file_rules_by_name(std::string_view path, bool in_project,
                                           const Custom& rules);
bool size_allowed(FileKind kind, std::int64_t size);

}  // namespace quenzo

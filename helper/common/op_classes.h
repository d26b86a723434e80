// The worker's ops by how long they may take. The slow ones (maps, renders,
// analyses, faces, answers, downloads) may work for minutes on a large index;
// every other op answers in well under a minute. The application waits
// kSlowOpWait for a slow op's reply and kOpWait for any other, and the
// worker keeps its own limits below those. Names compare byte for byte.
// Header only, so the application reads the list without linking the
// worker's ops; any thread.
#pragma once

#include <chrono>
#include <string_view>

namespace quenzo {

inline constexpr std::string_view kSlowOps[] = {
    "map",       "page",      "tidy",       "frame",       "albums",       "thread",
    "people",    "example",   "faces_of",   "face_name",   "ask_files",    "duplicates",
    "collections", "faces_enable", "face_example", "update_check", "people_merge"};

inline constexpr std::chrono::seconds kSlowOpWait{180};
inline constexpr std::chrono::seconds kOpWait{60};

constexpr bool is_slow_op(std::string_view op) {
  for (std::string_view slow : kSlowOps)
    if (slow == op) return true;
  return false;
}

}  // namespace quenzo

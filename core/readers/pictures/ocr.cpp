/*
 * Turns a picture into text: oversized pictures are reduced, recognised line by line, and the
 * lines joined into one string. A picture too small to read gives an empty string, which is a
 * success, while an engine failure is passed on as the error.
 */
#include "core/readers/pictures/ocr.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <string_view>

#include "base/utf8.h"
#include "core/readers/pictures/pictures.h"
#include "platform/imaging/ocr.h"

namespace quenzo {

std::uint32_t ocr_size_limit(std::optional<std::uint32_t> engine_limit) {
  return engine_limit && *engine_limit < kOcrSideLimit ? *engine_limit : kOcrSideLimit;
}

namespace {

bool only_white_space(std::string_view line) {
  // next_code_point moves pos forward, so the loop has no step of its own. An empty line counts as
  // white space.
  for (std::size_t pos = 0; pos < line.size();) {
    if (!u_isUWhiteSpace(static_cast<UChar32>(next_code_point(line, pos)))) return false;
  }
  return true;
}

}  // namespace

std::string join_ocr_lines(const std::vector<std::string>& lines) {
  std::string text;
  bool first = true;
  for (const auto& line : lines) {
    if (only_white_space(line)) continue;
    if (!first) text += '\n';
    text += line;
    first = false;
  }
  return text;
}

Result<std::string> ocr_picture(const Picture& picture) {
  const std::uint32_t limit = ocr_size_limit(ocr_max_dimension());
  Picture reduced;
  const Picture* input = &picture;
  if (std::max(picture.width, picture.height) > limit) {
    reduced = shrink_to_fit(picture, limit);
    input = &reduced;
  }
  // Tested after the reduction: 8000 x 60 under a limit of 4000 becomes about 4000 x 30 and is
  // skipped.
  if (input->width < kOcrSmallestSide || input->height < kOcrSmallestSide) return std::string();
  auto lines = recognize_lines(*input);
  if (!lines) return lines.error();
  return join_ocr_lines(*lines);
}

}  // namespace quenzo

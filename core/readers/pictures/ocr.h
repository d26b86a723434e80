// OCR of a Picture: reduced with shrink_to_fit to the size limit (4000, or
// the engine's own limit when smaller), skipped when a side is then below 40
// pixels, read by the thread's engine; the lines that hold more than white
// space, joined with "\n" in the engine's order, no line end after the last.
// Failures are the engine's ("Tesseract has no language installed to read
// text with", "Tesseract can't read the picture"). Any thread; each thread
// has its own engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/picture.h"

namespace quenzo {

inline constexpr std::uint32_t kOcrSideLimit = 4000;
inline constexpr std::size_t kOcrSmallestSide = 40;

Result<std::string> ocr_picture(const Picture& picture);

// The limit on the longer side: the engine's when known and below 4000.
std::uint32_t ocr_size_limit(std::optional<std::uint32_t> engine_limit);

// Drops empty and white-space-only lines, keeps the others exactly.
std::string join_ocr_lines(const std::vector<std::string>& lines);

}  // namespace quenzo

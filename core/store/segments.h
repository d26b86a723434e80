// Segments: the searchable pieces of a file, their full-text rows and their
// half-precision vectors. replace_segments stores one file's pieces and
// moves its row to its new state in one transaction (all or nothing, on the
// caller's Store and thread); failures carry the database's message. The
// half-float conversions are pure and safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/store/file_state.h"
#include "core/store/store.h"

namespace quenzo {

enum class SegmentKind { name = 0, image = 1, ocr = 2, page = 3, chunk = 4, sound = 5, frame = 6 };
enum class Modality { text = 0, image = 1, audio = 2, none = 3 };

inline std::string_view segment_kind_name(SegmentKind k) {
  static constexpr std::array<std::string_view, 7> names = {"name",  "image", "ocr",  "page",
                                                            "chunk", "sound", "frame"};
  return names[static_cast<int>(k)];
}

inline std::string_view modality_name(Modality m) {
  static constexpr std::array<std::string_view, 4> names = {"text", "image", "audio", "none"};
  return names[static_cast<int>(m)];
}

// The kind of a stored segments.kind word; any word it does not know is name.
SegmentKind segment_kind_code(std::string_view word);

struct Segment {
  SegmentKind kind = SegmentKind::name;
  Modality modality = Modality::none;
  std::optional<double> loc;
  std::optional<double> loc_end;
  std::optional<std::string> excerpt;
  std::optional<std::string> text;  // the text of its full-text row
  std::optional<std::vector<float>> vec;
  bool late = false;  // added by the deeper pass
};

// Stores the segments of file_id (after deleting its stored ones when
// replace is true) with their full-text rows, and sets the file's state,
// progress, info (compact JSON, sorted keys), time and hash (a missing hash
// keeps the stored one), clearing its error. One transaction.
Status replace_segments(Store& store, std::int64_t file_id, std::string_view name_text,
                        const std::vector<Segment>& segments, const nlohmann::json& info,
                        FileState state, std::int64_t progress,
                        std::optional<std::string_view> hash, bool replace);

// Each float as the nearest binary16 (ties to even), 2 bytes little-endian.
std::vector<std::uint8_t> half_vector(std::span<const float> values);
// Whether every value of a half_vector is a number (no infinity, no NaN).
bool finite_half_vector(std::span<const std::uint8_t> bytes);
// Each pair of bytes (little-endian binary16) widened exactly; a final odd
// byte is ignored.
std::vector<float> vector_from_half(std::span<const std::uint8_t> bytes);

// The two ways of converting one value; half_vector uses the processor's
// instruction (F16C) when the machine has it. Exposed so tests can check
// that both give the same bits.
std::uint16_t half_from_float_software(float value);
float float_from_half_software(std::uint16_t half);
bool half_hardware_available();
// Only to be called when half_hardware_available().
std::uint16_t half_from_float_hardware(float value);
float float_from_half_hardware(std::uint16_t half);

}  // namespace quenzo

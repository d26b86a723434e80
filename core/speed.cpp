/*
 * Loads a Speed from its JSON file by passing the bytes through a field table; a file that cannot
 * be read or a refused value gives nothing rather than the defaults.
 */
#include "core/speed.h"

#include "core/paths.h"
#include "core/record_reader.h"

namespace quenzo {

namespace {

// An array is matched by index: ["cpu", 1, 2, 3, 4] fills the five required fields, while four
// elements are refused at its end.
constexpr RecordField<Speed> kSpeedFields[] = {
    {"device", [](Speed& s) { return text_reader(s.device); }},
    {"image", [](Speed& s) { return real_reader(s.image); }},
    {"screenshot", [](Speed& s) { return real_reader(s.screenshot); }},
    {"passage", [](Speed& s) { return real_reader(s.passage); }},
    {"sound", [](Speed& s) { return real_reader(s.sound); }},
    {"gpu_name", [](Speed& s) { return optional_text_reader(s.gpu_name); }},
    {"agreement", [](Speed& s) { return optional_real_reader(s.agreement); }},
    {"cpu_image", [](Speed& s) { return optional_real_reader(s.cpu_image); }},
    {"gpu_image", [](Speed& s) { return optional_real_reader(s.gpu_image); }},
};
// A measurement without its device and four times is no measurement.
constexpr RecordShape<Speed> kSpeedShape{kSpeedFields, 5};

}  // namespace

Speed default_speed() { return Speed{}; }

std::optional<Speed> parse_speed(std::string_view text) {
  Speed s;
  // The reader refers to s and the shape, so both must outlive the read.
  auto reader = record_reader(s, kSpeedShape);
  if (!read_json_value(text, *reader)) return std::nullopt;
  return s;
}

std::optional<Speed> load_speed_from(const std::string& path) {
  FileBytes file = read_file_bytes(path);
  if (file.state != FileBytes::State::read) return std::nullopt;
  return parse_speed(file.bytes);
}

std::optional<Speed> load_speed() { return load_speed_from(speed_json_path()); }

}  // namespace quenzo

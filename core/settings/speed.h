// Speed: the per-item embedding times measured by the worker's speed test and
// stored in "speed.json" in the data home, their all-or-nothing reading and
// their whole-file saving. A missing, unreadable or invalid file gives
// nothing: whether to fall back to default_speed() is the caller's choice.
// Each call works on the file anew and keeps nothing; safe from any thread.
// Saving fails with the system's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quenzo {

// Field order is the order of the array form of the file. The first five
// fields are required in the file; the initialisers are the values used
// before any measurement (default_speed).
struct Speed {
  std::string device = "cpu";  // the device the four times were measured on
  double image = 1.5;          // seconds per picture
  double screenshot = 3.0;     // seconds per screenshot
  double passage = 0.4;        // seconds per text passage
  double sound = 3.0;          // seconds per piece of sound
  std::optional<std::string> gpu_name;  // the GPU back-end measured
  std::optional<double> agreement;      // lowest GPU/CPU cosine similarity
  std::optional<double> cpu_image;      // seconds per picture on the CPU
  std::optional<double> gpu_image;      // seconds per picture on the GPU
  bool operator==(const Speed&) const = default;
};

Speed default_speed();

// The record in JSON text, or nothing when the text is not valid.
std::optional<Speed> parse_speed(std::string_view text);

std::optional<Speed> load_speed_from(const std::string& path);
// The measured-speed file of the data home (speed_json_path()).
std::optional<Speed> load_speed();

// The file's text: one object, two-space indentation, the fields in declared
// order, absent values and non-finite reals as null, no final line feed.
std::string speed_file_text(const Speed& speed);

// Writes the text under a temporary name beside path and renames it over
// path, so a reader sees the old record or the new one, never a part.
Status save_speed_to(const std::string& path, const Speed& speed);
// save_speed_to(speed_json_path(), speed); the data home must exist.
Status save_speed(const Speed& speed);

}  // namespace quenzo

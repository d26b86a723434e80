// Speed: the per-item embedding times measured by the worker's speed test and
// stored in "speed.json" in the data home, and their all-or-nothing reading.
// A missing, unreadable or invalid file gives nothing: whether to fall back
// to default_speed() is the caller's choice. Each call reads the file anew
// and keeps nothing; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace quenzo

// The speed test: how long this computer takes to embed a picture (at two
// token budgets), a text passage and a sound, on the CPU in this process and
// on the GPU in a child worker ("speed-gpu": back-ends are set up once per
// process, so the GPU needs a fresh one). The result goes to "speed.json"
// through a temporary name and into the "finished" event. Main thread only;
// failures are the engine's or the file system's text. Any failure of the
// GPU side just leaves the CPU's result.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/settings/speed.h"

namespace quenzo {

struct Measurement {
  double image = 0.0;       // seconds per test picture at budget 140
  double screenshot = 0.0;  // at budget 280
  double passage = 0.0;     // seconds per test passage
  double sound = 0.0;       // seconds per test tone
  std::vector<std::vector<float>> vectors;  // last run of each, in that order
};

// What the GPU child reported: its measurement and its back-end's name.
struct ChildMeasurement {
  Measurement measured;
  std::optional<std::string> name;
};

// The test inputs: a 1024 by 768 RGB picture, a passage with its title
// prompt, and 30 s of a 220 Hz tone at 16 kHz.
std::vector<std::uint8_t> speed_test_picture();
std::string speed_test_passage();
std::vector<float> speed_test_tone();

// Opens an engine with encoders (on the GPU when asked), embeds each input
// once (quick) or three times after one untimed warm-up picture, frees it.
Result<Measurement> measure_device(bool gpu, bool quick);

// The lowest cosine between same-place vectors of the two lists; 1.0 when
// there are no pairs. Sums in single precision, in index order.
double speed_agreement(const std::vector<std::vector<float>>& cpu,
                       const std::vector<std::vector<float>>& gpu);

// The first name in a ", "-separated list that does not begin with "cpu"
// (ASCII case ignored), as written; gpu_backend_name asks this process.
std::optional<std::string> first_gpu_name(std::string_view names);
std::optional<std::string> gpu_backend_name();

// The child's one line, as run_speed_child prints it.
nlohmann::json child_line(const Measurement& m, const std::optional<std::string>& name);
// The last line of the child's output read as that line; nothing when there
// is no line or it lacks a field.
std::optional<ChildMeasurement> read_child_output(std::string_view output);

// The record to store: the CPU's times, with the GPU's when they agree and
// it is clearly faster (agreement at least 0.995, and its picture plus
// passage time below 0.8 of the CPU's).
Speed choose_speed(const Measurement& cpu, const std::optional<ChildMeasurement>& gpu);

// The record as the nine keys of the event and status reports.
nlohmann::json speed_to_json(const Speed& speed);

struct SpeedRun {
  bool quick = false;
  // The worker program to start as the GPU child; none: this program.
  std::optional<std::string> child_program;
  std::chrono::milliseconds child_limit{std::chrono::minutes(15)};
};

Status speed_test(bool quick);
Status speed_test_with(const SpeedRun& run);
// The speed-gpu command: measures on the GPU and prints child_line; prints
// nothing when the computer has no GPU.
Status run_speed_child(bool quick);

}  // namespace quenzo

/*
 * Times four embeddings on the CPU, tries the same on the GPU in a second process, and records
 * which device to use. speed_test_with runs measure_device here, then measure_in_child starts the
 * worker program with speed-gpu, where run_speed_child measures and prints one line of JSON for
 * read_child_output to take apart. choose_speed compares the two, and the outcome is saved before
 * the finished event goes out. Both processes build the same inputs from fixed formulas, so their
 * vectors can be compared place by place. A CPU failure ends the test, while a missing GPU reading
 * doesn't.
 */
#include "helper/speed/speed_test.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>

#include "base/ascii.h"
#include "base/emit.h"
#include "base/utf8.h"
#include "core/settings/paths.h"
#include "embed/embedding.h"
#include "helper/common/engines.h"
#include "platform/process/process.h"
#include "platform/process/program_path.h"

namespace quenzo {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// speed_test_picture has numbers derived from this size written into it: the centre 512, 384 and
// the divisors 2048 and 1536. They have to change together.
constexpr std::size_t kPictureWidth = 1024;
constexpr std::size_t kPictureHeight = 768;
constexpr std::size_t kToneSamples = 480000;  // 30 s at 16 kHz

// Gives the mean seconds per run and leaves the final run's vector in last. runs must be at least
// 1, as it is the divisor. The first failed run ends the timing with its error.
template <class Embed>
Result<double> time_runs(int runs, std::vector<float>& last, Embed&& embed) {
  const auto start = Clock::now();
  for (int i = 0; i < runs; ++i) {
    Result<std::vector<float>> v = embed();
    if (!v) return v.error();
    last = std::move(*v);
  }
  return std::chrono::duration<double>(Clock::now() - start).count() / runs;
}

// Every number of the array as a 32-bit real; nothing when one is not a number.
std::optional<std::vector<float>> float_array(const json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<float> out;
  out.reserve(value.size());
  for (const json& x : value) {
    // nlohmann writes NaN and infinity as null, so a vector holding one is refused here and
    // read_child_output drops the whole reading.
    if (!x.is_number()) return std::nullopt;
    out.push_back(x.get<float>());
  }
  return out;
}

std::optional<double> number_at(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

json optional_number(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }

// The data home with its missing parents, private like the rest of it.
Status make_data_home() {
  const std::string home = data_home();
  std::string part;
  // i goes up to the length itself so that the last part is made too: /a/b makes /a at i = 2 and
  // /a/b at i = 4. The empty part before a leading slash is skipped.
  for (std::size_t i = 0; i <= home.size(); ++i) {
    if (i < home.size() && home[i] != '/') continue;
    part = home.substr(0, i);
    if (part.empty()) continue;
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return Error("can't make " + part).because(std::strerror(errno));
  }
  // mkdir also reports EEXIST when a plain file has the name, so the loop alone doesn't prove that
  // a directory is there.
  struct stat st {};
  if (::stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Error("can't make " + home).because(std::strerror(ENOTDIR));
  return {};
}

// Runs the GPU child to its end (or its time limit) and reads its line.
std::optional<ChildMeasurement> measure_in_child(const std::string& program, const SpeedRun& run) {
  std::vector<std::string> argv = {program, "speed-gpu"};
  if (run.quick) argv.push_back("--quick");
  ChildOptions options;
  options.env = {{"QUENZO_SPEED_CHILD", "1"}};
  auto child = ChildProcess::start(argv, options);
  if (!child) return std::nullopt;
  // The read and the wait share one deadline, so the limit is for the child as a whole and not for
  // each step.
  const Deadline deadline = deadline_after(run.child_limit);
  auto output = child->read_all(deadline);
  if (output) (void)child->wait(deadline);
  // Stopped before the output is judged, so a child that started is stopped on both outcomes. The
  // result of the wait is ignored: what counts is the printed line.
  child->stop();
  if (!output) return std::nullopt;
  return read_child_output(*output);
}

}  // namespace

std::vector<std::uint8_t> speed_test_picture() {
  std::vector<std::uint8_t> rgb(kPictureWidth * kPictureHeight * 3);
  std::size_t i = 0;
  for (std::size_t y = 0; y < kPictureHeight; ++y) {
    for (std::size_t x = 0; x < kPictureWidth; ++x) {
      // c marks alternate cells of 40 by 60 pixels, and d a disc of radius 256 about the centre.
      // At x = 512, y = 384 the cell sum is 12 + 6, which is even, so c is 0, d is 90 and the
      // pixel is 63, 153, 42. No channel can pass 217, so the casts to a byte don't wrap.
      const std::size_t c = ((x / 40 + y / 60) % 2 == 1) ? 60 : 0;
      const double dx = static_cast<double>(x) - 512.0, dy = static_cast<double>(y) - 384.0;
      const std::size_t d = std::sqrt(dx * dx + dy * dy) < 256.0 ? 90 : 0;
      rgb[i++] = static_cast<std::uint8_t>((x * 255) / 2048 + c);
      rgb[i++] = static_cast<std::uint8_t>((y * 255) / 1536 + d);
      rgb[i++] = static_cast<std::uint8_t>(((x + y) % 256) / 3 + c / 2);
    }
  }
  return rgb;
}

std::string speed_test_passage() {
  std::string text = "title: Trip notes | text: ";
  for (int i = 0; i < 18; ++i)
    text += "We took the morning ferry across the bay and walked up to the old lighthouse before the fog came in. ";
  return text;
}

std::vector<float> speed_test_tone() {
  constexpr float kTwoPi = static_cast<float>(2.0 * std::numbers::pi);
  std::vector<float> tone(kToneSamples);
  for (std::size_t n = 0; n < kToneSamples; ++n) {
    const float t = static_cast<float>(n) / 16000.0f;
    tone[n] = (0.2f * std::sin(t * 220.0f * kTwoPi)) * (0.5f * std::sin(3.0f * t) + 0.5f);
  }
  return tone;
}

Result<Measurement> measure_device(bool gpu, bool quick) {
  Result<Embedder> engine = open_embedder(false, gpu);
  if (!engine) return engine.error();
  const int runs = quick ? 1 : 3;
  const std::vector<std::uint8_t> picture = speed_test_picture();
  const std::string passage = speed_test_passage();
  const std::vector<float> tone = speed_test_tone();
  auto picture_at = [&](int budget) {
    return [&, budget] { return embed_image(*engine, picture, kPictureWidth, kPictureHeight, budget); };
  };

  if (auto warm = picture_at(70)(); !warm) return warm.error();
  Measurement m;
  // The places are fixed as image, screenshot, passage, sound. speed_agreement pairs CPU and GPU
  // vectors by place alone, so the order must be the same in both processes.
  m.vectors.resize(4);
  auto image = time_runs(runs, m.vectors[0], picture_at(140));
  if (!image) return image.error();
  auto screenshot = time_runs(runs, m.vectors[1], picture_at(280));
  if (!screenshot) return screenshot.error();
  auto text = time_runs(runs, m.vectors[2], [&] { return embed_text(*engine, passage); });
  if (!text) return text.error();
  auto sound = time_runs(runs, m.vectors[3], [&] { return embed_audio(*engine, tone); });
  if (!sound) return sound.error();
  m.image = *image;
  m.screenshot = *screenshot;
  m.passage = *text;
  m.sound = *sound;
  return m;  // the engine is freed here, as on every early return
}

double speed_agreement(const std::vector<std::vector<float>>& cpu,
                       const std::vector<std::vector<float>>& gpu) {
  double lowest = 1.0;
  const std::size_t pairs = std::min(cpu.size(), gpu.size());
  for (std::size_t p = 0; p < pairs; ++p) {
    const std::size_t n = std::min(cpu[p].size(), gpu[p].size());
    // Starting from -0.0 leaves the first product unchanged, even the sign of a zero. The sum is a
    // cosine only for vectors of length 1, since nothing here divides by the lengths.
    float dot = -0.0f;
    for (std::size_t i = 0; i < n; ++i) dot += cpu[p][i] * gpu[p][i];
    if (std::isnan(dot)) continue;
    lowest = std::min(lowest, static_cast<double>(dot));
  }
  return lowest;
}

std::optional<std::string> first_gpu_name(std::string_view names) {
  while (!names.empty()) {
    // For "CPU, GPU0" cut is 3: the first name is passed over, 5 characters are removed and GPU0
    // is returned. A list of CPU names alone runs out and gives nothing.
    const std::size_t cut = names.find(", ");
    const std::string_view name = names.substr(0, cut);
    const bool cpu = ascii_equal_ignoring_case(name.substr(0, 3), "cpu");
    if (!cpu) return std::string(name);
    if (cut == std::string_view::npos) break;
    names.remove_prefix(cut + 2);
  }
  return std::nullopt;
}

std::optional<std::string> gpu_backend_name() {
  std::array<char, 512> buffer{};
  embedder_backend_names(buffer.data(), buffer.size());
  buffer.back() = '\0';
  return first_gpu_name(utf8_lossy(std::string_view(buffer.data())));
}

json child_line(const Measurement& m, const std::optional<std::string>& name) {
  json vectors = json::array();
  for (const auto& v : m.vectors) vectors.push_back(v);
  return {{"image", m.image},         {"name", name ? json(*name) : json(nullptr)},
          {"passage", m.passage},     {"screenshot", m.screenshot},
          {"sound", m.sound},         {"vectors", std::move(vectors)}};
}

std::optional<ChildMeasurement> read_child_output(std::string_view output) {
  // The final line ending is removed first; otherwise rfind would find it and the last line would
  // come out empty. Lines printed before the last are ignored.
  if (!output.empty() && output.back() == '\n') output.remove_suffix(1);
  if (!output.empty() && output.back() == '\r') output.remove_suffix(1);
  const std::size_t start = output.rfind('\n');
  const std::string_view line = start == std::string_view::npos ? output : output.substr(start + 1);
  if (line.empty()) return std::nullopt;
  json o = json::parse(utf8_lossy(line), nullptr, false);
  // A failed parse gives a discarded value, which isn't an object either, so this one test covers
  // both.
  if (!o.is_object()) return std::nullopt;
  ChildMeasurement child;
  auto image = number_at(o, "image"), screenshot = number_at(o, "screenshot");
  auto passage = number_at(o, "passage"), sound = number_at(o, "sound");
  auto vectors = o.find("vectors");
  if (!image || !screenshot || !passage || !sound || vectors == o.end() || !vectors->is_array())
    return std::nullopt;
  for (const json& v : *vectors) {
    auto floats = float_array(v);
    if (!floats) return std::nullopt;
    child.measured.vectors.push_back(std::move(*floats));
  }
  child.measured.image = *image;
  child.measured.screenshot = *screenshot;
  child.measured.passage = *passage;
  child.measured.sound = *sound;
  if (auto name = o.find("name"); name != o.end() && name->is_string()) child.name = name->get<std::string>();
  return child;
}

Speed choose_speed(const Measurement& cpu, const std::optional<ChildMeasurement>& gpu) {
  Speed s;
  s.device = "cpu";
  s.image = cpu.image;
  s.screenshot = cpu.screenshot;
  s.passage = cpu.passage;
  s.sound = cpu.sound;
  s.cpu_image = cpu.image;
  if (!gpu) return s;
  const Measurement& g = gpu->measured;
  s.agreement = speed_agreement(cpu.vectors, g.vectors);
  s.gpu_image = g.image;
  s.gpu_name = gpu->name;
  // With CPU times of 1.0 and 0.5, the GPU's picture and passage must total less than 1.2.
  // Screenshot and sound times have no say. When the GPU loses, its agreement, picture time and
  // name still stay in the record beside the CPU's figures.
  if (*s.agreement >= 0.995 && 0.8 * (cpu.image + cpu.passage) > g.image + g.passage) {
    s.device = "gpu";
    s.image = g.image;
    s.screenshot = g.screenshot;
    s.passage = g.passage;
    s.sound = g.sound;
  }
  return s;
}

json speed_to_json(const Speed& s) {
  return {{"device", s.device},
          {"image", s.image},
          {"screenshot", s.screenshot},
          {"passage", s.passage},
          {"sound", s.sound},
          {"gpu_name", s.gpu_name ? json(*s.gpu_name) : json(nullptr)},
          {"agreement", optional_number(s.agreement)},
          {"cpu_image", optional_number(s.cpu_image)},
          {"gpu_image", optional_number(s.gpu_image)}};
}

Status speed_test(bool quick) { return speed_test_with(SpeedRun{quick, std::nullopt}); }

Status speed_test_with(const SpeedRun& run) {
  emit_line({{"event", "measuring"}, {"device", "cpu"}});
  auto cpu = measure_device(false, run.quick);
  if (!cpu) return cpu.error();

  std::optional<ChildMeasurement> gpu;
  // A child never starts a child of its own.
  std::optional<std::string> program = run.child_program;
  if (!program) {
    if (Result<std::string> own = own_program_path()) program = std::move(*own);
  }
  if (!std::getenv("QUENZO_SPEED_CHILD") && program) {
    emit_line({{"event", "measuring"}, {"device", "gpu"}});
    gpu = measure_in_child(*program, run);
  }
  const Speed speed = choose_speed(*cpu, gpu);

  if (Status s = make_data_home(); !s) return s;
  if (Status s = save_speed(speed); !s) return Error("can't write " + speed_json_path()).because(s.error());
  emit_line({{"event", "finished"}, {"speed", speed_to_json(speed)}});
  return {};
}

Status run_speed_child(bool quick) {
  // When this gives nothing the child succeeds in silence; the parent then finds no line to read,
  // and choose_speed keeps the CPU.
  if (!load_backends(std::nullopt, false)) return {};
  auto gpu = measure_device(true, quick);
  if (!gpu) return gpu.error();
  emit_line(child_line(*gpu, gpu_backend_name()));
  return {};
}

}  // namespace quenzo

#include "core/readers/media/sound.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace quenzo {
namespace {

constexpr std::size_t kKeepSamples = kWindowSamples - kWindowStepSeconds * kSampleRate;
constexpr std::size_t kFirstTailSamples = 8000;  // 0.5 s: shorter sound gives no window
constexpr std::size_t kLaterTailSamples = 32000;  // 2 s of new sound after a window
constexpr double kSilentRms = 0.0015;

std::uint64_t whole_seconds(double start) {
  if (!(start >= 0)) return 0;  // negative or not a number
  if (start >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(start);
}

// Reads until the buffer holds a full window or the output ends. The output
// is read straight into the buffer's storage, sized once per fill. A full
// buffer ends on a whole sample, so a split sample can only be the last
// piece of the output, which is dropped.
void fill(AudioWindows& w) {
  if (w.ended || w.buffer.size() >= kWindowSamples) return;
  Deadline deadline = tool_deadline(w.time_limit);
  std::size_t held = w.buffer.size();
  w.buffer.resize(kWindowSamples);
  auto* base = reinterpret_cast<std::uint8_t*>(w.buffer.data());
  std::size_t bytes = held * sizeof(float);
  while (bytes < kWindowSamples * sizeof(float)) {
    auto got = w.child.read_some(base + bytes, kWindowSamples * sizeof(float) - bytes, deadline);
    if (!got || *got == 0) {
      w.ended = true;  // the failure itself is dropped
      break;
    }
    bytes += *got;
  }
  std::size_t total = bytes / sizeof(float);
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t i = held; i < total; ++i) {
      std::uint32_t u;
      std::memcpy(&u, &w.buffer[i], 4);
      u = __builtin_bswap32(u);
      std::memcpy(&w.buffer[i], &u, 4);
    }
  }
  w.buffer.resize(total);
  w.new_samples += total - held;
}

// Each square in 32-bit floats, the sum in 64-bit.
double rms(const std::vector<float>& samples) {
  double sum = 0;
  for (float s : samples) {
    float square = s * s;
    sum += square;
  }
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

}  // namespace

Result<AudioWindows> decode_audio(const std::string& path, double start,
                                  const ToolTimeLimit& time_limit) {
  auto file = open_media_file(path);
  if (!file) return file.error();
  auto windows = decode_audio(*file, start, time_limit);
  if (!windows) return windows.error();
  windows->input = std::move(*file);
  return windows;
}

Result<AudioWindows> decode_audio(const CheckedFile& file, double start,
                                  const ToolTimeLimit& time_limit) {
  auto ffmpeg = find_ffmpeg();
  if (!ffmpeg) return Error("FFmpeg isn't installed");
  std::vector<std::string> argv = {*ffmpeg, "-v", "error", "-nostdin"};
  if (start > 0) {
    argv.push_back("-ss");
    argv.push_back(seconds_arg(start));
  }
  for (auto& a : media_input_args(file)) argv.push_back(std::move(a));
  // Without -flush_packets 0 ffmpeg writes every small sound packet to the
  // pipe on its own (about 40 writes a second of sound), which costs more
  // than the decoding; the bytes are the same.
  for (const char* a : {"-vn", "-sn", "-dn", "-ac", "1", "-ar", "16000", "-f", "f32le",
                        "-flush_packets", "0", "-"})
    argv.push_back(a);
  auto child = ChildProcess::start(argv);
  if (!child) return Error("can't run ffmpeg").because(child.error());
  AudioWindows windows;
  windows.child = std::move(*child);
  windows.next_start = whole_seconds(start);
  windows.time_limit = time_limit;
  windows.buffer.reserve(kWindowSamples);
  return windows;
}

std::optional<AudioWindow> next_window(AudioWindows& w) {
  for (;;) {
    fill(w);
    if (w.buffer.empty()) return std::nullopt;
    std::size_t tail = w.cut_before ? kLaterTailSamples : kFirstTailSamples;
    // Too short to be worth a window; later calls find the same.
    if (w.ended && w.new_samples < tail) return std::nullopt;

    w.new_samples = 0;
    w.cut_before = true;
    AudioWindow window;
    window.start = static_cast<double>(w.next_start);
    std::size_t n = std::min(w.buffer.size(), kWindowSamples);
    window.samples.assign(w.buffer.begin(), w.buffer.begin() + n);
    bool last = w.ended;
    if (!last) {
      // The last 5 seconds open the next window.
      w.buffer.erase(w.buffer.begin(), w.buffer.end() - kKeepSamples);
      w.next_start = w.next_start > std::numeric_limits<std::uint64_t>::max() - kWindowStepSeconds
                         ? std::numeric_limits<std::uint64_t>::max()
                         : w.next_start + kWindowStepSeconds;
    } else {
      w.buffer.clear();
    }
    double loudness = rms(window.samples);
    if (!(loudness < kSilentRms)) return window;  // loud, or not a number
    if (last) return std::nullopt;
  }
}

}  // namespace quenzo

// Sound through ffmpeg as mono 16 kHz samples, cut into 30-second windows
// every 25 seconds with silent windows skipped. AudioWindows owns its ffmpeg
// child and at most 30 seconds of samples; closing or dropping it kills and
// reaps the child. One thread at a time. ffmpeg reads the checked file
// (CheckedFile) and nothing else. decode_audio fails with "can't open the
// file: {}" (by name only), "FFmpeg isn't installed" or "can't run ffmpeg"
// (the system's error as cause); the end or failure of the sound output only
// ends the windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/readers/media/tools.h"
#include "platform/process/process.h"

namespace quenzo {

inline constexpr std::size_t kSampleRate = 16000;
inline constexpr std::size_t kWindowSamples = 480000;  // 30 s
inline constexpr std::size_t kWindowStepSeconds = 25;

struct AudioWindow {
  double start = 0;            // seconds
  std::vector<float> samples;  // mono, 16000 a second, at most 480000
};

struct AudioWindows {
  std::optional<CheckedFile> input;  // the file when the windows opened it by name
  ChildProcess child;          // ffmpeg writing little-endian 32-bit floats (ended before input goes)
  std::vector<float> buffer;   // samples read and not yet dropped, at most 480000
  std::uint64_t next_start = 0;  // whole second where the next window starts
  std::size_t new_samples = 0;   // read since the last window was cut
  bool ended = false;            // the output has ended or failed
  bool cut_before = false;       // a window was cut before (returned or silent)
  ToolTimeLimit time_limit;      // for each window's reading; none: no end

  void close() { child.stop(); }
};

// Sound from `start` seconds (a fast seek before the input).
Result<AudioWindows> decode_audio(const std::string& path, double start,
                                  const ToolTimeLimit& time_limit = std::nullopt);
// The same on a checked file, which must outlive the windows.
Result<AudioWindows> decode_audio(const CheckedFile& file, double start,
                                  const ToolTimeLimit& time_limit = std::nullopt);

// The next window that is not silent, or none when no window is left.
std::optional<AudioWindow> next_window(AudioWindows& windows);

// Once next_window has given none: whether some sound was heard but all of
// it was too short for a first window (under half a second), so the
// recording is short rather than silent.
inline bool too_short_for_a_window(const AudioWindows& w) {
  return w.ended && !w.cut_before && !w.buffer.empty();
}

}  // namespace quenzo

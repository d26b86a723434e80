// Hearing one recording: ffmpeg decodes its sound (at most the first 40
// minutes) into a mono 16 kHz WAV, the speech program writes its transcript
// as JSON, and the pieces are read from it. Scratch files live in the cache
// folder's "speech" folder, are made 0600, named by the process id, and are
// deleted whatever happens. Each program runs under a time limit and is
// killed and reaped when it passes it. Runs on the caller's thread.
//
// The result is a real hearing (pieces, possibly none: no sound stream, no
// sound, no speech) or an error meaning "not heard this time": a tool that
// cannot start, fails, times out, or leaves no readable transcript.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "helper/speech/transcript.h"

namespace quenzo {

struct SpeechTools {
  std::string ffmpeg;   // the media tool
  std::string program;  // the speech program
  std::string model;    // its model file
};

// How long each program may run. The speech program's limit grows with the
// length of the decoded sound; the default allows a slow computer six
// seconds of work per second of sound after two minutes of loading.
struct SpeechLimits {
  std::chrono::milliseconds decode{std::chrono::minutes(10)};
  std::chrono::milliseconds program_base{std::chrono::minutes(2)};
  double program_seconds_per_second = 6.0;
};

// The limit of the speech program for a recording of this many seconds.
std::chrono::milliseconds program_limit(const SpeechLimits& limits, double sound_seconds);

// The seconds of sound in a 16-bit mono 16 kHz WAV file, from its "data"
// chunk; "the decoded sound isn't a WAV file" otherwise.
Result<double> wav_seconds(const std::string& path);

Result<std::vector<SpeechPiece>> transcribe_recording(const std::string& path,
                                                      const SpeechTools& tools,
                                                      const SpeechLimits& limits);

}  // namespace quenzo

// The speech pass: makes the spoken words of finished recordings and videos
// findable by word. Each file not yet heard at its current modification time
// is transcribed and its transcript stored as text-only "sound" segments
// with their full-text rows, one transaction per file; the file is then
// recorded in speech_scans. A file that could not be heard this time (a tool
// failed or took too long) is left as it was for the next pass.
//
// Runs on the caller's thread with the caller's Store; the stop flag is read
// before each file. Prints the "deepening" and "file" events. Returns the
// number of files heard (those without speech included), 0 at once when the
// speech kit or ffmpeg is missing, or the database's error.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/error.h"
#include "core/store/store.h"
#include "helper/speech/transcribe.h"

namespace quenzo {

Result<std::int64_t> speech_pass(Store& store, const std::atomic<bool>& stop);
// The same with other time limits for the programs.
Result<std::int64_t> speech_pass_with(Store& store, const std::atomic<bool>& stop,
                                      const SpeechLimits& limits);

// Records that file was heard at mtime; inside the file's transaction.
Status save_speech_scan(Store& store, std::int64_t file, double mtime);

}  // namespace quenzo

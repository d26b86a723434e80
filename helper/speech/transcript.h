// What the speech program wrote, turned into stored speech segments: its
// JSON output read into pieces (sound labels and subtitle filler dropped),
// and pieces merged into segments of about half a minute. Pure functions,
// safe from any thread; the only failure is output that is not JSON
// ("the transcript isn't JSON").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quenzo {

// One utterance as recognised; times in seconds from the recording's start.
struct SpeechPiece {
  double start = 0.0;
  double end = 0.0;
  std::string text;  // trimmed, as recognised
  bool operator==(const SpeechPiece&) const = default;
};

// The pieces of a "transcription" array, in order. A missing or non-array
// member gives no pieces.
Result<std::vector<SpeechPiece>> read_transcript(std::string_view json_text);

// True for text that is a sound label ("[Music]", "(applause)") or holds one
// of the filler phrases the recogniser invents over silence.
bool is_speech_filler(std::string_view trimmed_text);

// A piece joins the last segment while it ends at most this long after the
// segment's start.
inline constexpr double kSpeechSegmentSeconds = 30.0;

// Pieces merged in order: start of the first, end of the last, texts joined
// by one space.
std::vector<SpeechPiece> merge_pieces(const std::vector<SpeechPiece>& pieces);

// Threads for the speech program: half the logical processors, kept within
// 2..12; 4 when the count reads as 0.
unsigned speech_threads(unsigned processors);

}  // namespace quenzo

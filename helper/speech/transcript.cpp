/*
 * Reads timed utterances out of the speech program's JSON and joins them into longer segments.
 * read_transcript takes each element's text and times, and lets is_speech_filler decide whether
 * the trimmed text is kept. merge_pieces then works on what is left. An element of the wrong shape
 * is passed over and doesn't fail the whole reading.
 */
#include "helper/speech/transcript.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "core/text/text.h"

namespace quenzo {

namespace {

using nlohmann::json;

// Phrases the recogniser is known to produce from music or silence, after
// subtitle files it was trained on; matched anywhere in the folded text.
constexpr std::array<std::string_view, 5> kFillerPhrases = {
    "subscribe", "ghien mi go", "thanks for watching", "subtitles by", "amara.org"};

// Divides the stored number by 1000 to give seconds, so 2500 becomes 2.5. A missing or non-numeric
// offset gives 0.0, and the piece is still kept.
double offset_seconds(const json& element, const char* key) {
  auto offsets = element.find("offsets");
  if (offsets == element.end() || !offsets->is_object()) return 0.0;
  auto value = offsets->find(key);
  if (value == offsets->end() || !value->is_number()) return 0.0;
  return value->get<double>() / 1000.0;
}

}  // namespace

bool is_speech_filler(std::string_view text) {
  if (text.size() >= 2) {
    const char first = text.front(), last = text.back();
    if ((first == '(' && last == ')') || (first == '[' && last == ']')) return true;
  }
  // The phrases are looked for in folded text, so a new one must be written in the form fold_text
  // produces or it can't match.
  const std::string folded = fold_text(text);
  return std::any_of(kFillerPhrases.begin(), kFillerPhrases.end(), [&](std::string_view phrase) {
    return folded.find(phrase) != std::string::npos;
  });
}

Result<std::vector<SpeechPiece>> read_transcript(std::string_view json_text) {
  json doc = json::parse(json_text, nullptr, false);
  if (doc.is_discarded()) return Error("the transcript isn't JSON");
  std::vector<SpeechPiece> pieces;
  if (!doc.is_object()) return pieces;
  auto list = doc.find("transcription");
  if (list == doc.end() || !list->is_array()) return pieces;
  for (const json& element : *list) {
    if (!element.is_object()) continue;
    auto text = element.find("text");
    std::string trimmed = text != element.end() && text->is_string()
                              ? std::string(trim_white_space(text->get_ref<const std::string&>()))
                              : std::string();
    if (trimmed.empty() || is_speech_filler(trimmed)) continue;
    pieces.push_back({offset_seconds(element, "from"), offset_seconds(element, "to"),
                      std::move(trimmed)});
  }
  return pieces;
}

std::vector<SpeechPiece> merge_pieces(const std::vector<SpeechPiece>& pieces) {
  std::vector<SpeechPiece> segments;
  for (const SpeechPiece& piece : pieces) {
    // A segment that starts at 10 takes a piece ending at 40 but not one ending at 41. Pieces are
    // never split, so a single long one can exceed the limit.
    if (!segments.empty() && piece.end - segments.back().start <= kSpeechSegmentSeconds) {
      SpeechPiece& last = segments.back();
      last.end = piece.end;
      last.text += ' ';
      last.text += piece.text;
    } else {
      segments.push_back(piece);
    }
  }
  return segments;
}

unsigned speech_threads(unsigned processors) {
  if (processors == 0) return 4;
  // 6 processors give 3 threads, 1 gives 2 and 32 gives 12.
  return std::clamp(processors / 2, 2u, 12u);
}

}  // namespace quenzo

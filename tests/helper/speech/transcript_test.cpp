// Reading the speech program's JSON into pieces and merging them.
#include "helper/speech/transcript.h"

#include <gtest/gtest.h>

namespace quenzo {
namespace {

TEST(SpeechTranscript, DropsSoundLabelsAndFillerAnywhereInTheText) {
  struct Case {
    // A label counts as filler only with its closing bracket, so "[Music" is kept as speech.
    // Matching ignores case and finds a phrase inside a longer text.
    const char* text;
    bool filler;
  } cases[] = {
      {"[Music]", true},
      {"(applause)", true},
      {"[Music", false},
      {"Thanks for watching!", true},
      {"Please like and SUBSCRIBERS", true},
      {"Subtitles by the Amara.org community", true},
      {"Ghiền Mì Gõ", true},
      {"We met at the harbour", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_speech_filler(c.text), c.filler) << c.text;
}

TEST(SpeechTranscript, ReadsPiecesWithTheirOffsets) {
  // Seven entries go in and three come out. Offsets are divided by 1000, so 2500.5 becomes 2.5005,
  // and an offset that is missing or not a number reads as 0.0. Entries are dropped when they are
  // not objects, when their text is not a string or is filler, or when trimming leaves nothing;
  // the no-break space counts as blank here.
  auto pieces = read_transcript(R"({"transcription": [
      {"offsets": {"from": 0, "to": 2500}, "text": "  Hello there. "},
      {"offsets": {"from": 2500.5, "to": "x"}, "text": "second"},
      {"text": "no offsets"},
      {"offsets": {"from": 1, "to": 2}, "text": 7},
      {"offsets": {"from": 1, "to": 2}, "text": "[Music]"},
      "not an object",
      {"offsets": {"from": 3000, "to": 4000}, "text": "\u00a0\t"}]})");
  ASSERT_TRUE(pieces.ok());
  EXPECT_EQ(*pieces, (std::vector<SpeechPiece>{
                         {0.0, 2.5, "Hello there."}, {2.5005, 0.0, "second"}, {0.0, 0.0, "no offsets"}}));
}

TEST(SpeechTranscript, OutputWithoutTranscriptionHasNoPiecesAndNonJsonFails) {
  // Valid JSON of another shape means no pieces, not an error. Only text that can't be parsed,
  // such as empty or cut-off output, fails.
  for (const char* text : {"{}", R"({"transcription": {}})", "[1, 2]", "null"}) {
    auto pieces = read_transcript(text);
    ASSERT_TRUE(pieces.ok()) << text;
    EXPECT_TRUE(pieces->empty()) << text;
  }
  EXPECT_FALSE(read_transcript("").ok());
  EXPECT_FALSE(read_transcript("{\"transcription\": [").ok());
}

TEST(SpeechTranscript, MergesPiecesIntoHalfMinuteSegments) {
  // Piece c would stretch the segment from 0 to 35, over thirty seconds, so it opens its own at
  // 25.
  EXPECT_EQ(merge_pieces({{0, 10, "a"}, {10, 25, "b"}, {25, 35, "c"}}),
            (std::vector<SpeechPiece>{{0, 25, "a b"}, {25, 35, "c"}}));
  // Exactly thirty seconds from the segment's start still joins.
  EXPECT_EQ(merge_pieces({{5, 10, "a"}, {20, 35, "b"}}), (std::vector<SpeechPiece>{{5, 35, "a b"}}));
  // A single piece longer than thirty seconds is neither cut nor dropped.
  EXPECT_EQ(merge_pieces({{0, 45, "long"}}), (std::vector<SpeechPiece>{{0, 45, "long"}}));
  EXPECT_TRUE(merge_pieces({}).empty());
}

TEST(SpeechTranscript, ThreadsAreHalfTheProcessorsWithinTwoAndTwelve) {
  // Half is rounded down, so 7 gives 3, and then held to the range: 1 rises to 2, and 64 falls
  // from 32 to 12. A count of 0 gives 4, not the lower limit.
  const std::pair<unsigned, unsigned> cases[] = {{0, 4}, {1, 2}, {3, 2}, {4, 2}, {7, 3}, {24, 12}, {64, 12}};
  for (auto [processors, threads] : cases) EXPECT_EQ(speech_threads(processors), threads) << processors;
}

}  // namespace
}  // namespace quenzo

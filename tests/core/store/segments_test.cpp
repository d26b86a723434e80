/*
 * Pins down how segments are stored: the packing of vectors into 16-bit halves, the numbering of
 * kinds, and what replace_segments writes to the files, segments and full-text tables. The
 * HalfVector tests need no store; they hold the software conversion, the hardware one where
 * present, and the vector functions to the same bits. The SegmentsTest cases share one file row,
 * write through store_segments or replace_segments, and read back with plain SQL. Together they
 * fix that a write is all or nothing, and that both full-text indexes follow the segments as long
 * as rows are dropped through the store's functions.
 */
#include "core/store/segments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/store/meta.h"
#include "core/text/text.h"
#include "tests/core/store/store_fixture.h"

namespace quenzo::testing {
namespace {

// Builds a float from its raw bits, which is how the tests get exact NaN patterns. Copying the
// bytes avoids the undefined behaviour of reading an integer through a float pointer.
float from_bits(std::uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

std::uint32_t bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// The table sits on the edges of the format: overflow to infinity, the subnormal range, exact ties
// and NaN payloads. A tie goes to the neighbour whose last bit is 0, so 1.5 units of 2^-24 become
// 2, while half a unit becomes 0.
TEST(HalfVector, KnownValues) {
  struct Case {
    float value;
    std::uint16_t half;
  } cases[] = {
      {1.0f, 0x3C00},
      {-2.0f, 0xC000},
      {65504.0f, 0x7BFF},
      {65519.0f, 0x7BFF},  // below the halfway point to 65536
      {65520.0f, 0x7C00},  // halfway, ties to even: infinity
      {-70000.0f, 0xFC00},
      {0.1f, 0x2E66},
      {-0.0f, 0x8000},
      {1e-8f, 0x0000},
      {std::ldexp(1.0f, -24), 0x0001},         // smallest subnormal
      {std::ldexp(1.0f, -25), 0x0000},         // halfway to it: even, zero
      {std::ldexp(1.5f, -24), 0x0002},         // halfway between 1 and 2 units: even
      {std::ldexp(1023.0f, -24), 0x03FF},      // largest subnormal
      {std::ldexp(1.0f, -14), 0x0400},         // smallest normal
      {1.0f + std::ldexp(1.0f, -11), 0x3C00},  // halfway above 1.0: even
      {1.0f + std::ldexp(3.0f, -11), 0x3C02},  // halfway above 1+2^-10: even
      {std::numeric_limits<float>::infinity(), 0x7C00},
      {-std::numeric_limits<float>::infinity(), 0xFC00},
      {from_bits(0x7FC00000), 0x7E00},  // quiet NaN
      {from_bits(0x7F800001), 0x7E00},  // signalling NaN: made quiet
      {from_bits(0xFFA00000), 0xFF00},  // top payload bits kept, sign too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << bits(c.value));
    // Halves are stored low byte first: 1.0 is 0x3C00 and becomes the bytes 00 3C.
    std::vector<std::uint8_t> want = {static_cast<std::uint8_t>(c.half & 0xFF),
                                      static_cast<std::uint8_t>(c.half >> 8)};
    EXPECT_EQ(half_vector(std::vector<float>{c.value}), want);
    EXPECT_EQ(half_from_float_software(c.value), c.half);
    if (half_hardware_available()) {
      EXPECT_EQ(half_from_float_hardware(c.value), c.half);
    }
  }
  EXPECT_TRUE(half_vector(std::vector<float>{}).empty());
}

// Bytes are read in pairs, low byte first, so 00 3C FF gives 0x3C00, which is 1.0, and the lone FF
// is dropped. The smallest subnormal, 0x0001, is 2^-24, and a float can hold that as a normal
// number.
TEST(HalfVector, FromHalfReadsPairsAndIgnoresAnOddByte) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> want;  // float bits
  } cases[] = {
      {{}, {}},
      {{0x00, 0x3C, 0xFF}, {0x3F800000}},
      {{0x00, 0x7C}, {0x7F800000}},
      {{0x00, 0xFC, 0x00, 0x80}, {0xFF800000, 0x80000000}},
      {{0x01, 0x00, 0xFF, 0x03}, {0x33800000, 0x387FC000}},  // subnormals become normal
      {{0x01, 0x7E}, {0x7FC02000}},                          // a NaN stays a quiet NaN
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> got;
    for (float f : vector_from_half(c.bytes)) got.push_back(bits(f));
    EXPECT_EQ(got, c.want);
  }
}

// Every half value widens exactly and narrows back to itself (a signalling
// NaN comes back quiet), and both conversion paths agree bit for bit.
TEST(HalfVector, EveryHalfValueRoundTripsAndBothPathsAgree) {
  // Two bytes for each of the 65536 patterns, with pattern h at offset 2 * h, so the same array
  // can also be fed whole to vector_from_half below.
  std::vector<std::uint8_t> all(65536 * 2);
  for (std::uint32_t h = 0; h < 65536; ++h) {
    all[2 * h] = h & 0xFF;
    all[2 * h + 1] = h >> 8;
    float f = float_from_half_software(static_cast<std::uint16_t>(h));
    // A half is a NaN when its exponent bits are all set and its fraction is not zero. Narrowing
    // sets the quiet bit 0x200, so 0x7C01 comes back as 0x7E01, while infinity, 0x7C00, is left
    // alone.
    bool nan = (h & 0x7C00) == 0x7C00 && (h & 0x3FF);
    std::uint16_t back = static_cast<std::uint16_t>(nan ? h | 0x200 : h);
    ASSERT_EQ(half_from_float_software(f), back) << h;
    if (half_hardware_available()) {
      ASSERT_EQ(bits(float_from_half_hardware(static_cast<std::uint16_t>(h))), bits(f)) << h;
      ASSERT_EQ(half_from_float_hardware(f), back) << h;
    }
  }
  // Converts the whole array at once, since the many-value path may differ from the single-value
  // functions checked above.
  std::vector<float> wide = vector_from_half(all);
  ASSERT_EQ(wide.size(), 65536u);
  for (std::uint32_t h = 0; h < 65536; ++h)
    ASSERT_EQ(bits(wide[h]), bits(float_from_half_software(static_cast<std::uint16_t>(h)))) << h;
}

TEST(HalfVector, SoftwareMatchesTheInstructionOnRandomFloats) {
  // The fixed seed repeats the same raw bit patterns on each run, so a mismatch can be reproduced.
  std::mt19937 rng(12345);
  std::vector<float> values;
  // Raw 32-bit patterns also bring in NaNs, infinities and subnormal floats, which a distribution
  // over a range would not give.
  for (int i = 0; i < 3'000'000; ++i) values.push_back(from_bits(rng()));
  // Magnitudes around the half range, where the rounding happens.
  std::uniform_real_distribution<float> near(-70000.0f, 70000.0f);
  // The scale runs from 1 down to 2^-39. Unscaled values can pass the largest half, 65504, and the
  // smallest scales bring them below 2^-14, where halves are subnormal.
  for (int i = 0; i < 1'000'000; ++i) values.push_back(near(rng) * std::ldexp(1.0f, -(i % 40)));
  values.push_back(0.5f);  // an odd length exercises the tail of the vector path

  std::vector<std::uint8_t> bytes = half_vector(values);
  ASSERT_EQ(bytes.size(), values.size() * 2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint16_t soft = half_from_float_software(values[i]);
    // Puts the stored pair together again, low byte first: 00 and 3C give 0x3C00.
    std::uint16_t stored = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    ASSERT_EQ(stored, soft) << std::hex << bits(values[i]);
    if (half_hardware_available()) {
      ASSERT_EQ(half_from_float_hardware(values[i]), soft);
    }
  }
}

TEST(SegmentKinds, WordsAndCodes) {
  // A word's place in this list is the number of its enum value, so reordering the enum fails
  // here.
  const char* words[] = {"name", "image", "ocr", "page", "chunk", "sound", "frame"};
  for (int code = 0; code < 7; ++code) {
    auto kind = static_cast<SegmentKind>(code);
    EXPECT_EQ(segment_kind_name(kind), words[code]);
    EXPECT_EQ(segment_kind_code(words[code]), kind);
  }
  // An unknown word is not an error but falls back to name. The match is exact, so "Image" with a
  // capital is unknown too.
  for (const char* other : {"", "Image", "picture"})
    EXPECT_EQ(segment_kind_code(other), SegmentKind::name);
  const char* modalities[] = {"text", "image", "audio", "none"};
  for (int code = 0; code < 4; ++code)
    EXPECT_EQ(modality_name(static_cast<Modality>(code)), modalities[code]);
}

// Gives each test one PDF row to hang segments on, under a name with an accent and a capital so
// that folding shows in the full-text rows.
class SegmentsTest : public StoreTest {
 protected:
  // Runs when the fixture object is built, after its StoreTest base, so the row exists before a
  // test body starts.
  std::int64_t file = add_file("/r/Café Menu.pdf", FileKind::pdf);

  // Without a text the segment has none at all, which is not the same input as an empty string.
  Segment seg(SegmentKind kind, std::optional<std::string> text = std::nullopt) {
    Segment s;
    s.kind = kind;
    s.modality = Modality::text;
    s.text = std::move(text);
    return s;
  }
  // Always writes to the fixture's file as done with progress 0. Leaving out the hash keeps the
  // one already stored, and replace = false appends to the segments that are there.
  Status store_segments(const std::vector<Segment>& list, bool replace = true,
                        std::optional<std::string_view> hash = std::nullopt,
                        const nlohmann::json& info = nlohmann::json::object()) {
    return replace_segments(store, file, "Café Menu", list, info, FileState::done, 0, hash, replace);
  }
  // "name|body|original" of every full-text row, in segment order.
  std::vector<std::string> fts_rows() {
    // Sorting by rowid gives segment order because each full-text row carries the id of its
    // segment.
    std::vector<std::string> rows;
    Result<Statement> st =
        store.prepare("SELECT name || '|' || body || '|' || original FROM fts ORDER BY rowid");
    while (st->step().value()) rows.push_back(st->column_text(0).value());
    return rows;
  }
};

// Six segments go in and three full-text rows come out. A name segment gets a row even without
// text; the other kinds here get one only when their text holds more than white space.
TEST_F(SegmentsTest, FullTextRowsFollowKindAndText) {
  // U+3000 is a space outside ASCII, so a check for ASCII blanks alone would take this text for
  // words.
  Segment with_vec = seg(SegmentKind::image, "  \t\n\u3000");  // only white space
  with_vec.modality = Modality::image;
  with_vec.vec = std::vector<float>{1.0f, -2.0f};
  Segment empty_vec = seg(SegmentKind::frame, "");
  empty_vec.vec = std::vector<float>{};
  empty_vec.loc = 1.5;
  empty_vec.loc_end = 3.0;
  empty_vec.excerpt = "at 1.5 s";
  empty_vec.late = true;
  std::vector<Segment> list = {seg(SegmentKind::chunk, "Hello"),
                               seg(SegmentKind::name),
                               seg(SegmentKind::name, " Menü Déjà "),
                               with_vec,
                               empty_vec,
                               seg(SegmentKind::image)};
  ASSERT_TRUE(store_segments(list).ok());

  std::string folded_name = fold_text("Café Menu");
  // Only name segments fill the name column. The body is the folded text, and the last column
  // keeps the text unfolded, or the file's name when a name segment has no text.
  EXPECT_EQ(fts_rows(), (std::vector<std::string>{
                            "|" + fold_text("Hello") + "|Hello",
                            folded_name + "||Café Menu",
                            folded_name + "|" + fold_text(" Menü Déjà ") + "| Menü Déjà ",
                        }));
  // fts rowids are the ids of their segments.
  EXPECT_EQ(sql_int(store,
                    "SELECT COUNT(*) FROM fts JOIN segments ON segments.id = fts.rowid "
                    "WHERE segments.kind IN ('chunk', 'name')"),
            3);
  // The vector 1.0, -2.0 is 0x3C00, 0xC000, hence 003C00C0 with the low bytes first. The empty
  // vector prints nothing after its last colon, where a missing one prints null.
  EXPECT_EQ(sql_text(store,
                     "SELECT group_concat(kind || ':' || modality || ':' || "
                     "coalesce(loc, '-') || ':' || coalesce(loc_end, '-') || ':' || "
                     "coalesce(excerpt, '-') || ':' || late || ':' || "
                     "iif(vec IS NULL, 'null', hex(vec)), ' ') FROM segments"),
            "chunk:text:-:-:-:0:null name:text:-:-:-:0:null name:text:-:-:-:0:null "
            "image:image:-:-:-:0:003C00C0 frame:text:1.5:3.0:at 1.5 s:1: image:text:-:-:-:0:null");
  // The empty vector is an empty blob, not NULL.
  EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM segments WHERE vec IS NOT NULL"), 2);
}

TEST_F(SegmentsTest, RowUpdateAndReplaceOrAppend) {
  // A leftover error, which the next successful write must clear.
  sql_exec(store, "UPDATE files SET error = 'old failure'");
  nlohmann::json info = {{"tones", {"red"}}, {"sharp", 0.5}, {"focus", "left"}};
  ASSERT_TRUE(store_segments({seg(SegmentKind::page, "one")}, true, "hash1", info).ok());
  // The info keys come out in alphabetical order, not as written above, because nlohmann::json
  // keeps its objects sorted by key.
  EXPECT_EQ(sql_text(store,
                     "SELECT state || ' ' || progress || ' ' || info || ' ' || hash || ' ' || "
                     "coalesce(error, 'no error') FROM files"),
            "done 0 {\"focus\":\"left\",\"sharp\":0.5,\"tones\":[\"red\"]} hash1 no error");
  // The time is stored as seconds since the epoch; the margin of 5 allows for a slow run.
  double indexed_at = std::stod(sql_text(store, "SELECT CAST(indexed_at AS TEXT) FROM files"));
  EXPECT_NEAR(indexed_at, static_cast<double>(std::time(nullptr)), 5.0);

  // The deeper pass adds to what is there and keeps the stored hash.
  sql_exec(store, "UPDATE files SET error = 'again'");
  ASSERT_TRUE(replace_segments(store, file, "x", {seg(SegmentKind::page, "two")},
                               nlohmann::json::object(), FileState::partial, 7, std::nullopt, false)
                  .ok());
  // Appending concerns the segments only: state, progress and info are overwritten, so info is now
  // {} rather than a merge with the old keys. The hash stays because none was passed.
  EXPECT_EQ(sql_text(store,
                     "SELECT state || progress || info || hash || coalesce(error, '-') FROM files"),
            "partial7{}hash1-");
  EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM segments"), 2);

  struct Case {
    bool replace;
    std::int64_t left;
  } cases[] = {{false, 2}, {true, 0}};
  // Appending has to come first: an empty list then leaves both pages, while replacing with an
  // empty list removes them. The file's row is updated in both cases.
  for (const Case& c : cases) {
    ASSERT_TRUE(store_segments({}, c.replace, "hash2").ok());
    EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM segments"), c.left);
    EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM fts"), c.left);
    EXPECT_EQ(sql_text(store, "SELECT state || hash FROM files"), "donehash2");
  }
}

TEST_F(SegmentsTest, AFailureLeavesTheFileAsItWas) {
  ASSERT_TRUE(store_segments({seg(SegmentKind::chunk, "kept")}, true, "h").ok());
  // Only frames are refused. The list below puts a chunk before its frame, so the write can fail
  // with part of its work done, and the old rows must still come back.
  sql_exec(store,
           "CREATE TRIGGER no_frames BEFORE INSERT ON segments WHEN NEW.kind = 'frame' "
           "BEGIN SELECT RAISE(ABORT, 'no frames here'); END");
  Status s =
      replace_segments(store, file, "n", {seg(SegmentKind::chunk, "new"), seg(SegmentKind::frame)},
                       {{"a", 1}}, FileState::partial, 3, "other", true);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "no frames here");
  EXPECT_EQ(fts_rows(), std::vector<std::string>{"|kept|kept"});
  // The files row goes back with the segments: none of partial, 3, the new info or the hash
  // "other" remains.
  EXPECT_EQ(sql_text(store, "SELECT state || progress || info || hash FROM files"), "done0{}h");

  // A file id with no row: the foreign key stops the first insert.
  Status missing = replace_segments(store, 999, "n", {seg(SegmentKind::chunk, "x")},
                                    nlohmann::json::object(), FileState::done, 0, std::nullopt, true);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "FOREIGN KEY constraint failed");
  // With no segments there is no insert for the foreign key to stop, and an UPDATE that matches no
  // row is no error in SQLite, so an unknown file id passes as ok.
  EXPECT_TRUE(
      replace_segments(store, 999, "n", {}, nlohmann::json::object(), FileState::done, 0, std::nullopt, true)
          .ok());
  EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM segments"), 1);
}

// The stemmed and the exact-form index hold the same rows, with the same
// folded name and body, after every way the store writes or drops them.
TEST_F(SegmentsTest, BothFullTextIndexesStayInStep) {
  // Run after each kind of write; the label tells which step broke the match.
  auto in_step = [&](const char* when) {
    EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM fts_exact"),
              sql_int(store, "SELECT COUNT(*) FROM fts"))
        << when;
    // Rowids are unique, so with equal totals a join that matches each fts row leaves no stray row
    // on either side.
    EXPECT_EQ(sql_int(store,
                      "SELECT COUNT(*) FROM fts JOIN fts_exact e ON e.rowid = fts.rowid "
                      "WHERE e.name = fts.name AND e.body = fts.body"),
              sql_int(store, "SELECT COUNT(*) FROM fts"))
        << when;
    // The exact index reads its text from fts: its entries must be those of
    // the rows fts holds, no more and no fewer.
    Status check = store.exec("INSERT INTO fts_exact(fts_exact) VALUES('integrity-check')");
    EXPECT_TRUE(check.ok()) << when << ": " << (check.ok() ? "" : check.error().text());
  };
  // MATCH asks the index for its own entries, not for the text it reads from fts. The inner double
  // quotes make the word a plain FTS5 string, so it is not read as an operator.
  auto exact_rows = [&](const std::string& word) {
    return sql_int(store,
                   "SELECT COUNT(*) FROM fts_exact WHERE fts_exact MATCH '\"" + word + "\"'");
  };
  // A second file whose name row must outlive the replacing and removing done to the first.
  const std::int64_t other = add_file("/r/other.pdf", FileKind::pdf);
  ASSERT_TRUE(replace_segments(store, other, "other.pdf", {seg(SegmentKind::name)},
                               nlohmann::json::object(), FileState::done, 0, std::nullopt, true)
                  .ok());

  ASSERT_TRUE(
      store_segments({seg(SegmentKind::name), seg(SegmentKind::page, "Standardized forms")}).ok());
  in_step("first pass");
  EXPECT_EQ(exact_rows("standardized"), 1);
  EXPECT_EQ(exact_rows("standardize"), 0);  // no stemming in the exact index
  EXPECT_EQ(exact_rows("cafe"), 1);         // the name row, folded

  ASSERT_TRUE(store_segments({seg(SegmentKind::page, "a late page")}, false).ok());
  in_step("appended");
  EXPECT_EQ(exact_rows("late"), 1);

  ASSERT_TRUE(store_segments({seg(SegmentKind::page, "new text")}).ok());
  in_step("replaced");
  // Replacing drops the name row along with the pages, since the new list has no name segment;
  // that is why "cafe" is gone too.
  EXPECT_EQ(exact_rows("standardized") + exact_rows("late") + exact_rows("cafe"), 0);
  EXPECT_EQ(exact_rows("new"), 1);

  Result<bool> removed = remove_file(store, "/r/Café Menu.pdf");
  ASSERT_TRUE(removed.ok() && *removed);
  in_step("file removed");
  EXPECT_EQ(exact_rows("new"), 0);
  EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM fts_exact"), 1);  // the other file's name

  // The first call only records a source. Without it, "second" would be taken as the first value
  // of a new database and nothing would be reset.
  ASSERT_TRUE(ensure_vector_source(store, "first").ok());
  Result<bool> reset = ensure_vector_source(store, "second");
  ASSERT_TRUE(reset.ok() && *reset);
  in_step("vector source reset");
  EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM fts_exact"), 0);
}

// The full-text rows hang on the segments only through the store's own
// deletion order: deleting a files row directly cascades to its segments but
// strands their full-text rows.
TEST_F(SegmentsTest, DirectRowDeletionStrandsFullTextRows) {
  ASSERT_TRUE(store_segments({seg(SegmentKind::chunk, "a"), seg(SegmentKind::chunk, "b")}).ok());
  // The foreign key's cascade reaches segments, but fts is a virtual table and cannot take part in
  // one. Code that drops a file should therefore go through remove_file, which clears the
  // full-text rows too.
  sql_exec(store, "DELETE FROM files");
  EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM segments"), 0);
  EXPECT_EQ(sql_int(store, "SELECT COUNT(*) FROM fts"), 2);
}

}  // namespace
}  // namespace quenzo::testing

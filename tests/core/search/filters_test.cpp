/*
 * Checks the filter half of search: which words name a file kind, when such words alone become a
 * kind filter, and which files pass the kind, path, extension, colour, side, date and person
 * filters. Typed text mostly goes through parse_query first, and the parsed result is then run
 * against a search context. The context works on a snapshot of the files, so rows have to be in
 * the store before a test creates it.
 */
#include "core/search/filters.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "faces/face_tables.h"
#include "tests/core/search/search_fixture.h"

namespace quenzo::testing {
namespace {

TEST(KindHints, WordsAndPhrasesNamingKinds) {
  using Kinds = std::set<FileKind>;
  EXPECT_EQ(kind_hints("screen shot from yesterday"), Kinds{FileKind::screenshot});
  // The result can hold several kinds: this phrase gives image as well as screenshot, while the
  // English one above gives screenshot alone.
  EXPECT_EQ(kind_hints("ảnh chụp màn hình"), (Kinds{FileKind::image, FileKind::screenshot}));
  EXPECT_EQ(kind_hints("my papers"), Kinds{FileKind::pdf});
  EXPECT_EQ(kind_hints("bản ghi âm"), Kinds{FileKind::audio});
  // Slides and NOTES both name doc, which the set holds once; case and punctuation do not matter.
  EXPECT_EQ(kind_hints("Slides, NOTES and a podcast!"), (Kinds{FileKind::doc, FileKind::audio}));
  EXPECT_EQ(kind_hints("media paperwork"), Kinds{});  // "media" is a filter word only
  EXPECT_EQ(kind_hints(""), Kinds{});
}

// Stop words alone that name kinds are a kind filter, with the parser's kind
// words; anything with a word to match, a phrase or no kind word is not.
TEST(KindsNamedAlone, StopWordsNamingKinds) {
  using Kinds = std::vector<FileKind>;
  const FileKind image = FileKind::image, shot = FileKind::screenshot, pdf = FileKind::pdf,
                 doc = FileKind::doc, audio = FileKind::audio, video = FileKind::video;
  // An empty kinds means the query must be declined. The lists are vectors, so order counts:
  // "videos and photos" has to give video before image.
  struct {
    const char* typed;
    std::optional<Kinds> kinds;
  } rows[] = {
      {"pdf", Kinds{pdf}},
      {"PDF", Kinds{pdf}},
      {"my pdf files", Kinds{pdf}},
      {"photos", Kinds{image}},
      {"image", Kinds{image, shot}},
      {"ảnh", Kinds{image, shot}},
      {"hình", Kinds{image, shot}},
      {"screenshots", Kinds{shot}},
      {"show me the documents", Kinds{doc}},
      {"recording", Kinds{audio}},
      {"videos and photos", Kinds{video, image}},
      {"pdf kind:video", Kinds{video, pdf}},  // added after the filter's own
      {"x pdf", Kinds{pdf}},                  // a one-letter word is no query word
      {"file", std::nullopt},                 // a stop word naming no kind
      {"the files", std::nullopt},
      {"pdfs", std::nullopt},     // a kind word, but no stop word: matched as a word
      {"pdf report", std::nullopt},
      {"\"pdf\"", std::nullopt},  // a phrase
      {"", std::nullopt},
      {"kind:pdf", std::nullopt},  // no words at all: a filter query already
  };
  for (const auto& r : rows) {
    std::optional<ParsedQuery> q = kinds_named_alone(parse_query(r.typed, 1e9));
    ASSERT_EQ(q.has_value(), r.kinds.has_value()) << r.typed;
    // Rows that expect no result stop here, before q is dereferenced.
    if (!q) continue;
    EXPECT_EQ(q->kinds, *r.kinds) << r.typed;
    // The kind words are used up by the filter; left in the text they would also have to match as
    // words.
    EXPECT_EQ(q->text, "") << r.typed;
  }
  // Everything else of the query stays.
  std::optional<ParsedQuery> q = kinds_named_alone(parse_query("pdf in:work -draft after:2020", 1e9));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->folders, std::vector<std::string>{"work"});
  EXPECT_EQ(q->exclusions, std::vector<std::string>{"draft"});
  EXPECT_TRUE(q->after);
}

// Four files with modification times 1000 to 4000, added in the order the expected id lists use.
// Mai Anh has a face in photo and song, Bảo in shot, and report has none.
class FiltersTest : public SearchTest {
 protected:
  std::int64_t photo = 0, shot = 0, report = 0, song = 0;
  void SetUp() override {
    photo = add_file("/home/u/MyPhotos/2023/beach.JPG", FileKind::image, 10, 1000.0);
    shot = add_file("/home/u/Screens/shot.png", FileKind::screenshot, 10, 2000.0);
    report = add_file("/home/u/Docs/Report.pdf", FileKind::pdf, 10, 3000.0);
    song = add_file("/home/u/Music/Đà Lạt.mp3", FileKind::audio, 10, 4000.0);
    // Only photo gets tones and a focus, so it alone can pass a color: or side: filter.
    sql_exec(store, "UPDATE files SET info = '{\"tones\":[\"red\",\"blue\"],\"focus\":\"left\"}' "
                    "WHERE id = " + std::to_string(photo));
    add_people_tables();
    people_loader = people_with_files;
    const std::int64_t mai = add_person("Mai Anh");
    add_face(photo, mai);
    add_face(song, mai);
    add_face(shot, add_person("Bảo"));
  }
  std::vector<std::int64_t> passing(const std::string& typed) {
    auto ctx = context(nullptr, false);
    std::vector<std::int64_t> ids = filter_all_files(*ctx, parse_query(typed, 1e9));
    // Sorted so that the expected lists need not depend on the order the filter returns.
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

TEST_F(FiltersTest, EachFilterOnTheSnapshot) {
  using Ids = std::vector<std::int64_t>;
  // Repeated kind: or ext: filters widen the result, while repeated in:, color:, side: or who:
  // filters must all hold. Photo has red and blue, so red with green finds nothing.
  struct {
    const char* typed;
    Ids ids;
  } rows[] = {
      {"", {photo, shot, report, song}},
      {"kind:image", {photo, shot}},
      {"kind:photo kind:pdf", {photo, report}},
      {"in:photos in:2023", {photo}},  // both pieces, anywhere (myphotos)
      {"in:photos in:2024", {}},
      {"in:\"đà lạt\"", {song}},
      {"ext:jpg ext:PDF", {photo, report}},
      {"ext:.mp3", {song}},
      {"color:red", {photo}},
      {"color:red color:green", {}},
      {"side:left", {photo}},
      {"side:left side:right", {}},
      {"who:mai", {photo, song}},
      {"who:\"mai anh\" who:anh", {photo, song}},
      {"who:mai who:bao", {}},
      {"who:nobody", {}},
  };
  for (const auto& r : rows) EXPECT_EQ(passing(r.typed), r.ids) << r.typed;
}

TEST_F(FiltersTest, DateBoundsAreInclusive) {
  auto ctx = context(nullptr, false);
  ParsedQuery q;
  // The bounds equal the times of shot and report, so a strict comparison at either end would lose
  // one of them.
  q.after = 2000.0;
  q.before = 3000.0;
  EXPECT_EQ(filter_all_files(*ctx, q), (std::vector<std::int64_t>{shot, report}));
  EXPECT_TRUE(has_filters(q));
  // Words, an exclusion and a phrase do not count as filters.
  EXPECT_FALSE(has_filters(parse_query("plain words -not \"a b\"", 0)));
}

TEST_F(FiltersTest, AFileMissingFromTheSnapshotFailsEvenWithoutFilters) {
  auto ctx = context(nullptr, false);
  EXPECT_TRUE(passes_filters(*ctx, photo, ParsedQuery{}));
  EXPECT_FALSE(passes_filters(*ctx, 12345, ParsedQuery{}));
  const std::int64_t later = add_file("/home/u/new.jpg");
  EXPECT_FALSE(passes_filters(*ctx, later, ParsedQuery{}));  // not reloaded yet
}

TEST_F(FiltersTest, PersonNamesTypedAsWords) {
  auto ctx = context(nullptr, false);
  using Pair = std::pair<std::string, std::vector<std::string>>;
  // The pair holds the text left over, then the names found, lowercased and without accents.
  EXPECT_EQ(match_person_names(*ctx, " Mai Anh "), (Pair{"", {"mai anh"}}));
  EXPECT_EQ(match_person_names(*ctx, "mai beach"), (Pair{"beach", {"mai"}}));
  EXPECT_EQ(match_person_names(*ctx, "maianh at  the beach"), (Pair{"at the beach", {"maianh"}}));
  EXPECT_EQ(match_person_names(*ctx, "BẢO và Mai"), (Pair{"và", {"bao", "mai"}}));
  // Without a match the spaces are still collapsed here, because the store has people; with none,
  // below, the text comes back untouched.
  EXPECT_EQ(match_person_names(*ctx, "sunset  sea"), (Pair{"sunset sea", {}}));

  sql_exec(store, "DELETE FROM faces");
  ctx->refresh_people();
  EXPECT_EQ(match_person_names(*ctx, "Mai  Anh"), (Pair{"Mai  Anh", {}}));  // unchanged
}

TEST(HasPeople, EveryEntryMustHoldTheFile) {
  PeopleMap map{{"mai", {1, 2}}, {"an", {2}}};
  // An empty list demands nobody, so even file 9, absent from the map, passes.
  EXPECT_TRUE(has_people({}, map, 9));
  EXPECT_TRUE(has_people({"mai"}, map, 1));
  EXPECT_TRUE(has_people({"mai", "an"}, map, 2));
  EXPECT_FALSE(has_people({"mai", "an"}, map, 1));
  // A name missing from the map fails the file; it is not skipped.
  EXPECT_FALSE(has_people({"bao"}, map, 1));
}

}  // namespace
}  // namespace quenzo::testing

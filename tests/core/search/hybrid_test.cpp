#include "core/search/hybrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "tests/core/search/search_fixture.h"
#include "tests/core/store/earlier_layout.h"

namespace quenzo::testing {
namespace {

constexpr double kNow = 1e9;

TEST(IsCodeQuery, DigitsWithLettersOrFourCharacters) {
  struct {
    const char* typed;
    bool code;
  } rows[] = {{"inv2024", true},    {"2023", true},        {"a12", true},
              {"12", false},        {"beach 2023", false}, {"photo 2023", true},
              {"", false},          {"x1 y22", true},      {"①②③④", true}};
  for (const auto& r : rows) EXPECT_EQ(is_code_query(query_words(r.typed)), r.code) << r.typed;
}

TEST(PassesVectorTest, FloorZMinAndMargin) {
  const SearchOptions o;
  const double lowest = std::numeric_limits<double>::lowest();
  struct {
    double z, sim, floor;
    std::optional<double> best;
    bool kept;
  } rows[] = {
      {1.5, 0.78, 0.62, 0.80, true},     // within the margin of the best
      {1.5, 0.77, 0.62, 0.80, false},    // just outside it
      {0.9, 0.95, 0.62, 0.80, false},    // z below 1.0, whatever the similarity
      {2.0, 0.62, 0.62, 0.80, true},     // both bounds inclusive
      {2.5, 0.30, 0.62, 0.80, false},    // under the floor
      {2.5, 0.30, lowest, 0.80, true},   // a negative vector lifts the floor
      {1.5, 0.90, 0.62, std::nullopt, false},  // no best similarity yet
  };
  for (const auto& r : rows)
    EXPECT_EQ(passes_vector_test(r.z, r.sim, r.floor, r.best, o), r.kept) << r.z << " " << r.sim;
}

TEST(ScoreHit, WordsVectorHintsAndPhrases) {
  ScoreRules plain;
  ScoreRules code;
  code.text_weight = 4.0;
  code.vector_factor = 0.5;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(score_hit(plain, 1.0, 3.0, FileKind::image, false, 0), 5.0);
  EXPECT_EQ(score_hit(code, 1.0, 3.0, FileKind::image, false, 0), 5.5);
  EXPECT_EQ(score_hit(plain, std::nullopt, -2.0, FileKind::image, false, 0), 0.0);
  EXPECT_EQ(score_hit(plain, std::nullopt, nan, FileKind::image, false, 0), 0.0);  // fmax
  EXPECT_DOUBLE_EQ(score_hit(plain, 0.25, std::nullopt, std::nullopt, false, 0), 0.25);
  for (ScoreRules* r : {&plain, &code}) {
    const double base = score_hit(*r, 1.0, 3.0, FileKind::image, false, 0);
    r->hints = {FileKind::image};
    EXPECT_EQ(score_hit(*r, 1.0, 3.0, FileKind::image, false, 0), base + 1.0);
    EXPECT_EQ(score_hit(*r, 1.0, 3.0, FileKind::pdf, false, 0), base);
    r->has_phrases = true;
    EXPECT_EQ(score_hit(*r, 1.0, 3.0, FileKind::image, true, 0), base + 3.0);  // never doubled
    r->hints.clear();
    r->has_phrases = false;
  }
  ScoreRules recency;
  recency.by_recency = true;
  EXPECT_EQ(score_hit(recency, 1.0, 3.0, FileKind::image, true, 1234.5), 1234.5);
}

TEST(RanksBefore, StrictWeakOrderWithNaNLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(ranks_before(2.0, 9, 1.0, 1));
  EXPECT_TRUE(ranks_before(1.0, 1, 1.0, 2));  // equal scores: lower id first
  EXPECT_FALSE(ranks_before(1.0, 2, 1.0, 2));
  EXPECT_TRUE(ranks_before(-1e300, 9, nan, 1));
  EXPECT_FALSE(ranks_before(nan, 1, -1e300, 9));
  EXPECT_TRUE(ranks_before(nan, 1, nan, 2));
  EXPECT_FALSE(ranks_before(nan, 2, nan, 1));
  // Sorting a list full of NaN is well defined.
  std::vector<std::pair<double, std::int64_t>> v;
  for (int i = 0; i < 200; ++i) v.push_back({i % 3 == 0 ? nan : double(i % 7), 200 - i});
  std::sort(v.begin(), v.end(), [](auto& a, auto& b) {
    return ranks_before(a.first, a.second, b.first, b.second);
  });
  for (std::size_t i = 1; i < v.size(); ++i)
    EXPECT_FALSE(ranks_before(v[i].first, v[i].second, v[i - 1].first, v[i - 1].second));
  EXPECT_TRUE(std::isnan(v.back().first));
}

class HybridTest : public SearchTest {
 protected:
  // Pictures pointing away from every query axis used below, so each target
  // file stands out against them.
  void add_noise(int count) {
    for (int i = 0; i < count; ++i)
      add_indexed("/r/noise/" + std::to_string(i) + ".jpg", FileKind::image,
                  {vector_segment(SegmentKind::image, Modality::image, axis(100 + i))}, 500.0);
  }
  Result<std::vector<Hit>> search(SearchContext& ctx, const std::string& typed,
                                  std::optional<std::vector<float>> vec,
                                  std::optional<std::vector<float>> negative = std::nullopt,
                                  std::optional<std::int64_t> exclude = std::nullopt,
                                  SearchOptions options = {}) {
    std::optional<std::span<const float>> v, n;
    if (vec) v = *vec;
    if (negative) n = *negative;
    return hybrid_search(ctx, parse_query(typed, kNow), v, n, exclude, options);
  }
  std::vector<std::int64_t> files_of(const std::vector<Hit>& hits) {
    std::vector<std::int64_t> ids;
    for (const Hit& h : hits) ids.push_back(h.file);
    return ids;
  }
  std::int64_t segment_of(std::int64_t file, const std::string& kind) {
    return sql_int(store, "SELECT MIN(id) FROM segments WHERE kind = '" + kind +
                              "' AND file = " + std::to_string(file));
  }
};

using Ids = std::vector<std::int64_t>;

TEST_F(HybridTest, AVectorMatchStandsOutAgainstTheCollection) {
  add_noise(40);
  const std::int64_t beach = add_indexed(
      "/r/beach.jpg", FileKind::image,
      {text_segment(SegmentKind::name, "beach.jpg"),
       vector_segment(SegmentKind::image, Modality::image, axis(0)),
       vector_segment(SegmentKind::image, Modality::image, axis(0))});  // equal z: first row wins
  auto ctx = context(nullptr, false);
  Result<std::vector<Hit>> hits = search(*ctx, "", axis(0));
  ASSERT_TRUE(hits.ok()) << hits.error().text();
  ASSERT_EQ(files_of(*hits), Ids{beach});
  const Hit& h = (*hits)[0];
  EXPECT_EQ(h.path, "/r/beach.jpg");
  EXPECT_EQ(h.kind, FileKind::image);
  EXPECT_EQ(h.segment, segment_of(beach, "image"));
  EXPECT_EQ(h.segment_kind, SegmentKind::image);
  EXPECT_EQ(h.cosine, 1.0);
  ASSERT_TRUE(h.z);
  EXPECT_GT(*h.z, 2.0);
  EXPECT_EQ(h.score, *h.z);
  EXPECT_EQ(h.words, 0.0);
  EXPECT_TRUE(h.strong);
  EXPECT_EQ(h.size, 10u);
  EXPECT_EQ(h.modified, 1000.0);
  EXPECT_FALSE(h.loc);

  // The more-like-this exclusion, and a vector of another length (ignored).
  hits = search(*ctx, "", axis(0), std::nullopt, beach);
  ASSERT_TRUE(hits.ok());
  EXPECT_TRUE(hits->empty());
  hits = search(*ctx, "", std::vector<float>(767, 0.1f));
  ASSERT_TRUE(hits.ok());
  EXPECT_TRUE(hits->empty());

  // Nothing of a vector search's working data carries over into the next
  // search on the context, which has no vector.
  ASSERT_TRUE(search(*ctx, "", axis(0)).ok());
  hits = search(*ctx, "beach", std::nullopt);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(files_of(*hits), Ids{beach});
  EXPECT_FALSE((*hits)[0].z);
  EXPECT_FALSE((*hits)[0].cosine);
}

TEST_F(HybridTest, BestRowOfAFileWhoseRowsAreNotTogether) {
  add_noise(40);
  const std::int64_t a = add_indexed(
      "/r/a.pdf", FileKind::pdf,
      {vector_segment(SegmentKind::page, Modality::image, tilted(0, 1, 0.4), 1.0),
       vector_segment(SegmentKind::page, Modality::image, tilted(0, 1, 0.3), 2.0)});
  const std::int64_t b = add_indexed(
      "/r/b.pdf", FileKind::pdf,
      {vector_segment(SegmentKind::page, Modality::image, tilted(0, 2, 0.1), 1.0)});
  // The deeper pass adds a better page to a after b's rows.
  Segment late = vector_segment(SegmentKind::page, Modality::image, tilted(0, 1, 0.05), 3.0);
  late.late = true;
  ASSERT_TRUE(replace_segments(store, a, "a.pdf", {late}, nlohmann::json::object(), FileState::done, 0,
                               std::nullopt, false)
                  .ok());
  auto ctx = context();
  Result<std::vector<Hit>> hits = search(*ctx, "", axis(0));
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(files_of(*hits), (Ids{a, b}));
  EXPECT_EQ((*hits)[0].loc, 3.0);
  EXPECT_EQ((*hits)[1].loc, 1.0);
  EXPECT_GT(*(*hits)[0].z, *(*hits)[1].z);
}

// The best-row pass cuts the rows into blocks of 32,768 on the pool: a file
// whose rows straddle two blocks keeps its first best row, a tie across the
// cut included.
TEST_F(HybridTest, BestRowOfAFileWhoseRowsStraddleABlock) {
  constexpr int kBlock = 32768;
  const std::int64_t filler = add_indexed(
      "/r/zeros.jpg", FileKind::image, {vector_segment(SegmentKind::image, Modality::image,
                                                       std::vector<float>(kVectorDims, 0.0f))});
  // Rows of zeros up to two rows before the cut.
  sql_exec(store, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                      std::to_string(kBlock - 3) +
                      ") INSERT INTO segments(file, kind, modality, late, vec) SELECT " +
                      std::to_string(filler) + ", 'image', 'image', 0, zeroblob(1536) FROM n");
  const std::int64_t a = add_indexed(
      "/r/a.pdf", FileKind::pdf,
      {vector_segment(SegmentKind::page, Modality::image, tilted(0, 1, 0.4), 1.0),
       vector_segment(SegmentKind::page, Modality::image, tilted(0, 1, 0.2), 2.0),   // last of block 0
       vector_segment(SegmentKind::page, Modality::image, tilted(0, 1, 0.2), 3.0),   // first of block 1
       vector_segment(SegmentKind::page, Modality::image, tilted(0, 1, 0.3), 4.0)});
  const std::int64_t b = add_indexed(
      "/r/b.pdf", FileKind::pdf,
      {vector_segment(SegmentKind::page, Modality::image, tilted(0, 2, 0.1), 1.0)});
  auto ctx = context();
  ASSERT_EQ(ctx->vectors().rows(), std::size_t{kBlock + 3});
  ASSERT_EQ(ctx->vectors().file_ids[kBlock - 1], a);
  ASSERT_EQ(ctx->vectors().file_ids[kBlock], a);
  Result<std::vector<Hit>> hits = search(*ctx, "", axis(0));
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(files_of(*hits), (Ids{b, a}));
  EXPECT_EQ((*hits)[1].loc, 2.0);
}

TEST_F(HybridTest, NegativeVectorPenaltyAndFloor) {
  add_noise(40);
  const std::int64_t faint = add_indexed(
      "/r/faint.jpg", FileKind::image,
      {vector_segment(SegmentKind::image, Modality::image, tilted(0, 1, std::acos(0.3)))});
  auto ctx = context();
  // Alone above the noise its z is high, but 0.3 is under the floor.
  Result<std::vector<Hit>> hits = search(*ctx, "", axis(0));
  ASSERT_TRUE(hits.ok());
  EXPECT_TRUE(hits->empty());
  // Any negative vector lifts the floor; this one also lowers the row by
  // 0.6 × its similarity with the row, in single precision.
  const std::vector<float> negative = tilted(2, 1, std::asin(0.1));
  hits = search(*ctx, "", axis(0), negative);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(files_of(*hits), Ids{faint});
  const std::vector<float> row = ctx->row_vector(ctx->vectors().rows() - 1);
  const float expected =
      dot_f32(row, axis(0)) - std::fmax(dot_f32(row, negative), 0.0f) * 0.6f;
  EXPECT_LT(expected, row[0]);
  EXPECT_EQ((*hits)[0].cosine, static_cast<double>(expected));
  // A negative vector it does not resemble leaves the similarity alone.
  hits = search(*ctx, "", axis(0), axis(700));
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].cosine, static_cast<double>(row[0]));
}

TEST_F(HybridTest, WordsAloneKeepFilesMatchingHalfTheTerms) {
  const std::int64_t two = add_indexed("/r/two.txt", FileKind::doc,
                                       {text_segment(SegmentKind::chunk, "red boat", 1.0)});
  add_indexed("/r/one.txt", FileKind::doc, {text_segment(SegmentKind::chunk, "blue sky", 1.0)});
  const std::int64_t half = add_indexed("/r/half.txt", FileKind::doc,
                                        {text_segment(SegmentKind::chunk, "red car", 1.0)});
  auto ctx = context(nullptr, false);
  Result<std::vector<Hit>> hits = search(*ctx, "red boat", std::nullopt);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(files_of(*hits), (Ids{two, half}));
  EXPECT_EQ((*hits)[0].score, 2.0);
  EXPECT_EQ((*hits)[0].words, 1.0);
  EXPECT_EQ((*hits)[1].words, 0.5);  // exactly one half is kept
  EXPECT_DOUBLE_EQ((*hits)[1].score, 2.0 * std::pow(0.5, 1.5));
  EXPECT_EQ((*hits)[0].excerpt, "«red» «boat»");
  EXPECT_EQ((*hits)[1].loc, 1.0);
  EXPECT_FALSE((*hits)[0].z);
  // One of three terms is not enough.
  hits = search(*ctx, "red boat sky", std::nullopt);
  ASSERT_TRUE(hits.ok());
  EXPECT_EQ(files_of(*hits), (Ids{two}));
}

TEST_F(HybridTest, FilterOnlyQueriesListNewestFirst) {
  const std::int64_t old_invoice = add_indexed(
      "/r/Invoices/old.pdf", FileKind::pdf, {text_segment(SegmentKind::page, "paid", 1.0)}, 100.0);
  const std::int64_t new_invoice = add_indexed(
      "/r/Invoices/new.pdf", FileKind::pdf, {text_segment(SegmentKind::page, "blurry scan", 1.0)},
      300.0);
  const std::int64_t mid_invoice = add_indexed(
      "/r/invoices/mid.pdf", FileKind::pdf, {text_segment(SegmentKind::page, "due", 1.0)}, 200.0);
  add_indexed("/r/Invoices/x.jpg", FileKind::image, {text_segment(SegmentKind::name, "x.jpg")});
  auto ctx = context(nullptr, false);
  Result<std::vector<Hit>> hits = search(*ctx, "kind:pdf in:invoices", std::nullopt);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(files_of(*hits), (Ids{new_invoice, mid_invoice, old_invoice}));
  for (const Hit& h : *hits) {
    EXPECT_FALSE(h.z);
    EXPECT_FALSE(h.cosine);
    EXPECT_EQ(h.words, 0.0);
    EXPECT_EQ(h.score, h.modified);
    EXPECT_EQ(h.segment_kind, SegmentKind::page);
  }
  hits = search(*ctx, "kind:pdf in:invoices -blurry", std::nullopt);
  ASSERT_TRUE(hits.ok());
  EXPECT_EQ(files_of(*hits), (Ids{mid_invoice, old_invoice}));
  hits = search(*ctx, "kind:pdf", std::nullopt, std::nullopt, mid_invoice);
  ASSERT_TRUE(hits.ok());
  EXPECT_EQ(files_of(*hits), (Ids{new_invoice, old_invoice}));
  // An empty query returns nothing.
  hits = search(*ctx, "   ", std::nullopt);
  ASSERT_TRUE(hits.ok());
  EXPECT_TRUE(hits->empty());
}

TEST_F(HybridTest, StrongHitsAndEqualScores) {
  const std::int64_t a = add_indexed("/r/a.pdf", FileKind::pdf,
                                     {text_segment(SegmentKind::page, "a", 1.0)}, 5.0);
  const std::int64_t b = add_indexed("/r/b.pdf", FileKind::pdf,
                                     {text_segment(SegmentKind::page, "b", 1.0)}, 2.5);
  const std::int64_t c = add_indexed("/r/c.pdf", FileKind::pdf,
                                     {text_segment(SegmentKind::page, "c", 1.0)}, 2.4);
  const std::int64_t d = add_indexed("/r/d.pdf", FileKind::pdf,
                                     {text_segment(SegmentKind::page, "d", 1.0)}, 2.4);
  auto ctx = context(nullptr, false);
  Result<std::vector<Hit>> hits = search(*ctx, "kind:pdf", std::nullopt);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(files_of(*hits), (Ids{a, b, c, d}));  // c and d tie: ascending id
  EXPECT_TRUE((*hits)[0].strong);
  EXPECT_TRUE((*hits)[1].strong);
  EXPECT_FALSE((*hits)[2].strong);
  EXPECT_FALSE((*hits)[3].strong);
  SearchOptions two;
  two.limit = 2;
  hits = search(*ctx, "kind:pdf", std::nullopt, std::nullopt, std::nullopt, two);
  ASSERT_TRUE(hits.ok());
  EXPECT_EQ(files_of(*hits), (Ids{a, b}));
}

TEST_F(HybridTest, CodeLikeQueriesAreStrongForTheFirstTextFiles) {
  for (int i = 0; i < 10; ++i)  // so that inv2024 is a rare word
    add_indexed("/r/other" + std::to_string(i) + ".txt", FileKind::doc,
                {text_segment(SegmentKind::chunk, "other text", 1.0)});
  const std::int64_t both = add_indexed(
      "/r/both.txt", FileKind::doc, {text_segment(SegmentKind::chunk, "inv2024 x99", 1.0)});
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 4; ++i) {
    std::string text = "inv2024";
    for (int k = 0; k < i; ++k) text += " filler";  // longer rows rank lower
    ids.push_back(add_indexed("/r/" + std::to_string(i) + ".txt", FileKind::doc,
                              {text_segment(SegmentKind::chunk, text, 1.0)}));
  }
  auto ctx = context(nullptr, false);
  Result<std::vector<Hit>> hits = search(*ctx, "inv2024 x99", std::nullopt);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 5u);
  EXPECT_EQ((*hits)[0].file, both);
  EXPECT_EQ((*hits)[0].score, 4.0);  // the text weight doubles for codes
  for (std::size_t i = 1; i < 5; ++i) {
    EXPECT_EQ((*hits)[i].file, ids[i - 1]);  // equal scores: ascending id
    EXPECT_DOUBLE_EQ((*hits)[i].score, 4.0 * std::pow(0.5, 1.5));  // under half the first
  }
  // Strong by score, then by full-text positions 2 and 3 only.
  EXPECT_TRUE((*hits)[0].strong);
  EXPECT_TRUE((*hits)[1].strong);
  EXPECT_TRUE((*hits)[2].strong);
  EXPECT_FALSE((*hits)[3].strong);
  EXPECT_FALSE((*hits)[4].strong);
}

TEST_F(HybridTest, PhrasesRestrictAndAddTheirBonus) {
  const std::int64_t ny = add_indexed("/r/ny.txt", FileKind::doc,
                                      {text_segment(SegmentKind::chunk, "trip to new york", 1.0)});
  add_indexed("/r/yn.txt", FileKind::doc,
              {text_segment(SegmentKind::chunk, "york is new to me", 1.0)});
  auto ctx = context(nullptr, false);
  Result<std::vector<Hit>> hits = search(*ctx, "\"new york\"", std::nullopt);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(files_of(*hits), Ids{ny});
  EXPECT_EQ((*hits)[0].score, 2.0 + 2.0);  // all words matched, plus the bonus
  EXPECT_EQ((*hits)[0].excerpt, "trip to «new» «york»");
  hits = search(*ctx, "\"new zealand\"", std::nullopt);
  ASSERT_TRUE(hits.ok());
  EXPECT_TRUE(hits->empty());
}

TEST_F(HybridTest, ExcerptsOfTheChosenSegment) {
  add_noise(40);
  // The vector picks page 1; the words rank page 2 first. Page 1 shows its
  // own words.
  const std::int64_t pdf = add_indexed(
      "/r/report.pdf", FileKind::pdf,
      {[] {
         Segment s = vector_segment(SegmentKind::page, Modality::image, axis(0), 1.0);
         s.text = "the invoice draft with many other words on this page";
         return s;
       }(),
       text_segment(SegmentKind::page, "invoice invoice", 2.0)});
  // A picture without a place borrows the excerpt of its matching OCR text.
  const std::int64_t receipt = add_indexed(
      "/r/receipt.jpg", FileKind::image,
      {vector_segment(SegmentKind::image, Modality::image, axis(0)),
       text_segment(SegmentKind::ocr, "receipt total 12 invoice")});
  auto ctx = context();
  Result<std::vector<Hit>> hits = search(*ctx, "invoice", axis(0));
  ASSERT_TRUE(hits.ok()) << hits.error().text();
  ASSERT_EQ(hits->size(), 2u);
  for (const Hit& h : *hits) {
    if (h.file == pdf) {
      EXPECT_EQ(h.segment, segment_of(pdf, "page"));
      EXPECT_EQ(h.loc, 1.0);
      EXPECT_EQ(h.excerpt, "the «invoice» draft with many other words on this page");
    } else {
      EXPECT_EQ(h.file, receipt);
      EXPECT_EQ(h.segment_kind, SegmentKind::image);
      EXPECT_EQ(h.excerpt, "receipt total 12 «invoice»");
    }
    EXPECT_EQ(h.words, 1.0);
  }
  // Without matching words the stored excerpt column is shown.
  sql_exec(store, "UPDATE segments SET excerpt = 'stored' WHERE file = " + std::to_string(pdf));
  hits = search(*ctx, "in:report", axis(0));
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].excerpt, "stored");
}

// A page chosen by its vector that does not hold the words gives way to the
// page that does; a phrase file shows the phrase.
TEST_F(HybridTest, AHitFoundByItsWordsShowsWhereTheyAre) {
  add_noise(40);
  auto page = [](double loc, std::string text, std::optional<std::vector<float>> vec) {
    Segment s = vec ? vector_segment(SegmentKind::page, Modality::text, *vec, loc)
                    : text_segment(SegmentKind::page, text, loc);
    s.text = std::move(text);
    return s;
  };
  const std::int64_t manual = add_indexed(
      "/r/manual.pdf", FileKind::pdf,
      {page(1.0, "a summary of the year in numbers", axis(0)),
       page(2.0, "open the terminal and type the free software licence", std::nullopt),
       page(3.0, "Software of every kind, free or not", std::nullopt)});
  auto ctx = context();
  struct {
    const char* typed;
    double loc;
    const char* excerpt;
  } rows[] = {
      {"terminal", 2.0, "open the «terminal» and type the free software licence"},
      {"\"free software\"", 2.0, "…and type the «free» «software» licence"},
      {"summary", 1.0, "a «summary» of the year in numbers"},  // the vector's page holds it
      {"terminals", 2.0, "open the «terminal» and type the free software licence"},
  };
  for (const auto& r : rows) {
    Result<std::vector<Hit>> hits = search(*ctx, r.typed, axis(0));
    ASSERT_TRUE(hits.ok()) << hits.error().text();
    ASSERT_EQ(files_of(*hits), Ids{manual}) << r.typed;
    const Hit& h = (*hits)[0];
    EXPECT_EQ(h.loc, r.loc) << r.typed;
    EXPECT_EQ(h.segment, sql_int(store, "SELECT id FROM segments WHERE loc = " +
                                            std::to_string(r.loc) + " AND file = " +
                                            std::to_string(manual)))
        << r.typed;
    EXPECT_EQ(h.excerpt, r.excerpt) << r.typed;
    ASSERT_TRUE(h.z) << r.typed;  // still the file's best vector row's figures
  }
}

// Files matching by words take the places files matching by words held:
// the one holding the word as typed leads the one sharing only its stem,
// however close the latter's vector, while a picture found by meaning alone
// keeps its place.
TEST_F(HybridTest, TheTypedWordLeadsAndPicturesKeepTheirPlaces) {
  add_noise(40);
  const std::int64_t picture = add_indexed(
      "/r/p.jpg", FileKind::image, {vector_segment(SegmentKind::image, Modality::image, axis(0))});
  const std::int64_t stem = add_indexed(
      "/r/stem.txt", FileKind::doc,
      {[] {
         Segment s = vector_segment(SegmentKind::chunk, Modality::text, tilted(0, 1, 0.05), 1.0);
         s.text = "that was quite a day";
         return s;
       }()});
  const std::int64_t typed = add_indexed(
      "/r/typed.txt", FileKind::doc, {text_segment(SegmentKind::chunk, "quitting time", 1.0)});
  auto ctx = context();
  // By score alone: the stem's file (words and vector), the picture, the
  // typed word's file (words only).
  Result<std::vector<Hit>> hits = search(*ctx, "quitting", axis(0));
  ASSERT_TRUE(hits.ok()) << hits.error().text();
  ASSERT_EQ(files_of(*hits), (Ids{typed, picture, stem}));
  EXPECT_GT((*hits)[2].score, (*hits)[1].score);  // the stem's file scores highest
  EXPECT_EQ((*hits)[0].score, 2.0);
  EXPECT_EQ((*hits)[0].excerpt, "«quitting» time");
  EXPECT_EQ((*hits)[2].excerpt, "that was «quite» a day");  // the form the index matched
  // Strong by the places' scores: the head of the list stays strong.
  EXPECT_TRUE((*hits)[0].strong);
  EXPECT_TRUE((*hits)[1].strong);
  // The other way round the stem's file holds "quite" as typed.
  hits = search(*ctx, "quite", axis(0));
  ASSERT_TRUE(hits.ok());
  EXPECT_EQ(files_of(*hits), (Ids{stem, picture, typed}));
}

TEST_F(HybridTest, AFileFoundByItsNameHasNoExcerptOfItsPathWords) {
  // Read only as far as the first pass: the name segment alone.
  Segment name;
  name.kind = SegmentKind::name;
  name.modality = Modality::none;
  struct Case {
    std::string path;
    FileKind kind;
    std::string typed;
  };
  const std::vector<Case> cases = {
      {"/r/Pictures/rust/docs/Cargo-Logo-Small.png", FileKind::image, "cargo logo"},
      {"/r/Videos/trip/boat-ride.mp4", FileKind::video, "ride"},
  };
  for (const Case& c : cases) {
    const std::int64_t file = add_indexed(c.path, c.kind, {name});
    auto ctx = context(nullptr, false);
    Result<std::vector<Hit>> hits = search(*ctx, c.typed, std::nullopt);
    ASSERT_TRUE(hits.ok()) << hits.error().text();
    ASSERT_EQ(files_of(*hits), (Ids{file})) << c.path;
    EXPECT_EQ((*hits)[0].segment_kind, SegmentKind::name) << c.path;
    EXPECT_EQ((*hits)[0].excerpt, std::nullopt) << c.path;
    // Even when the name segment holds a stored excerpt.
    sql_exec(store, "UPDATE segments SET excerpt = 'Cargo-Logo-Small.png' WHERE file = " +
                        std::to_string(file));
    hits = search(*ctx, c.typed, std::nullopt);
    ASSERT_TRUE(hits.ok());
    EXPECT_EQ((*hits)[0].excerpt, std::nullopt) << c.path;
  }
  // A file whose words match elsewhere keeps their excerpt.
  const std::int64_t scan = add_indexed(
      "/r/Pictures/scan-boat.jpg", FileKind::image,
      {name, text_segment(SegmentKind::ocr, "a boat on the lake")});
  auto ctx = context(nullptr, false);
  Result<std::vector<Hit>> hits = search(*ctx, "lake", std::nullopt);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(files_of(*hits), (Ids{scan}));
  EXPECT_EQ((*hits)[0].excerpt, "a boat on the «lake»");
}

TEST_F(HybridTest, AStaleSnapshotDropsTheFileInsteadOfFailing) {
  add_noise(40);
  const std::int64_t a = add_indexed("/r/a.jpg", FileKind::image,
                                     {vector_segment(SegmentKind::image, Modality::image, axis(0))});
  const std::int64_t b = add_indexed(
      "/r/b.jpg", FileKind::image,
      {vector_segment(SegmentKind::image, Modality::image, tilted(0, 1, 0.2))});
  auto ctx = context();
  // An index run replaces a's segments after the snapshot was taken.
  ASSERT_TRUE(replace_segments(store, a, "a.jpg",
                               {vector_segment(SegmentKind::image, Modality::image, axis(0))},
                               nlohmann::json::object(), FileState::done, 0, std::nullopt, true)
                  .ok());
  Result<std::vector<Hit>> hits = search(*ctx, "", axis(0));
  ASSERT_TRUE(hits.ok()) << hits.error().text();
  EXPECT_EQ(files_of(*hits), Ids{b});
  // A file removed since the snapshot is left out the same way.
  ASSERT_TRUE(remove_file(store, "/r/b.jpg").ok());
  hits = search(*ctx, "", axis(0));
  ASSERT_TRUE(hits.ok());
  EXPECT_TRUE(hits->empty());
  ASSERT_TRUE(ctx->load_vector_index().ok());
  hits = search(*ctx, "", axis(0));
  ASSERT_TRUE(hits.ok());
  EXPECT_EQ(files_of(*hits), Ids{a});
}

TEST_F(HybridTest, UnshownFilesDoNotUseUpTheLimit) {
  // During a first index run the newest files are still pending, with no
  // segment to show.
  const std::int64_t done1 = add_indexed("/r/d1.pdf", FileKind::pdf,
                                         {text_segment(SegmentKind::page, "one", 1.0)}, 10.0);
  const std::int64_t done2 = add_indexed("/r/d2.pdf", FileKind::pdf,
                                         {text_segment(SegmentKind::page, "two", 1.0)}, 20.0);
  for (int i = 0; i < 40; ++i)
    add_file("/r/pending" + std::to_string(i) + ".pdf", FileKind::pdf, 10, 1000.0 + i);
  auto ctx = context(nullptr, false);
  SearchOptions options;
  options.limit = 2;
  Result<std::vector<Hit>> hits = search(*ctx, "kind:pdf", std::nullopt, std::nullopt,
                                         std::nullopt, options);
  ASSERT_TRUE(hits.ok());
  EXPECT_EQ(files_of(*hits), (Ids{done2, done1}));
}

TEST_F(HybridTest, KindHintsAndTypingPrefix) {
  const std::int64_t pic = add_indexed("/r/beach.jpg", FileKind::image,
                                       {text_segment(SegmentKind::ocr, "annual invoice")});
  const std::int64_t doc = add_indexed("/r/beach.txt", FileKind::doc,
                                       {text_segment(SegmentKind::chunk, "annual invoice", 1.0)});
  auto ctx = context(nullptr, false);
  Result<std::vector<Hit>> hits = search(*ctx, "photos annual invoice", std::nullopt);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(files_of(*hits), (Ids{pic, doc}));
  EXPECT_EQ((*hits)[0].score, 3.0);  // 2.0 for the words + 1.0 for the hinted kind
  EXPECT_EQ((*hits)[1].score, 2.0);
  SearchOptions typing;
  typing.typing = true;
  hits = search(*ctx, "annual invoi", std::nullopt, std::nullopt, std::nullopt, typing);
  ASSERT_TRUE(hits.ok());
  EXPECT_EQ(files_of(*hits), (Ids{pic, doc}));
  EXPECT_EQ((*hits)[0].words, 1.0);
}

// "directional" stems to "direct": every file holding "direct" scores the
// same for it, and the one file holding "directional" must lead them.
TEST_F(HybridTest, ARareWordRanksBeforeTheFilesSharingOnlyItsStem) {
  Ids direct;
  for (int i = 0; i < 20; ++i)
    direct.push_back(add_indexed("/r/" + std::to_string(i) + ".txt", FileKind::doc,
                                 {text_segment(SegmentKind::chunk, "direct flight", 1.0)}));
  const std::int64_t rare =
      add_indexed("/r/z.txt", FileKind::doc,
                  {text_segment(SegmentKind::chunk,
                                "the directional antenna points north over the hills", 1.0)});
  auto ctx = context(nullptr, false);
  Result<std::vector<Hit>> hits = search(*ctx, "directional", std::nullopt);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 21u);
  EXPECT_EQ((*hits)[0].file, rare);
  EXPECT_EQ((*hits)[0].score, (*hits)[1].score);  // the score counts the stem alike
  // The other way round the 20 files holding "direct" as typed lead.
  hits = search(*ctx, "direct", std::nullopt);
  ASSERT_TRUE(hits.ok());
  ASSERT_EQ(hits->size(), 21u);
  EXPECT_EQ(hits->back().file, rare);
}

// The query forms keep what they find; where stems tie, the files holding the
// typed words come first.
TEST_F(HybridTest, QueryFormsKeepTheirResults) {
  const std::int64_t walking =
      add_indexed("/r/a.txt", FileKind::doc,
                  {text_segment(SegmentKind::chunk, "walking the dog in the park", 1.0)});
  const std::int64_t walked = add_indexed(
      "/r/b.txt", FileKind::doc, {text_segment(SegmentKind::chunk, "walked home after work", 1.0)});
  const std::int64_t ny =
      add_indexed("/r/c.txt", FileKind::doc,
                  {text_segment(SegmentKind::chunk, "new york skyline at night", 1.0)});
  const std::int64_t yn = add_indexed("/r/d.txt", FileKind::doc,
                                      {text_segment(SegmentKind::chunk, "york is new to me", 1.0)});
  const std::int64_t invoice = add_indexed(
      "/r/e.txt", FileKind::doc, {text_segment(SegmentKind::chunk, "invoice for march", 1.0)});
  const std::int64_t named = add_indexed("/r/Walk.pdf", FileKind::pdf,
                                         {text_segment(SegmentKind::name, "Walk.pdf"),
                                          text_segment(SegmentKind::page, "figures", 1.0)});
  auto ctx = context(nullptr, false);
  struct {
    const char* typed;
    bool typing;
    Ids files;
  } rows[] = {
      {"walking", false, {walking, walked, named}},  // typed form first, then the stem
      {"walked", false, {walked, walking, named}},
      {"walk", false, {named, walking, walked}},         // a name row holds it as typed
      {"walking dog", false, {walking, walked, named}},  // every word as typed first
      {"walked dog", false, {walking, walked, named}},   // no file has both as typed: stems
      {"\"new york\"", false, {ny}},                     // a phrase keeps its word order
      {"york -skyline", false, {yn}},                    // an exclusion
      {"invoicez", false, {invoice}},                    // relaxed to a shorter prefix
      {"annual invoi", true, {invoice}},                 // the typed prefix
      {"walki", true, {walking}},  // a half-typed word finds the words that begin with it
  };
  for (const auto& r : rows) {
    SearchOptions options;
    options.typing = r.typing;
    Result<std::vector<Hit>> hits =
        search(*ctx, r.typed, std::nullopt, std::nullopt, std::nullopt, options);
    ASSERT_TRUE(hits.ok()) << r.typed;
    EXPECT_EQ(files_of(*hits), r.files) << r.typed;
  }
}

// An index made by the build before the exact-form index keeps finding what
// it found, and once opened finds the typed form first.
TEST(ExistingIndex, AnEarlierIndexKeepsItsMatchesAndFindsTheTypedFormFirst) {
  TempDir dir;
  const std::string path = dir.file("index.db");
  make_earlier_index(path, earlier_file_rows(1, "alpha.txt", {"standard forms"}) +
                               earlier_file_rows(2, "bravo.txt", {"standards apply to all"}) +
                               earlier_file_rows(3, "charlie.txt", {"we standardized it"}) +
                               earlier_file_rows(4, "delta.txt", {"nothing here"}) +
                               earlier_file_rows(5, "echo.txt",
                                                 {"a long page where we standardize "
                                                  "it and more words follow here"}));
  Result<std::unique_ptr<SearchContext>> ctx = new_search_context(must_open(path), false, nullptr);
  ASSERT_TRUE(ctx.ok());
  auto found = [&](const char* typed) {
    Result<std::vector<Hit>> hits = hybrid_search(**ctx, parse_query(typed, kNow), std::nullopt,
                                                  std::nullopt, std::nullopt, {});
    Ids ids;
    EXPECT_TRUE(hits.ok()) << typed;
    if (hits.ok())
      for (const Hit& h : *hits) ids.push_back(h.file);
    return ids;
  };
  EXPECT_EQ(found("standardize"), (Ids{5, 1, 2, 3}));
  EXPECT_EQ(found("standards"), (Ids{2, 1, 3, 5}));
  EXPECT_EQ(found("nothing"), (Ids{4}));
  EXPECT_EQ(found("echo"), (Ids{5}));  // the name rows too
}

TEST_F(HybridTest, SameHitsAtEveryPoolSize) {
  for (int i = 0; i < 1500; ++i) {
    const double angle = 0.3 + 1.2 * (i % 97) / 97.0;
    add_indexed("/r/m" + std::to_string(i) + ".jpg", FileKind::image,
                {vector_segment(SegmentKind::image, i % 3 ? Modality::image : Modality::text,
                                tilted(i % 5, 10 + i % 200, angle))},
                double(i));
  }
  auto baseline_ctx = context(nullptr);
  const std::vector<float> query = axis(0);
  Result<std::vector<Hit>> baseline = search(*baseline_ctx, "", query);
  ASSERT_TRUE(baseline.ok());
  ASSERT_FALSE(baseline->empty());
  for (int size : {1, 2, 3, 8}) {
    Pool pool(size);
    auto ctx = context(&pool);
    Result<std::vector<Hit>> hits = search(*ctx, "", query);
    ASSERT_TRUE(hits.ok());
    ASSERT_EQ(hits->size(), baseline->size()) << size;
    for (std::size_t i = 0; i < hits->size(); ++i) {
      const Hit& h = (*hits)[i];
      const Hit& b = (*baseline)[i];
      EXPECT_EQ(h.file, b.file);
      EXPECT_EQ(std::memcmp(&h.score, &b.score, sizeof(double)), 0);
      EXPECT_EQ(std::memcmp(&*h.z, &*b.z, sizeof(double)), 0);
      EXPECT_EQ(h.cosine, b.cosine);
    }
  }
}

TEST_F(HybridTest, StoreFailuresEndTheSearch) {
  add_indexed("/r/a.txt", FileKind::doc, {text_segment(SegmentKind::chunk, "words", 1.0)});
  auto ctx = context(nullptr, false);
  sql_exec(store, "DROP TABLE fts");
  Result<std::vector<Hit>> hits = search(*ctx, "words", std::nullopt);
  ASSERT_FALSE(hits.ok());
  EXPECT_NE(hits.error().text().find("no such table: fts"), std::string::npos) << hits.error().text();
  sql_exec(store, "DROP TABLE segments");
  hits = search(*ctx, "", axis(0));  // the vectors cannot be loaded
  ASSERT_FALSE(hits.ok());
  EXPECT_NE(hits.error().text().find("no such table: segments"), std::string::npos) << hits.error().text();
}

}  // namespace
}  // namespace quenzo::testing

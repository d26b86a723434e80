#include "core/search/text_match.h"

#include <gtest/gtest.h>

#include <set>
#include <span>
#include <unordered_map>

#include "tests/core/search/search_fixture.h"

namespace quenzo::testing {
namespace {

using Words = std::vector<std::string>;

TEST(QueryWords, FoldedDistinctWithoutStopWords) {
  EXPECT_EQ(query_words("the photos of Đà Lạt"), (Words{"da", "lat"}));
  EXPECT_EQ(query_words("A x y2"), (Words{"y2"}));
  EXPECT_EQ(query_words("cafe café CAFE"), (Words{"cafe"}));
  EXPECT_EQ(query_words("tài liệu-2023_x"), (Words{"lieu", "2023"}));
  EXPECT_EQ(query_words(""), Words{});
  int count = 0;
  for (const char* w : {"a", "recording", "tep", "its", "hinh", "documents", "any"})
    count += is_stop_word(w);
  EXPECT_EQ(count, 7);
  EXPECT_FALSE(is_stop_word("lieu"));
}

TEST(FtsTerms, QuotedWithAPrefixWhileTyping) {
  EXPECT_EQ(fts_terms({"annual", "invoi"}, true), (Words{"\"annual\"", "\"invoi\"*"}));
  EXPECT_EQ(fts_terms({"annual", "invoi"}, false), (Words{"\"annual\"", "\"invoi\""}));
  EXPECT_EQ(fts_terms({}, true), Words{});
}

class FullTextTest : public SearchTest {
 protected:
  std::int64_t add_text_file(const std::string& path, const std::string& text,
                             FileKind kind = FileKind::doc, double mtime = 1000.0) {
    return add_indexed(path, kind, {text_segment(SegmentKind::chunk, text, 1.0)}, mtime);
  }
  // The excerpt a reply would show for a text hit.
  std::optional<std::string> excerpt_of(const TextHit& hit, const Words& words) {
    Result<Statement> original = prepare_excerpt_reads(store);
    EXPECT_TRUE(original.ok());
    if (!original) return std::nullopt;
    Result<std::optional<std::string>> excerpt = text_hit_excerpt(*original, hit, words);
    EXPECT_TRUE(excerpt.ok());
    return excerpt ? *excerpt : std::nullopt;
  }
};

TEST_F(FullTextTest, RelaxingTermsThatFindNothing) {
  add_text_file("/d/a.txt", "invoice for march, walking home, abcd and 12345x");
  Store& s = store;
  struct {
    const char* word;
    const char* term;  // after relaxing
  } rows[] = {
      {"invoices", "\"invoices\""},   // porter makes it match as typed
      {"invoicez", "\"invoice\"*"},   // one character dropped
      {"invoiczzz", "\"invoic\"*"},   // three dropped
      {"invozzzzz", "\"invozzzzz\"*"},  // more than three: the word as a prefix
      {"abcz", "\"abc\"*"},           // four characters: itself, then one less
      {"abce", "\"abce\"*"},          // porter stems the prefix itself to abc
      {"abq", "\"abq\"*"},            // three: only itself as a prefix
      {"12345y", "\"12345y\"*"},      // a digit: only the whole word as a prefix
      {"ab", "\"ab\""},               // shorter than 3: never relaxed
  };
  for (const auto& r : rows) {
    Words terms = fts_terms({r.word}, false);
    relax_fts_terms(s, {r.word}, terms);
    EXPECT_EQ(terms, Words{r.term}) << r.word;
  }
  // A prefix term is never relaxed further.
  Words typed = fts_terms({"zzzzz"}, true);
  relax_fts_terms(s, {"zzzzz"}, typed);
  EXPECT_EQ(typed, Words{"\"zzzzz\"*"});
  EXPECT_EQ(relax_fts_term("invoicez", 1, s), "\"invoice\"*");
  EXPECT_FALSE(relax_fts_term("invoicez", 6, s));  // fewer than k + 3 characters
}

TEST_F(FullTextTest, PorterStemmingAppliesToPrefixTermsToo) {
  add_text_file("/d/a.txt", "walking home");
  EXPECT_TRUE(fts_has_match(store, "\"walked\""));  // both stem to walk
  EXPECT_TRUE(fts_has_match(store, "\"walk\"*"));
  // The prefix "walki" stems to itself, while the row holds "walk": no match,
  // so a half-typed word can miss until it is relaxed.
  EXPECT_FALSE(fts_has_match(store, "\"walki\"*"));
  Words terms = fts_terms({"walki"}, false);
  relax_fts_terms(store, {"walki"}, terms);
  EXPECT_EQ(terms, Words{"\"walk\"*"});
  // Failures read as no match.
  EXPECT_FALSE(fts_has_match(store, "\"unclosed"));
}

TEST_F(FullTextTest, AtMostTwoHundredFilesInFullTextOrder) {
  for (int i = 0; i < 250; ++i) {
    std::string text = "a needle";  // each file one word longer than the last
    for (int k = 0; k < i; ++k) text += " x";
    add_text_file("/d/" + std::to_string(i) + ".txt", text);
  }
  auto ctx = context(nullptr, false);
  const Words words = query_words("needle");
  Result<FullTextResult> r =
      full_text_pass(*ctx, ParsedQuery{}, words, fts_terms(words, false), std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(r->hits.size(), 200u);
  std::set<int> positions;
  for (const auto& [file, hit] : r->hits) {
    positions.insert(hit.position);
    const std::optional<std::string> excerpt = excerpt_of(hit, words);
    ASSERT_TRUE(excerpt);
    EXPECT_TRUE(excerpt->starts_with("a «needle»")) << *excerpt;
    EXPECT_EQ(r->fractions.at(file), 1.0);
  }
  EXPECT_EQ(positions.size(), 200u);
  EXPECT_EQ(*positions.begin(), 1);
  EXPECT_EQ(*positions.rbegin(), 200);
  // Shorter rows rank first under bm25: the 50 longest are passed over.
  for (std::int64_t file = 201; file <= 250; ++file) EXPECT_FALSE(r->hits.contains(file));
}

// A word held by one file, while more than 200 files hold other words of its
// stem in shorter rows (ranked higher by bm25): the file holding the word as
// typed takes the first place, so the cap of 200 files never drops it.
TEST_F(FullTextTest, TheTypedFormComesFirstPastTheCapOfStemMatches) {
  struct {
    const char* word;
    std::vector<const char*> stem_forms;
  } rows[] = {{"standardize", {"standard", "standards", "standardized"}},
              {"allowable", {"allow", "allowed", "allows"}}};
  std::vector<std::int64_t> typed;
  int n = 0;
  for (const auto& r : rows) {
    for (int i = 0; i < 250; ++i)
      add_text_file("/d/" + std::to_string(++n) + ".txt",
                    std::string("the ") + r.stem_forms[i % r.stem_forms.size()]);
    std::string text = std::string("a long page where we ") + r.word + " it";
    for (int k = 0; k < 40; ++k) text += " filler";
    typed.push_back(add_text_file("/d/" + std::to_string(++n) + ".txt", text));
  }
  auto ctx = context(nullptr, false);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Words words = query_words(rows[i].word);
    Result<FullTextResult> r =
        full_text_pass(*ctx, ParsedQuery{}, words, fts_terms(words, false), std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->hits.size(), 200u) << rows[i].word;  // the stem still finds the others
    ASSERT_TRUE(r->hits.contains(typed[i])) << rows[i].word;
    const TextHit& hit = r->hits.at(typed[i]);
    EXPECT_EQ(hit.position, 1) << rows[i].word;
    const std::optional<std::string> excerpt = excerpt_of(hit, words);
    ASSERT_TRUE(excerpt);
    EXPECT_NE(excerpt->find(std::string("«") + rows[i].word + "»"), std::string::npos);
    EXPECT_EQ(r->fractions.at(typed[i]), 1.0);

    SearchOptions options;
    options.limit = 500;
    Result<std::vector<Hit>> hits = hybrid_search(*ctx, parse_query(rows[i].word, 0), std::nullopt,
                                                  std::nullopt, std::nullopt, options);
    ASSERT_TRUE(hits.ok());
    ASSERT_EQ(hits->size(), 200u);
    EXPECT_EQ(hits->front().file, typed[i]) << rows[i].word;
  }
}

// More than 2000 rows share the stem, all ranked above the one row holding
// the word as typed: that row lies past the stemmed rows and is still found.
TEST_F(FullTextTest, TheTypedFormIsFoundPastTheFirst2000StemmedRows) {
  for (int f = 0; f < 25; ++f) {
    std::vector<Segment> pages;
    for (int p = 0; p < 100; ++p)
      pages.push_back(text_segment(SegmentKind::page, p % 2 ? "standards" : "standard", p + 1.0));
    add_indexed("/d/" + std::to_string(f) + ".pdf", FileKind::pdf, pages);
  }
  std::string text = "we will standardize";
  for (int k = 0; k < 40; ++k) text += " filler";
  const std::int64_t typed = add_text_file("/d/typed.txt", text);
  auto ctx = context(nullptr, false);
  const Words words = query_words("standardize");
  Result<FullTextResult> r =
      full_text_pass(*ctx, ParsedQuery{}, words, fts_terms(words, false), std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->hits.size(), 21u);  // the 2000 stemmed rows cover 20 files
  ASSERT_TRUE(r->hits.contains(typed));
  EXPECT_EQ(r->hits.at(typed).position, 1);
  EXPECT_EQ(r->hits.at(typed).segment,
            sql_int(store, "SELECT id FROM segments WHERE file = " + std::to_string(typed)));
  // The fractions count the hits' rows past the ranked ones too (their files
  // read then), and only the hits.
  EXPECT_EQ(r->fractions.size(), r->hits.size());
  for (const auto& [file, hit] : r->hits) EXPECT_EQ(r->fractions.at(file), 1.0) << file;
}

// Vietnamese words typed with their tone marks, in a collection where the
// same letters without marks are common: 25 English PDFs of 100 short pages
// holding "thu" and "much" (so "muc" typed as a prefix matches them), three
// of them with a vector close to the query. The five files holding "thư
// mục" (one written decomposed) have long rows ranked after all of those,
// past the 2000 stemmed rows; they still take the first five places, while
// the files holding the words only without marks, or with other marks,
// follow and stay found.
TEST_F(FullTextTest, WordsTypedWithMarksComeFirstAndAreNeverLost) {
  std::string filler;
  for (int k = 0; k < 40; ++k) filler += " văn bản";
  std::vector<std::int64_t> english;
  for (int f = 0; f < 25; ++f) {
    std::vector<Segment> pages;
    for (int p = 0; p < 100; ++p)
      pages.push_back(text_segment(SegmentKind::page, p % 2 ? "thu much" : "much thu", p + 1.0));
    if (f < 3) pages.push_back(vector_segment(SegmentKind::page, Modality::text,
                                              tilted(0, 5 + f, 0.2), 101.0));
    english.push_back(add_indexed("/d/en" + std::to_string(f) + ".pdf", FileKind::pdf, pages));
  }
  for (int i = 0; i < 60; ++i)
    add_indexed("/p/" + std::to_string(i) + ".jpg", FileKind::image,
                {vector_segment(SegmentKind::image, Modality::image, tilted(1, 10 + i, 0.4))});
  std::set<std::int64_t> marked;
  for (const char* text : {"Mở thư mục tài liệu", "Thư mục ảnh của tôi", "THƯ MỤC chung",
                           "xem thu\u031B mu\u0323c này", "Các thư mục đã xoá"})
    marked.insert(add_text_file("/d/vi" + std::to_string(marked.size()) + ".txt", text + filler));
  const std::int64_t unmarked = add_text_file("/d/plain.txt", "mo thu muc tai lieu" + filler);
  const std::int64_t other_tone = add_text_file("/d/thu.txt", "Thứ hai, mục lục" + filler);
  auto ctx = context(nullptr);

  struct {
    const char* typed;
    bool typing;
  } rows[] = {{"thư mục", true}, {"thư mục", false}, {"THƯ MỤC", true}, {"Thư muc", false}};
  for (const auto& r : rows) {
    const ParsedQuery q = parse_query(r.typed, 0);
    const Words words = query_words(q.text);
    Words terms = fts_terms(words, r.typing);
    relax_fts_terms(store, words, terms);
    Result<FullTextResult> text = full_text_pass(*ctx, q, words, terms, std::nullopt);
    ASSERT_TRUE(text.ok()) << text.error().text();
    std::set<std::int64_t> first, flagged;
    for (const auto& [file, hit] : text->hits) {
      if (hit.position <= 5) first.insert(file);
      if (hit.marked) flagged.insert(file);
    }
    EXPECT_EQ(first, marked) << r.typed;
    EXPECT_EQ(flagged, marked) << r.typed;
    for (std::int64_t f : marked) {
      const std::optional<std::string> excerpt = excerpt_of(text->hits.at(f), words);
      ASSERT_TRUE(excerpt) << r.typed;
      EXPECT_NE(excerpt->find("«"), std::string::npos) << r.typed;
    }

    SearchOptions options;
    options.typing = r.typing;
    options.limit = 500;
    const std::vector<float> query = axis(0);
    Result<std::vector<Hit>> hits =
        hybrid_search(*ctx, q, std::span<const float>(query), std::nullopt, std::nullopt, options);
    ASSERT_TRUE(hits.ok()) << r.typed;
    ASSERT_GE(hits->size(), 8u) << r.typed;
    std::set<std::int64_t> top, all;
    for (std::size_t i = 0; i < hits->size(); ++i) {
      if (i < 5) top.insert((*hits)[i].file);
      all.insert((*hits)[i].file);
    }
    EXPECT_EQ(top, marked) << r.typed;
    EXPECT_TRUE(all.contains(unmarked)) << r.typed;  // matching without marks stays
    EXPECT_TRUE(all.contains(english[0])) << r.typed;
    EXPECT_TRUE(all.contains(other_tone)) << r.typed;
  }

  // Typed without marks: nothing is put first for marks, every file holding
  // the letters is found.
  const ParsedQuery q = parse_query("thu muc", 0);
  const Words words = query_words(q.text);
  Result<FullTextResult> text = full_text_pass(*ctx, q, words, fts_terms(words, false), std::nullopt);
  ASSERT_TRUE(text.ok());
  for (const auto& [file, hit] : text->hits) EXPECT_FALSE(hit.marked);
  for (std::int64_t f : marked) EXPECT_TRUE(text->hits.contains(f));
  EXPECT_TRUE(text->hits.contains(unmarked));
}

// The excerpt of a text hit starts a few words before the first match, so
// the one line of a row and the two of a card show the matched word.
TEST_F(FullTextTest, ExcerptsStartNearTheFirstMatch) {
  const std::int64_t late = add_text_file(
      "/d/apt.txt",
      "The apt tool suite also includes the apt-get and apt-cache programs, which manage "
      "every package on the system and more words after it");
  const std::int64_t early = add_text_file("/d/early.txt", "A package list");
  auto ctx = context(nullptr);
  for (bool through_hybrid : {false, true}) {
    std::unordered_map<std::int64_t, std::string> excerpts;
    if (through_hybrid) {
      Result<std::vector<Hit>> hits = hybrid_search(*ctx, parse_query("package", 0), std::nullopt,
                                                    std::nullopt, std::nullopt, {});
      ASSERT_TRUE(hits.ok());
      for (const Hit& h : *hits)
        if (h.excerpt) excerpts[h.file] = *h.excerpt;
    } else {
      const Words words = query_words("package");
      Result<FullTextResult> r =
          full_text_pass(*ctx, ParsedQuery{}, words, fts_terms(words, false), std::nullopt);
      ASSERT_TRUE(r.ok());
      for (const auto& [file, hit] : r->hits)
        if (std::optional<std::string> excerpt = excerpt_of(hit, words)) excerpts[file] = *excerpt;
    }
    ASSERT_TRUE(excerpts.contains(late) && excerpts.contains(early));
    EXPECT_EQ(excerpts[late].substr(0, excerpts[late].find("«")), "\u2026which manage every ");
    EXPECT_EQ(excerpts[early], "A «package» list");
  }
}

TEST_F(FullTextTest, NameMatchFirstGivesNoExcerptAndFiltersApply) {
  const std::int64_t named = add_indexed(
      "/d/Needle.pdf", FileKind::pdf,
      {text_segment(SegmentKind::name, "Needle.pdf"),
       text_segment(SegmentKind::page, "a long page about a needle in a haystack", 1.0)});
  const std::int64_t body = add_text_file("/d/b.txt", "the needle again");
  const std::int64_t skipped = add_text_file("/d/c.txt", "needle", FileKind::audio);
  auto ctx = context(nullptr, false);
  const Words words = query_words("needle");
  ParsedQuery q = parse_query("kind:pdf kind:doc", 0);
  Result<FullTextResult> r = full_text_pass(*ctx, q, words, fts_terms(words, false), body);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->hits.size(), 1u);  // b excluded, c filtered out
  const TextHit& hit = r->hits.at(named);
  EXPECT_TRUE(hit.name_row);
  EXPECT_FALSE(excerpt_of(hit, words));
  EXPECT_EQ(hit.position, 1);
  EXPECT_EQ(hit.segment, sql_int(store, "SELECT id FROM segments WHERE kind = 'name' AND file = " +
                                            std::to_string(named)));
  EXPECT_FALSE(r->hits.contains(skipped));
}

TEST_F(FullTextTest, TermFractions) {
  const std::int64_t two = add_text_file("/d/two.txt", "red boat");
  const std::int64_t one = add_text_file("/d/one.txt", "blue sky");
  const std::int64_t all = add_indexed("/d/all.txt", FileKind::doc,
                                       {text_segment(SegmentKind::chunk, "red"),
                                        text_segment(SegmentKind::chunk, "boat sky")});
  auto ctx = context(nullptr, false);
  const Words words = query_words("red boat sky");
  Result<FullTextResult> r =
      full_text_pass(*ctx, ParsedQuery{}, words, fts_terms(words, false), std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_DOUBLE_EQ(r->fractions.at(two), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(r->fractions.at(one), 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(r->fractions.at(all), 1.0);
  Result<FullTextResult> none =
      full_text_pass(*ctx, ParsedQuery{}, {}, {}, std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->hits.empty());
}

TEST_F(FullTextTest, PhrasesAndExclusions) {
  const std::int64_t ny = add_text_file("/d/ny.txt", "I love New York in May");
  const std::int64_t yn = add_text_file("/d/yn.txt", "york is new to me");
  const std::int64_t both = add_text_file("/d/both.txt", "new york, blurry photo of may");
  auto ctx = context(nullptr, false);
  using Set = FileIdSet;

  Result<std::optional<Set>> p = phrase_files(store, parse_query("\"new york\"", 0));
  ASSERT_TRUE(p.ok() && p->has_value());
  EXPECT_EQ(**p, (Set{ny, both}));
  p = phrase_files(store, parse_query("\"new york\" \"blurry photo\"", 0));
  ASSERT_TRUE(p.ok() && p->has_value());
  EXPECT_EQ(**p, (Set{both}));
  p = phrase_files(store, parse_query("\"?!\" plain", 0));  // punctuation alone is ignored
  ASSERT_TRUE(p.ok());
  EXPECT_FALSE(p->has_value());

  ParsedQuery q;
  q.exclusions = {"blurry", "to me", "#"};  // a group of words; punctuation is ignored
  Result<Set> ex = excluded_files(store, q);
  ASSERT_TRUE(ex.ok());
  EXPECT_EQ(*ex, (Set{yn, both}));

  // Store failures come back as errors.
  sql_exec(store, "DROP TABLE fts");
  EXPECT_FALSE(phrase_files(store, parse_query("\"new york\"", 0)).ok());
  EXPECT_FALSE(excluded_files(store, parse_query("-blurry", 0)).ok());
  const Words words = query_words("york");
  EXPECT_FALSE(full_text_pass(*ctx, ParsedQuery{}, words, fts_terms(words, false), std::nullopt).ok());
  EXPECT_FALSE(files_matching_fts(store, "\"york\"").ok());
}

TEST(FormatFileIds, DecimalTexts) {
  Words ids = format_file_ids({-3, 12, 9007199254740993});
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (Words{"-3", "12", "9007199254740993"}));
}

}  // namespace
}  // namespace quenzo::testing

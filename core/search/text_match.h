// The word side of hybrid search over the full-text indexes: query words and
// their FTS5 terms (relaxed to shorter prefixes when they find nothing), the
// ranked full-text queries giving each file's first matching segment and
// excerpt (files holding the words as typed, in `fts_exact`, before files
// that only share their stems, in `fts`), the fraction of terms each file
// matches, and the files of the query's exact phrases and excluded words.
//
// Terms are built only from letters and digits inside double quotes, so user
// input never changes the structure of a MATCH expression. Statement
// failures are returned as the store's error, except in fts_has_match, which
// reads a failure as no match. The owner's thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "core/search/query.h"
#include "core/search/context.h"
#include "core/store/store.h"

namespace quenzo {

using FileIdSet = std::unordered_set<std::int64_t>;

// Hit excerpts: the window after the first match, and the bytes kept before
// it. A row shows one line of its excerpt and a card two, so the matched word
// must come within the first few words.
inline constexpr std::size_t kExcerptWidth = 90;
inline constexpr std::size_t kExcerptLead = 20;

// The 73 words never used as query words.
bool is_stop_word(std::string_view word);

// Distinct folded words of at least 2 characters that are no stop words, in
// order of first occurrence.
std::vector<std::string> query_words(std::string_view text);

// One quoted term per word; the last gets "*" when the user is still typing.
std::vector<std::string> fts_terms(const std::vector<std::string>& words, bool typing);

// True when the term matches at least one full-text row; failures read false.
bool fts_has_match(Store& store, const std::string& term);

// The word's first (length - k) characters as a prefix term, when at least
// 3 characters remain and that prefix matches a row; else nothing.
std::optional<std::string> relax_fts_term(std::string_view word, std::size_t k, Store& store);

// Replaces the term of every word (3 characters or more, not already a
// prefix) that finds nothing by the longest matching prefix, dropping at most
// 3 characters (none for words with digits), or by the whole word as prefix.
void relax_fts_terms(Store& store, const std::vector<std::string>& words,
                     std::vector<std::string>& terms);

// The files with at least one segment whose full-text row matches the query.
Result<FileIdSet> files_matching_fts(Store& store, const std::string& fts_query);

std::vector<std::string> format_file_ids(const FileIdSet& ids);

struct TextHit {
  std::int64_t segment = 0;  // the file's first matching segment
  bool name_row = false;     // the segment is the file's name: no excerpt
  int position = 0;          // 1 for the first file in full-text order
  bool exact = false;        // the file holds every query word as typed
  bool marked = false;       // ... and the query has words typed with marks,
                             // which the file holds with the same marks
  int typed = 0;             // terms the file holds as whole words as typed
                             // (after folding), not only by stem or prefix
};

struct FullTextResult {
  std::unordered_map<std::int64_t, TextHit> hits;
  std::unordered_map<std::int64_t, double> fractions;
};

// The ranked queries (at most 2000 rows each, 200 files in all, filters and
// the excluded file applied) and the term fractions of the files found.
// Files holding every query word as a whole word as typed take the first
// positions, then files holding every term in its exact form (a prefix term:
// a word that begins with it), then the files that only match stems; each in
// the stemmed rank order, with exact rows that lie past the 2000 stemmed rows
// after them in the exact index's rank order.
Result<FullTextResult> full_text_pass(SearchContext& ctx, const ParsedQuery& q,
                                      const std::vector<std::string>& words,
                                      const std::vector<std::string>& terms,
                                      std::optional<std::int64_t> exclude);

// The excerpt of a text hit around the query's words, from its row's
// original text (none for a name row, a row without text or words that it
// does not hold). Made only for the hits a reply shows: a pass finds up to
// 200 files, a reply shows a few dozen. `original` is prepared by
// prepare_excerpt_reads once per search.
Result<Statement> prepare_excerpt_reads(Store& store);
Result<std::optional<std::string>> text_hit_excerpt(Statement& original, const TextHit& hit,
                                                    const std::vector<std::string>& words);

// The excerpts of rows by what the index itself matched in them: stems and
// prefixes as the full-text index reads them, phrases as whole phrases.
struct ExcerptReads {
  Statement original;     // a row's original text
  Statement highlighted;  // its folded text with the matches of an expression marked
};
Result<ExcerptReads> prepare_match_excerpts(Store& store);

// The excerpt of a row's original text around the query's words
// (make_excerpt), or failing that around what the MATCH expression matches in
// its text; nothing when the row has no text or neither finds anything.
Result<std::optional<std::string>> row_excerpt(ExcerptReads& reads, std::int64_t row,
                                               const std::vector<std::string>& words,
                                               const std::string& match);
// The excerpt around the first place where the expression matches the row's
// text, each matched word marked; nothing when it matches none of it.
Result<std::optional<std::string>> matched_excerpt(ExcerptReads& reads, std::int64_t row,
                                                   const std::string& match);

// The MATCH expression of one phrase or excluded word group, its folded
// words quoted as one FTS5 phrase; nothing when it has no words.
std::optional<std::string> quoted_phrase(std::string_view text);

// The files matching every usable phrase; nothing when there is none. With
// rows, each such file's first row holding the first usable phrase in its
// text (not its name), when it has one.
Result<std::optional<FileIdSet>> phrase_files(
    Store& store, const ParsedQuery& q,
    std::unordered_map<std::int64_t, std::int64_t>* rows = nullptr);
// The files matching any exclusion.
Result<FileIdSet> excluded_files(Store& store, const ParsedQuery& q);

}  // namespace quenzo

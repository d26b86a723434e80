// hybrid_search: ranks the files of the index for one parsed query by
// merging vector evidence (z-scores of the best segment of each file against
// the whole collection) with full-text evidence (the fraction of query terms a
// file matches), under the query's filters, phrases and exclusions. Each hit
// names the segment to show (a page, a moment, a frame) with an excerpt.
//
// Runs on the thread that owns the context, which alone uses the store; the
// vector side (scan, calibration, best rows) runs on its pool meanwhile.
// Store failures end the search with the store's error and no partial list;
// a file or segment that vanished since the snapshot is only left out.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/file_kind.h"
#include "core/search/query.h"
#include "core/search/context.h"
#include "core/search/text_match.h"
#include "core/store/segments.h"

namespace quenzo {

struct SearchOptions {
  std::size_t limit = 30;         // most hits returned
  double z_min = 2.0;             // z at which a vector match counts by itself
  double text_weight = 2.0;       // weight of the words, and the phrase bonus
  double min_similarity = 0.62;   // least similarity of a vector match
  double margin = 0.025;          // how far below the best a weaker match may lie
  float negative_weight = 0.6f;   // weight of the negative vector
  bool typing = false;            // the last word is matched as a prefix
};

struct Hit {
  std::int64_t file = 0;
  std::string path;
  FileKind kind = FileKind::doc;
  double score = 0.0;
  std::optional<double> z;       // of the file's best vector row
  std::optional<double> cosine;  // its similarity, after the negative penalty
  double words = 0.0;            // fraction of the query terms matched
  std::int64_t segment = 0;      // the segment shown
  SegmentKind segment_kind = SegmentKind::name;
  std::optional<double> loc;
  std::optional<double> loc_end;
  std::optional<std::string> excerpt;  // matched words marked « »
  double modified = 0.0;
  std::uint64_t size = 0;
  nlohmann::json info = nlohmann::json::object();
  bool strong = false;
};

// What the words, phrases and exclusions of a query find: the full-text side
// of hybrid_search. It needs no vector, so a caller whose query vector is
// still being made runs it first (text_side_ahead) and hands it over.
struct TextSide {
  ParsedQuery query;  // the query it was run for, with its exclusion and typing
  std::optional<std::int64_t> exclude;
  bool typing = false;
  Status status;  // a store failure, reported by the search that takes it
  std::vector<std::string> words;
  std::size_t terms = 0;     // the full-text terms of the words
  std::string match;         // the terms as one expression
  FullTextResult text;
  std::optional<FileIdSet> phrases;
  std::string phrase_match;  // the first usable phrase as an expression
  std::unordered_map<std::int64_t, std::int64_t> phrase_rows;  // file -> a row with it
  FileIdSet excluded;
};

// The full-text side of hybrid_search(ctx, q, ..., exclude, options), on the
// context's owner thread, as that search would run it.
TextSide text_side_ahead(SearchContext& ctx, const ParsedQuery& q,
                         std::optional<std::int64_t> exclude, const SearchOptions& options);

// Vectors of another length than 768 values are ignored (as if not given),
// except that any given negative vector lifts the similarity floor. A text
// side run ahead for this same query, exclusion and typing (on this context,
// with no reload in between) is taken instead of running it again; any
// other is dropped.
Result<std::vector<Hit>> hybrid_search(SearchContext& ctx, const ParsedQuery& q,
                                       std::optional<std::span<const float>> query_vector,
                                       std::optional<std::span<const float>> negative_vector,
                                       std::optional<std::int64_t> exclude,
                                       const SearchOptions& options,
                                       std::optional<TextSide> ahead = std::nullopt);

// Every query word holds a digit and a letter, or a digit and 4 characters.
bool is_code_query(const std::vector<std::string>& words);

// The vector test of the kept set: similarity at the floor and z at z_min,
// or z at 1.0 with the similarity within the margin of the best one.
bool passes_vector_test(double z, double similarity, double floor,
                        std::optional<double> best_similarity, const SearchOptions& options);

// How one kept file scores.
struct ScoreRules {
  bool by_recency = false;      // no words, phrases or vector: newest first
  double text_weight = 2.0;     // doubled for code-like queries
  double vector_factor = 1.0;   // halved for code-like queries
  double phrase_bonus = 2.0;    // the options' text_weight, never doubled
  bool has_phrases = false;     // the query had usable phrases
  std::set<FileKind> hints;
};

// text weight × fraction^1.5 + vector factor × max(z, 0), plus 1.0 for a
// hinted kind and the phrase bonus for a phrase file; or the mtime when
// ranking by recency. A NaN z adds nothing.
double score_hit(const ScoreRules& rules, std::optional<double> fraction, std::optional<double> z,
                 std::optional<FileKind> kind, bool phrase_file, double mtime);

// The order of the results: higher score first; on equal scores a file that
// holds the query's words as typed before one that only shares their stems
// (the score counts both alike), then lower files.id. Scores that are not
// numbers rank after every number.
bool ranks_before(double score_a, bool exact_a, std::int64_t file_a, double score_b, bool exact_b,
                  std::int64_t file_b);
inline bool ranks_before(double score_a, std::int64_t file_a, double score_b, std::int64_t file_b) {
  return ranks_before(score_a, false, file_a, score_b, false, file_b);
}

}  // namespace quenzo

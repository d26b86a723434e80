/*
 * Turns query text into FTS5 terms and finds the files whose segments match them. The query is
 * folded and split into words, stop words are dropped, and each remaining word becomes a quoted
 * term, loosened to a prefix when the index has no match for it. The ranked pass joins the terms
 * with OR, keeps the best segment of each file that passes the filters, then measures what share
 * of the terms each of those files matches. Quoted phrases and exclusions take a separate path
 * that returns plain sets of file ids, without ranking or filters.
 */
#include "core/search/fulltext.h"

#include <algorithm>

#include "core/search/filters.h"
#include "core/search/words.h"
#include "core/text/text.h"
#include "core/text/utf8.h"

namespace quenzo {

namespace {

// Caps distinct files, not rows: several matching segments of one file use up one place.
constexpr std::size_t kMaxTextFiles = 200;
constexpr std::size_t kExcerptWidth = 90;

// Lookups are exact, so entries must be in the folded form that query_words compares. The views
// point at string literals, which outlive the set.
const std::unordered_set<std::string_view>& stop_words() {
  static const std::unordered_set<std::string_view> words = {
      // English
      "a", "an", "the", "of", "in", "on", "at", "to", "for", "with", "and", "or", "my", "me",
      "that", "this", "these", "those", "from", "about", "where", "what", "which", "who", "when",
      "is", "was", "are", "were", "be", "it", "its", "some", "any",
      // search verbs and kind nouns
      "find", "show", "file", "files", "photo", "photos", "picture", "pictures", "image",
      "images", "screenshot", "screenshots", "video", "videos", "pdf", "document", "documents",
      "recording",
      // Vietnamese without accents
      "cua", "va", "la", "cho", "trong", "tim", "cai", "nhung", "cac", "mot", "co", "tai", "ve",
      "toi", "nao", "day", "kia", "voi", "anh", "hinh", "tep"};
  return words;
}

bool has_digit(std::string_view word) {
  // No step in the loop header: next_code_point moves pos past the character it reads.
  for (std::size_t pos = 0; pos < word.size();)
    if (is_digit_char(next_code_point(word, pos))) return true;
  return false;
}

// Folded words of a phrase or exclusion, joined and quoted as one FTS5
// phrase; nothing when it has no words.
std::optional<std::string> quoted_phrase(std::string_view text) {
  const std::vector<std::string> words = alphanumeric_words(fold_text(text));
  // No value tells callers to skip the phrase, which differs from a phrase that matches no file.
  if (words.empty()) return std::nullopt;
  // Inside one pair of quotes FTS5 wants the words next to each other and in this order.
  std::string phrase = "\"";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) phrase.push_back(' ');
    phrase.append(words[i]);
  }
  phrase.push_back('"');
  return phrase;
}

std::string prefix_term(std::string_view text) { return "\"" + std::string(text) + "\"*"; }

// The first n characters (code points) of a word.
std::string_view first_chars(std::string_view word, std::size_t n) {
  std::size_t pos = 0;
  // Steps by whole code points, so a multi-byte character is never cut in half. An n beyond the
  // end gives the whole word.
  for (std::size_t i = 0; i < n && pos < word.size(); ++i) next_code_point(word, pos);
  return word.substr(0, pos);
}

}  // namespace

bool is_stop_word(std::string_view word) { return stop_words().contains(word); }

// Words keep the order of their first appearance, and repeats are dropped so that none counts
// twice in the fractions: "find a red red car" gives "red" and "car".
std::vector<std::string> query_words(std::string_view text) {
  std::vector<std::string> out;
  for (std::string& w : alphanumeric_words(fold_text(text))) {
    if (count_code_points(w) < 2 || is_stop_word(w)) continue;
    if (std::find(out.begin(), out.end(), w) != out.end()) continue;
    out.push_back(std::move(w));
  }
  return out;
}

std::vector<std::string> fts_terms(const std::vector<std::string>& words, bool typing) {
  std::vector<std::string> terms;
  // The quotes make FTS5 read words such as "or" and "not" as text, not as operators.
  for (const std::string& w : words) terms.push_back("\"" + w + "\"");
  // The last word may still be unfinished, so it matches as a prefix at once. The star also tells
  // relax_fts_terms to leave this term alone.
  if (typing && !terms.empty()) terms.back().push_back('*');
  return terms;
}

// A failed prepare, bind or step counts as no match; no error reaches the caller.
bool fts_has_match(Store& store, const std::string& term) {
  Result<Statement> st = store.prepare("SELECT 1 FROM fts WHERE fts MATCH ? LIMIT 1");
  if (!st || !st->bind_all(term)) return false;
  Result<bool> row = st->step();
  return row && *row;
}

// Drops the last k characters and tries the rest as a prefix, giving it back only if something
// matches.
std::optional<std::string> relax_fts_term(std::string_view word, std::size_t k, Store& store) {
  const std::size_t length = count_code_points(word);
  // At least three characters must remain. This also keeps length - k from wrapping below zero: a
  // five-letter word allows k up to 2.
  if (length < k + 3) return std::nullopt;
  std::string candidate = prefix_term(first_chars(word, length - k));
  if (!fts_has_match(store, candidate)) return std::nullopt;
  return candidate;
}

// Expects terms[i] to be built from words[i], as fts_terms does, and rewrites terms in place.
// Terms that already match stay exact.
void relax_fts_terms(Store& store, const std::vector<std::string>& words,
                     std::vector<std::string>& terms) {
  for (std::size_t i = 0; i < words.size() && i < terms.size(); ++i) {
    const std::string& word = words[i];
    if (count_code_points(word) < 3 || terms[i].ends_with('*')) continue;
    if (fts_has_match(store, terms[i])) continue;
    // A word with a digit may only be extended, never shortened, since a cut number would match
    // different numbers.
    const std::size_t most = has_digit(word) ? 0 : 3;
    std::optional<std::string> relaxed;
    // The smallest cut that matches wins. For "running" the tries are "running"*, "runnin"*,
    // "runni"* and "runn"*.
    for (std::size_t k = 0; k <= most && !relaxed; ++k) relaxed = relax_fts_term(word, k, store);
    // When every try fails the term stays in the list, so it still counts in the divisor of the
    // fractions.
    terms[i] = relaxed ? std::move(*relaxed) : prefix_term(word);
  }
}

Result<FileIdSet> files_matching_fts(Store& store, const std::string& fts_query) {
  // A file can match through many segments, hence DISTINCT.
  Result<Statement> st = store.prepare(
      "SELECT DISTINCT s.file FROM fts JOIN segments s ON s.id = fts.rowid WHERE fts MATCH ?");
  if (!st) return st.error();
  if (Status b = st->bind_all(fts_query); !b) return b.error();
  FileIdSet files;
  while (true) {
    Result<bool> row = st->step();
    if (!row) return row.error();
    if (!*row) break;
    Result<std::int64_t> file = st->column_int64(0);
    if (!file) return file.error();
    files.insert(*file);
  }
  return files;
}

std::vector<std::string> format_file_ids(const FileIdSet& ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (std::int64_t id : ids) out.push_back(std::to_string(id));
  return out;
}

namespace {

Status read_text_hits(SearchContext& ctx, const ParsedQuery& q,
                      const std::vector<std::string>& words, const std::string& match,
                      std::optional<std::int64_t> exclude, FullTextResult& out) {
  // bm25 gives better matches lower values, so ascending order puts the best first. A match in the
  // first column weighs three times one in the second.
  Result<Statement> st = ctx.store().prepare(
      "SELECT s.file, s.id, fts.original, s.kind FROM fts JOIN segments s ON s.id = fts.rowid\n"
      "    WHERE fts MATCH ? ORDER BY bm25(fts, 3.0, 1.0) LIMIT 2000");
  if (!st) return st.error();
  if (Status b = st->bind_all(match); !b) return b;
  while (true) {
    Result<bool> row = st->step();
    if (!row) return row.error();
    if (!*row) break;
    Result<std::int64_t> file = st->column_int64(0);
    if (!file) return file.error();
    // Rows come best first, so the first row seen for a file is its best and later ones are
    // skipped. An empty exclude equals no id. The filter check stands last, so it runs only for
    // files still in question.
    if (out.hits.size() >= kMaxTextFiles || out.hits.contains(*file) || exclude == *file ||
        !passes_filters(ctx, *file, q))
      continue;
    Result<std::int64_t> segment = st->column_int64(1);
    if (!segment) return segment.error();
    Result<std::string> kind = st->column_text(3);
    if (!kind) return kind.error();
    TextHit hit;
    hit.segment = *segment;
    // Rank among the kept files, starting at 1, taken before this hit is added.
    hit.position = static_cast<int>(out.hits.size()) + 1;
    if (*kind != "name" && !st->column_is_null(2)) {
      Result<std::string> original = st->column_text(2);
      if (!original) return original.error();
      hit.excerpt = make_excerpt(*original, words, kExcerptWidth);
    }
    out.hits.emplace(*file, std::move(hit));
  }
  return {};
}

Status measure_fractions(Store& store, const std::vector<std::string>& terms,
                         FullTextResult& out) {
  FileIdSet ids;
  // Only files already kept as hits are measured, which bounds the id list at kMaxTextFiles.
  for (const auto& [file, hit] : out.hits) ids.insert(file);
  std::string list;
  for (const std::string& id : format_file_ids(ids)) {
    if (!list.empty()) list.push_back(',');
    list.append(id);
  }
  Result<Statement> st = store.prepare(
      "SELECT DISTINCT s.file FROM fts JOIN segments s ON s.id = fts.rowid\n"
      "    WHERE fts MATCH ? AND s.file IN (" + list + ")");
  if (!st) return st.error();
  // With four terms each is worth 0.25, so a file matching three of them ends at 0.75.
  const double share = 1.0 / static_cast<double>(terms.size());
  for (const std::string& term : terms) {
    // The statement is reused for each term and must be reset before it is bound again.
    st->reset();
    if (Status b = st->bind_all(term); !b) return b;
    while (true) {
      Result<bool> row = st->step();
      if (!row) return row.error();
      if (!*row) break;
      Result<std::int64_t> file = st->column_int64(0);
      if (!file) return file.error();
      // DISTINCT gives a file one row per term, so a term adds its share once however many
      // segments hold it.
      out.fractions[*file] += share;
    }
  }
  return {};
}

}  // namespace

Result<FullTextResult> full_text_pass(SearchContext& ctx, const ParsedQuery& q,
                                      const std::vector<std::string>& words,
                                      const std::vector<std::string>& terms,
                                      std::optional<std::int64_t> exclude) {
  FullTextResult out;
  // Also keeps measure_fractions from dividing by zero terms.
  if (terms.empty()) return out;
  std::string match;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) match.append(" OR ");
    match.append(terms[i]);
  }
  // Must run before measure_fractions, which reads the hits it fills.
  if (Status s = read_text_hits(ctx, q, words, match, exclude, out); !s) return s.error();
  if (!out.hits.empty())
    if (Status s = measure_fractions(ctx.store(), terms, out); !s) return s.error();
  return out;
}

Result<std::optional<FileIdSet>> phrase_files(Store& store, const ParsedQuery& q) {
  // Stays without a value when no phrase has usable words, meaning no restriction; an empty set
  // means that no file holds them all.
  std::optional<FileIdSet> files;
  for (const std::string& phrase : q.phrases) {
    std::optional<std::string> match = quoted_phrase(phrase);
    if (!match) continue;
    Result<FileIdSet> found = files_matching_fts(store, *match);
    if (!found) return found.error();
    if (!files) {
      files = std::move(*found);
      continue;
    }
    // Keeps only files that hold every phrase so far: {1, 2, 3} and then {2, 3, 5} leave {2, 3}.
    std::erase_if(*files, [&](std::int64_t id) { return !found->contains(id); });
  }
  return files;
}

Result<FileIdSet> excluded_files(Store& store, const ParsedQuery& q) {
  FileIdSet files;
  for (const std::string& word : q.exclusions) {
    std::optional<std::string> match = quoted_phrase(word);
    if (!match) continue;
    Result<FileIdSet> found = files_matching_fts(store, *match);
    if (!found) return found.error();
    // A union, unlike the phrases: matching a single exclusion is enough to be listed.
    files.insert(found->begin(), found->end());
  }
  return files;
}

}  // namespace quenzo

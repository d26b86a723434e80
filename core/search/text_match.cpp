#include "core/search/text_match.h"

#include <algorithm>

#include "base/utf8.h"
#include "core/search/filters.h"
#include "core/search/words.h"
#include "core/text/text.h"

namespace quenzo {

namespace {

constexpr std::size_t kMaxTextFiles = 200;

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
  for (std::size_t pos = 0; pos < word.size();)
    if (is_digit_char(next_code_point(word, pos))) return true;
  return false;
}

}  // namespace

std::optional<std::string> quoted_phrase(std::string_view text) {
  const std::vector<std::string> words = alphanumeric_words(fold_text(text));
  if (words.empty()) return std::nullopt;
  std::string phrase = "\"";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) phrase.push_back(' ');
    phrase.append(words[i]);
  }
  phrase.push_back('"');
  return phrase;
}

namespace {

std::string prefix_term(std::string_view text) { return "\"" + std::string(text) + "\"*"; }

// The first n characters (code points) of a word.
std::string_view first_chars(std::string_view word, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < word.size(); ++i) next_code_point(word, pos);
  return word.substr(0, pos);
}

// Hands the first column of each remaining row, an id, to add.
template <class Add>
Status each_id(Statement& st, Add&& add) {
  while (true) {
    Result<bool> row = st.step();
    if (!row) return row.error();
    if (!*row) return {};
    std::int64_t id = 0;
    if (Status read = st.read_row(id); !read) return read;
    add(id);
  }
}

}  // namespace

bool is_stop_word(std::string_view word) { return stop_words().contains(word); }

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
  for (const std::string& w : words) terms.push_back("\"" + w + "\"");
  if (typing && !terms.empty()) terms.back().push_back('*');
  return terms;
}

bool fts_has_match(Store& store, const std::string& term) {
  Result<Statement> st = store.prepare("SELECT 1 FROM fts WHERE fts MATCH ? LIMIT 1");
  if (!st || !st->bind_all(term)) return false;
  Result<bool> row = st->step();
  return row && *row;
}

std::optional<std::string> relax_fts_term(std::string_view word, std::size_t k, Store& store) {
  const std::size_t length = count_code_points(word);
  if (length < k + 3) return std::nullopt;
  std::string candidate = prefix_term(first_chars(word, length - k));
  if (!fts_has_match(store, candidate)) return std::nullopt;
  return candidate;
}

void relax_fts_terms(Store& store, const std::vector<std::string>& words,
                     std::vector<std::string>& terms) {
  for (std::size_t i = 0; i < words.size() && i < terms.size(); ++i) {
    const std::string& word = words[i];
    if (count_code_points(word) < 3 || terms[i].ends_with('*')) continue;
    if (fts_has_match(store, terms[i])) continue;
    const std::size_t most = has_digit(word) ? 0 : 3;
    std::optional<std::string> relaxed;
    for (std::size_t k = 0; k <= most && !relaxed; ++k) relaxed = relax_fts_term(word, k, store);
    terms[i] = relaxed ? std::move(*relaxed) : prefix_term(word);
  }
}

Result<FileIdSet> files_matching_fts(Store& store, const std::string& fts_query) {
  Result<Statement> st = store.prepare(
      "SELECT DISTINCT s.file FROM fts JOIN segments s ON s.id = fts.rowid WHERE fts MATCH ?");
  if (!st) return st.error();
  if (Status b = st->bind_all(fts_query); !b) return b.error();
  FileIdSet files;
  if (Status s = each_id(*st, [&](std::int64_t file) { files.insert(file); }); !s) return s.error();
  return files;
}

std::vector<std::string> format_file_ids(const FileIdSet& ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (std::int64_t id : ids) out.push_back(std::to_string(id));
  return out;
}

namespace {

// The stemmed rows, best first, with their files and kinds. The original
// text is read later, only for the rows that become hits.
constexpr const char* kRankedStemmed =
    "SELECT s.id, s.file, s.kind FROM fts JOIN segments s ON s.id = fts.rowid\n"
    "    WHERE fts MATCH ? ORDER BY bm25(fts, 3.0, 1.0) LIMIT 2000";
// The exact rows, best first, as bare rowids; only needed for rows past the
// stemmed rows (a word as typed also matches its stem, so those hold the
// exact rows in all but very common words and typed prefixes).
constexpr const char* kRankedExact =
    "SELECT rowid FROM fts_exact WHERE fts_exact MATCH ? ORDER BY bm25(fts_exact, 3.0, 1.0)\n"
    "    LIMIT 2000";

struct RankedRow {
  std::int64_t segment = 0;
  std::int64_t file = 0;
  bool name_row = false;
};

// The (segment, file, kind) rows a statement gives, in its order.
Result<std::vector<RankedRow>> segment_rows(Statement& st) {
  std::vector<RankedRow> rows;
  while (true) {
    Result<bool> row = st.step();
    if (!row) return row.error();
    if (!*row) break;
    std::int64_t segment = 0;
    std::int64_t file = 0;
    std::string kind;
    if (Status read = st.read_row(segment, file, kind); !read) return read.error();
    rows.push_back({segment, file, kind == "name"});
  }
  return rows;
}

Result<std::vector<RankedRow>> stemmed_rows(Store& store, const std::string& match) {
  Result<Statement> st = store.prepare(kRankedStemmed);
  if (!st) return st.error();
  if (Status b = st->bind_all(match); !b) return b.error();
  return segment_rows(*st);
}

// The rowids of the exact index that match, best first when ranked.
Result<std::vector<std::int64_t>> exact_rowids(Store& store, const std::string& match,
                                               bool ranked) {
  Result<Statement> st = store.prepare(
      ranked ? kRankedExact : "SELECT rowid FROM fts_exact WHERE fts_exact MATCH ?");
  if (!st) return st.error();
  if (Status b = st->bind_all(match); !b) return b.error();
  std::vector<std::int64_t> ids;
  if (Status s = each_id(*st, [&](std::int64_t id) { ids.push_back(id); }); !s) return s.error();
  return ids;
}

// Every row of the exact index matching the term, with its file and kind,
// added to known: no cap, so a file holding a word with its marks is never
// lost behind more common words.
Result<std::vector<std::int64_t>> exact_rows_with_files(
    Store& store, const std::string& term, std::unordered_map<std::int64_t, RankedRow>& known) {
  Result<Statement> st = store.prepare(
      "SELECT s.id, s.file, s.kind FROM fts_exact JOIN segments s ON s.id = fts_exact.rowid\n"
      "    WHERE fts_exact MATCH ?");
  if (!st) return st.error();
  if (Status b = st->bind_all(term); !b) return b.error();
  Result<std::vector<RankedRow>> rows = segment_rows(*st);
  if (!rows) return rows.error();
  std::vector<std::int64_t> ids;
  for (const RankedRow& r : *rows) {
    ids.push_back(r.segment);
    known.try_emplace(r.segment, r);
  }
  return ids;
}

// A query word typed with marks (tone marks, a stroke: anything folding
// takes away), as a term still in its typed form.
struct MarkedWord {
  std::size_t term = 0;  // index into the terms
  std::string folded;
  std::string marked;  // fold_case of the typed characters
  bool prefix = false;
};

// The words typed with marks; nothing when none was, or when a marked word's
// term had to be relaxed (then no row holds it as typed).
std::vector<MarkedWord> marked_words(std::string_view typed, const std::vector<std::string>& words,
                                     const std::vector<std::string>& terms) {
  std::vector<MarkedWord> out;
  const std::vector<TypedWord> forms = typed_words(typed);
  for (std::size_t i = 0; i < words.size() && i < terms.size(); ++i) {
    auto form = std::find_if(forms.begin(), forms.end(),
                             [&](const TypedWord& f) { return f.folded == words[i]; });
    if (form == forms.end() || form->marked == form->folded) continue;
    const std::string plain = "\"" + words[i] + "\"";
    if (terms[i] != plain && terms[i] != plain + "*") return {};
    out.push_back({i, words[i], form->marked, terms[i].ends_with('*')});
  }
  return out;
}

// A row's file and kind: from the rows already read with theirs, else read
// from segments (and added to them). Nothing for a rowid without a segment
// (left behind by a deletion that went past the store).
class RowLookup {
 public:
  explicit RowLookup(Store& store) : store_(store) {}
  Result<const RankedRow*> find(std::int64_t id,
                                std::unordered_map<std::int64_t, RankedRow>& known) {
    if (auto it = known.find(id); it != known.end()) return &it->second;
    if (!statement_) {
      Result<Statement> st = store_.prepare("SELECT file, kind FROM segments WHERE id = ?");
      if (!st) return st.error();
      statement_.emplace(std::move(*st));
    }
    Statement& lookup = *statement_;
    lookup.reset();
    if (Status b = lookup.bind_all(id); !b) return b.error();
    Result<bool> row = lookup.step();
    if (!row) return row.error();
    if (!*row) return nullptr;
    std::int64_t file = 0;
    std::string kind;
    if (Status read = lookup.read_row(file, kind); !read) return read.error();
    return &known.emplace(id, RankedRow{id, file, kind == "name"}).first->second;
  }

 private:
  Store& store_;
  std::optional<Statement> statement_;  // prepared at the first row not known
};

// The exact rows with their files, in the stemmed order; rows that are not
// among the stemmed rows follow in the exact index's rank order, their files
// looked up (and added to known). A rowid without a segment (left behind by
// a deletion that went past the store) is dropped.
Result<std::vector<RankedRow>> exact_rows(Store& store, const std::string& match,
                                          const std::vector<RankedRow>& stemmed,
                                          const std::unordered_set<std::int64_t>& exact,
                                          std::unordered_map<std::int64_t, RankedRow>& known) {
  std::vector<RankedRow> rows;
  std::unordered_set<std::int64_t> taken;
  for (const RankedRow& r : stemmed)
    if (exact.contains(r.segment)) {
      rows.push_back(r);
      taken.insert(r.segment);
    }
  if (rows.size() == exact.size()) return rows;
  Result<std::vector<std::int64_t>> ranked = exact_rowids(store, match, true);
  if (!ranked) return ranked.error();
  RowLookup lookup(store);
  for (std::int64_t id : *ranked) {
    if (!taken.insert(id).second) continue;
    Result<const RankedRow*> r = lookup.find(id, known);
    if (!r) return r.error();
    if (*r) rows.push_back(**r);
  }
  return rows;
}

// The files of the rows in order of their first row, each once, without the
// excluded file, files failing the filters and files that already have a hit.
std::vector<RankedRow> first_row_per_file(SearchContext& ctx, const ParsedQuery& q,
                                          const std::vector<RankedRow>& rows,
                                          std::optional<std::int64_t> exclude,
                                          const FullTextResult& out) {
  std::vector<RankedRow> files;
  FileIdSet seen;
  for (const RankedRow& r : rows) {
    if (seen.contains(r.file) || out.hits.contains(r.file) || exclude == r.file) continue;
    seen.insert(r.file);
    if (passes_filters(ctx, r.file, q)) files.push_back(r);
  }
  return files;
}

using RowLists = std::vector<const std::vector<std::int64_t>*>;

// Keeps the files that hold every term's rows in any of their known rows
// (a file whose only row of some term lies past the ranked rows counts with
// the files of the next group).
void keep_files_with_every_term(const RowLists& term_rows,
                                const std::unordered_map<std::int64_t, RankedRow>& known,
                                std::vector<RankedRow>& files) {
  if (files.empty()) return;
  std::unordered_map<std::int64_t, std::size_t> matched;  // file -> terms held
  for (const std::vector<std::int64_t>* ids : term_rows) {
    FileIdSet holding;
    for (std::int64_t id : *ids)
      if (auto it = known.find(id); it != known.end()) holding.insert(it->second.file);
    for (std::int64_t f : holding) ++matched[f];
  }
  std::erase_if(files, [&](const RankedRow& f) { return matched[f.file] != term_rows.size(); });
}

RowLists row_lists(const std::vector<std::vector<std::int64_t>>& rows) {
  RowLists out;
  for (const std::vector<std::int64_t>& r : rows) out.push_back(&r);
  return out;
}

// The rows holding each query word as a whole word as typed: a word term's
// own exact rows; for the half-typed last word the rows of the word so far
// (its prefix term also finds the longer words that begin with it); none for
// a word relaxed to a shorter prefix, since no row holds it. The lists of
// prefix terms are kept in whole.
Result<RowLists> typed_rows(Store& store, const std::vector<std::string>& words,
                            const std::vector<std::string>& terms,
                            const std::vector<std::vector<std::int64_t>>& term_rows,
                            std::vector<std::vector<std::int64_t>>& whole) {
  RowLists out;
  whole.reserve(terms.size());
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (!terms[i].ends_with('*')) {
      out.push_back(&term_rows[i]);
      continue;
    }
    whole.emplace_back();
    if (i < words.size() && terms[i] == prefix_term(words[i])) {
      Result<std::vector<std::int64_t>> ids =
          exact_rowids(store, "\"" + words[i] + "\"", false);
      if (!ids) return ids.error();
      whole.back() = std::move(*ids);
    }
    out.push_back(&whole.back());
  }
  return out;
}

// Counts, for each file with a text hit, the terms it holds as typed.
Status count_typed_terms(Store& store, const RowLists& typed,
                         std::unordered_map<std::int64_t, RankedRow>& known, FullTextResult& out) {
  RowLookup lookup(store);
  for (const std::vector<std::int64_t>* ids : typed) {
    FileIdSet holding;
    for (std::int64_t id : *ids) {
      Result<const RankedRow*> row = lookup.find(id, known);
      if (!row) return row.error();
      if (*row && out.hits.contains((*row)->file)) holding.insert((*row)->file);
    }
    for (std::int64_t f : holding) ++out.hits.at(f).typed;
  }
  return {};
}

// The files holding every query word as typed, those typed with marks with
// the same marks: each with its best-ranked row that holds a marked word, in
// the order of those rows (the ranked exact rows first, then by segment id).
// Only rows of files that hold every word's fold are read back.
Result<std::vector<RankedRow>> marked_files(
    SearchContext& ctx, const ParsedQuery& q, const std::vector<MarkedWord>& marked,
    const std::vector<std::vector<std::int64_t>>& term_rows, const std::vector<RankedRow>& ranked,
    const std::unordered_map<std::int64_t, RankedRow>& known, std::optional<std::int64_t> exclude) {
  std::unordered_map<std::int64_t, std::size_t> rank;
  for (std::size_t i = 0; i < ranked.size(); ++i) rank.try_emplace(ranked[i].segment, i);
  auto rank_of = [&](std::int64_t id) {
    auto it = rank.find(id);
    return std::pair{it == rank.end() ? ranked.size() : it->second, id};
  };
  // file -> terms held, counted once per term
  std::unordered_map<std::int64_t, std::size_t> held;
  for (const std::vector<std::int64_t>& ids : term_rows) {
    FileIdSet files;
    for (std::int64_t id : ids)
      if (auto it = known.find(id); it != known.end()) files.insert(it->second.file);
    for (std::int64_t f : files) ++held[f];
  }
  // file -> the rows of each marked word, best first
  std::unordered_map<std::int64_t, std::vector<std::vector<std::int64_t>>> rows;
  for (std::size_t m = 0; m < marked.size(); ++m)
    for (std::int64_t id : term_rows[marked[m].term]) {
      auto it = known.find(id);
      if (it == known.end() || held[it->second.file] != term_rows.size()) continue;
      auto& per_word = rows[it->second.file];
      per_word.resize(marked.size());
      per_word[m].push_back(id);
    }
  Result<Statement> original = ctx.store().prepare("SELECT original FROM fts WHERE rowid = ?");
  if (!original) return original.error();
  auto holds = [&](std::int64_t id, const MarkedWord& w) -> Result<bool> {
    original->reset();
    if (Status b = original->bind_all(id); !b) return b.error();
    Result<bool> row = original->step();
    if (!row) return row.error();
    std::optional<std::string> text;
    if (*row) {
      if (Status read = original->read_row(text); !read) return read.error();
    }
    if (!text) return false;
    return holds_typed_word(*text, w.folded, w.marked, w.prefix);
  };
  std::vector<RankedRow> out;
  for (auto& [file, per_word] : rows) {
    if (exclude == file || !passes_filters(ctx, file, q)) continue;
    std::optional<std::int64_t> best;
    bool every = true;
    for (std::size_t m = 0; m < marked.size() && every; ++m) {
      std::vector<std::int64_t>& ids = per_word[m];
      std::sort(ids.begin(), ids.end(),
                [&](std::int64_t a, std::int64_t b) { return rank_of(a) < rank_of(b); });
      bool found = false;
      for (std::int64_t id : ids) {
        Result<bool> h = holds(id, marked[m]);
        if (!h) return h.error();
        if (!*h) continue;
        found = true;
        if (!best || rank_of(id) < rank_of(*best)) best = id;
        break;
      }
      every = found;
    }
    if (every && best) out.push_back(known.at(*best));
  }
  std::sort(out.begin(), out.end(), [&](const RankedRow& a, const RankedRow& b) {
    return rank_of(a.segment) < rank_of(b.segment);
  });
  return out;
}

// Records text hits for the files in order, after the hits already there,
// until the cap.
void record_hits(const std::vector<RankedRow>& files, bool exact, bool marked,
                 FullTextResult& out) {
  for (const RankedRow& f : files) {
    if (out.hits.size() >= kMaxTextFiles) break;
    TextHit hit;
    hit.segment = f.segment;
    hit.name_row = f.name_row;
    hit.position = static_cast<int>(out.hits.size()) + 1;
    hit.exact = exact;
    hit.marked = marked;
    out.hits.emplace(f.file, hit);
  }
}

}  // namespace

Result<Statement> prepare_excerpt_reads(Store& store) {
  return store.prepare("SELECT original FROM fts WHERE rowid = ?");
}

Result<std::optional<std::string>> text_hit_excerpt(Statement& original, const TextHit& hit,
                                                    const std::vector<std::string>& words) {
  if (hit.name_row) return std::optional<std::string>();
  original.reset();
  if (Status b = original.bind_all(hit.segment); !b) return b.error();
  Result<bool> row = original.step();
  if (!row) return row.error();
  std::optional<std::string> text;
  if (*row) {
    if (Status read = original.read_row(text); !read) return read.error();
  }
  if (!text) return std::optional<std::string>();
  return make_excerpt(*text, words, kExcerptWidth, kExcerptLead);
}

namespace {

// The files among the hits that match the term in the given index. The
// term's rows are read bare and each one's file comes from the rows the
// ranked queries already read: joining every matching row to segments again
// read a page of that table per row.
Status files_matching_term(Store& store, const char* table, const std::string& term,
                           const FullTextResult& out, RowLookup& lookup,
                           std::unordered_map<std::int64_t, RankedRow>& known, FileIdSet& found) {
  const std::string t(table);
  Result<Statement> st = store.prepare("SELECT rowid FROM " + t + " WHERE " + t + " MATCH ?");
  if (!st) return st.error();
  if (Status b = st->bind_all(term); !b) return b;
  std::vector<std::int64_t> ids;
  if (Status s = each_id(*st, [&](std::int64_t id) { ids.push_back(id); }); !s) return s;
  for (std::int64_t id : ids) {
    Result<const RankedRow*> row = lookup.find(id, known);
    if (!row) return row.error();
    if (*row && out.hits.contains((*row)->file)) found.insert((*row)->file);
  }
  return {};
}

// A word term matched as written also matches its stem, so the stemmed index
// alone decides it; a prefix term is looked up in both, since stemming the
// typed prefix can miss words that begin with it.
Status measure_fractions(Store& store, const std::vector<std::string>& terms,
                         std::unordered_map<std::int64_t, RankedRow>& known,
                         FullTextResult& out) {
  RowLookup lookup(store);
  const double share = 1.0 / static_cast<double>(terms.size());
  for (const std::string& term : terms) {
    FileIdSet found;
    if (Status s = files_matching_term(store, "fts", term, out, lookup, known, found); !s)
      return s;
    if (term.ends_with('*'))
      if (Status s = files_matching_term(store, "fts_exact", term, out, lookup, known, found); !s)
        return s;
    for (std::int64_t file : found) out.fractions[file] += share;
  }
  return {};
}

// Files holding the typed forms of the query's words come first: a rare
// word's file must not be pushed past the cap by the many files that only
// share its stem. With several words only files holding the exact form of
// every one of them go first; the rest follow. Both groups keep the stemmed
// index's bm25 order; exact rows past its 2000 rows follow in the exact
// index's own order.
Status read_text_hits(SearchContext& ctx, const ParsedQuery& q,
                      const std::vector<std::string>& words, const std::vector<std::string>& terms,
                      const std::string& match, std::optional<std::int64_t> exclude,
                      FullTextResult& out) {
  Result<std::vector<RankedRow>> stemmed = stemmed_rows(ctx.store(), match);
  if (!stemmed) return stemmed.error();
  std::unordered_map<std::int64_t, RankedRow> known;
  for (const RankedRow& r : *stemmed) known.emplace(r.segment, r);
  const std::vector<MarkedWord> marked = marked_words(q.text, words, terms);
  // Bare rowids per term: cheap next to the ranked stemmed query. With
  // marked words every row comes with its file, so the marked files are
  // found among all of them.
  std::vector<std::vector<std::int64_t>> term_rows;
  std::unordered_set<std::int64_t> any_term;
  for (const std::string& term : terms) {
    Result<std::vector<std::int64_t>> ids =
        marked.empty() ? exact_rowids(ctx.store(), term, false)
                       : exact_rows_with_files(ctx.store(), term, known);
    if (!ids) return ids.error();
    any_term.insert(ids->begin(), ids->end());
    term_rows.push_back(std::move(*ids));
  }
  Result<std::vector<RankedRow>> exact = exact_rows(ctx.store(), match, *stemmed, any_term, known);
  if (!exact) return exact.error();

  if (!marked.empty()) {
    Result<std::vector<RankedRow>> files =
        marked_files(ctx, q, marked, term_rows, *exact, known, exclude);
    if (!files) return files.error();
    record_hits(*files, true, true, out);
    // Every row is known here: the files holding the words without their
    // marks follow, also those past the ranked rows, so typing the marks
    // loses none of what typing without them finds.
    std::unordered_set<std::int64_t> listed;
    for (const RankedRow& r : *exact) listed.insert(r.segment);
    std::vector<std::int64_t> rest;
    for (std::int64_t id : any_term)
      if (!listed.contains(id)) rest.push_back(id);
    std::sort(rest.begin(), rest.end());
    for (std::int64_t id : rest) exact->push_back(known.at(id));
  }
  std::vector<std::vector<std::int64_t>> whole;
  Result<RowLists> typed = typed_rows(ctx.store(), words, terms, term_rows, whole);
  if (!typed) return typed.error();
  std::vector<RankedRow> exact_files = first_row_per_file(ctx, q, *exact, exclude, out);
  // With one term its exact rows are the exact rows: every file holds it.
  if (term_rows.size() > 1) keep_files_with_every_term(row_lists(term_rows), known, exact_files);
  if (!whole.empty()) {
    // A half-typed word's files holding it whole go before those holding
    // only longer words beginning with it.
    std::vector<RankedRow> whole_files = exact_files;
    keep_files_with_every_term(*typed, known, whole_files);
    record_hits(whole_files, true, false, out);
  }
  record_hits(exact_files, true, false, out);
  record_hits(first_row_per_file(ctx, q, *stemmed, exclude, out), false, false, out);
  if (!out.hits.empty()) {
    if (Status s = measure_fractions(ctx.store(), terms, known, out); !s) return s;
    if (Status s = count_typed_terms(ctx.store(), *typed, known, out); !s) return s;
  }
  return {};
}

}  // namespace

Result<FullTextResult> full_text_pass(SearchContext& ctx, const ParsedQuery& q,
                                      const std::vector<std::string>& words,
                                      const std::vector<std::string>& terms,
                                      std::optional<std::int64_t> exclude) {
  FullTextResult out;
  if (terms.empty()) return out;
  std::string match;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) match.append(" OR ");
    match.append(terms[i]);
  }
  if (Status s = read_text_hits(ctx, q, words, terms, match, exclude, out); !s) return s.error();
  return out;
}

namespace {

// The files matching the expression, with each one's first row that is not
// its name row (rows come in rowid order).
Result<FileIdSet> files_and_rows_matching(Store& store, const std::string& match,
                                          std::unordered_map<std::int64_t, std::int64_t>& rows) {
  Result<Statement> st = store.prepare(
      "SELECT s.id, s.file, s.kind FROM fts JOIN segments s ON s.id = fts.rowid WHERE fts MATCH ?");
  if (!st) return st.error();
  if (Status b = st->bind_all(match); !b) return b.error();
  Result<std::vector<RankedRow>> found = segment_rows(*st);
  if (!found) return found.error();
  FileIdSet files;
  for (const RankedRow& r : *found) {
    files.insert(r.file);
    if (!r.name_row) rows.try_emplace(r.file, r.segment);
  }
  return files;
}

constexpr char kMatchOpen = '\x01', kMatchClose = '\x02';

}  // namespace

Result<ExcerptReads> prepare_match_excerpts(Store& store) {
  Result<Statement> original = store.prepare("SELECT original FROM fts WHERE rowid = ?");
  if (!original) return original.error();
  Result<Statement> highlighted = store.prepare(
      "SELECT highlight(fts, 1, char(1), char(2)), original FROM fts\n"
      "    WHERE fts MATCH ? AND rowid = ?");
  if (!highlighted) return highlighted.error();
  return ExcerptReads{std::move(*original), std::move(*highlighted)};
}

Result<std::optional<std::string>> matched_excerpt(ExcerptReads& reads, std::int64_t row,
                                                   const std::string& match) {
  Statement& st = reads.highlighted;
  st.reset();
  if (Status b = st.bind_all(match, row); !b) return b.error();
  Result<bool> found = st.step();
  if (!found) return found.error();
  if (!*found || st.column_is_null(0) || st.column_is_null(1)) return std::optional<std::string>();
  std::string marked;
  std::string original;
  if (Status read = st.read_row(marked, original); !read) return read.error();
  // The marks must be the highlight's own.
  if (original.find(kMatchOpen) != std::string::npos ||
      original.find(kMatchClose) != std::string::npos)
    return std::optional<std::string>();
  std::string folded;
  std::vector<TextSpan> matched;  // in the folded text
  std::size_t open = 0;
  for (char c : marked) {
    if (c == kMatchOpen) {
      open = folded.size();
    } else if (c == kMatchClose) {
      matched.push_back({open, folded.size()});
    } else {
      folded.push_back(c);
    }
  }
  // The index holds the fold of the original; anything else (an index
  // written by another folding) cannot be mapped back.
  const FoldedText f = fold_with_offsets(original);
  if (f.text != folded) return std::optional<std::string>();
  // Each word of a match marked on its own, as the words of a phrase.
  std::vector<TextSpan> spans;
  for (const TextSpan& m : matched) {
    std::size_t pos = m.begin, start = m.begin;
    bool in_word = false;
    while (pos < m.end) {
      const std::size_t here = pos;
      const bool alnum = is_alphanumeric(next_code_point(folded, pos));
      if (alnum && !in_word) start = here;
      if (!alnum && in_word) spans.push_back({f.offsets[start], f.offsets[here]});
      in_word = alnum;
    }
    if (in_word) spans.push_back({f.offsets[start], f.offsets[m.end]});
  }
  return excerpt_around(original, spans, kExcerptWidth, kExcerptLead);
}

Result<std::optional<std::string>> row_excerpt(ExcerptReads& reads, std::int64_t row,
                                               const std::vector<std::string>& words,
                                               const std::string& match) {
  Statement& st = reads.original;
  st.reset();
  if (Status b = st.bind_all(row); !b) return b.error();
  Result<bool> found = st.step();
  if (!found) return found.error();
  std::optional<std::string> text;
  if (*found) {
    if (Status read = st.read_row(text); !read) return read.error();
  }
  if (!text) return std::optional<std::string>();
  if (std::optional<std::string> e = make_excerpt(*text, words, kExcerptWidth, kExcerptLead))
    return e;
  // Forms the index matches that the excerpt's own word test does not know
  // ("quite" for "quitting", both "quit" to the stemmer; a shorter prefix
  // of a misspelt word).
  if (match.empty()) return std::optional<std::string>();
  return matched_excerpt(reads, row, match);
}

Result<std::optional<FileIdSet>> phrase_files(
    Store& store, const ParsedQuery& q, std::unordered_map<std::int64_t, std::int64_t>* rows) {
  std::optional<FileIdSet> files;
  for (const std::string& phrase : q.phrases) {
    std::optional<std::string> match = quoted_phrase(phrase);
    if (!match) continue;
    Result<FileIdSet> found = !files && rows ? files_and_rows_matching(store, *match, *rows)
                                             : files_matching_fts(store, *match);
    if (!found) return found.error();
    if (!files) {
      files = std::move(*found);
      continue;
    }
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
    files.insert(found->begin(), found->end());
  }
  return files;
}

}  // namespace quenzo

#include "core/search/hybrid.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/utf8.h"
#include "core/search/text_match.h"
#include "core/store/file_table.h"
#include "core/search/filters.h"
#include "core/search/moments.h"
#include "core/search/scan.h"
#include "core/search/words.h"
#include "core/text/text.h"

namespace quenzo {

namespace {

constexpr std::uint32_t kNoRow = std::numeric_limits<std::uint32_t>::max();

// Per-file working data lives in arrays indexed by the file's slot in the
// files snapshot: every kept file passed the filters, so it has one.
struct VectorSide {
  explicit VectorSide(ScanScratch& scratch)
      : sims(scratch.sims),
        best_row(scratch.per_file),
        best_z(scratch.per_file_z),
        best_sim(scratch.per_file_sim),
        touched(scratch.touched_files),
        contenders(scratch.contenders),
        run_best(scratch.per_row),
        block_runs(scratch.per_block) {
    touched.clear();
    contenders.clear();
  }
  LargeVector<float>& sims;
  LargeVector<std::uint32_t>& best_row;    // per slot
  LargeVector<double>& best_z;             // per slot, set for touched slots
  LargeVector<float>& best_sim;            // per slot: the best row's similarity, likewise
  LargeVector<std::uint32_t>& touched;     // slots that have a best row
  LargeVector<std::uint32_t>& contenders;  // touched slots that may pass the vector test
  LargeVector<std::uint32_t>& run_best;    // per row: each block's runs' best rows at its front
  LargeVector<std::uint32_t>& block_runs;  // per block of kPickBlockRows: its listed runs
  bool active = false;
  ScoreCalibration cal;
  double floor = 0.0;  // the similarity floor
  double z_min = 0.0;
  std::optional<double> best_similarity;  // over best rows with z >= z_min above the floor

  double z(const VectorIndex& v, std::uint32_t row) const {
    return cal.z(sims[row], v.modalities[row]);
  }
  // The numerator of z: z is this divided by the spread.
  double centred(const VectorIndex& v, std::uint32_t row) const {
    const std::uint8_t m = v.modalities[row];
    return (static_cast<double>(sims[row]) - cal.means[m > 3 ? 3 : m]) - cal.centre;
  }
};

// Rows per block of the best-row pass on the pool.
constexpr std::size_t kPickBlockRows = std::size_t{1} << 15;

// Each file's best row: the highest z, the earlier row (lower segment id) on
// ties; a z that is not a number never holds the place against a number.
// That is the first best row under one order, so it can be found in parts:
// blocks of rows on the pool each find the best row of every run of rows of
// one file, and the runs are then joined in row order in one pass, which
// gives the sequential result. Division by a finite positive spread is
// monotone, so within a run a row whose numerator is not above the held one
// cannot win and its z is never computed.
//
// A block lists the best rows of its usable runs at the front of its own
// range of run_best, in row order, and their count in block_runs: the join
// then walks about one entry per file instead of every row.
void pick_best_rows(const SearchContext& ctx, const ParsedQuery& q,
                    std::optional<std::int64_t> exclude, VectorSide& side) {
  const VectorIndex& v = ctx.vectors();
  const FilesSnapshot& files = ctx.files();
  const bool exact_shortcut = std::isfinite(side.cal.spread) && side.cal.spread > 0;
  const bool filtered = has_filters(q);
  auto beats = [&](std::uint32_t row, std::uint32_t held) {
    const double z = side.z(v, row), held_z = side.z(v, held);
    return z > held_z || (std::isnan(held_z) && !std::isnan(z));
  };
  const std::size_t blocks = (v.rows() + kPickBlockRows - 1) / kPickBlockRows;
  side.run_best.resize(v.rows());
  side.block_runs.resize(blocks);
  ctx.pool().for_each(blocks, [&](std::size_t b) {
    const std::size_t first = b * kPickBlockRows;
    const std::size_t end = std::min(v.rows(), first + kPickBlockRows);
    std::uint32_t* listed = side.run_best.data() + first;  // the next free entry
    std::uint32_t* best = nullptr;  // the current run's best row, null when it is left out
    double held = 0.0;              // numerator of *best
    for (std::size_t row = first; row < end; ++row) {
      const auto r = static_cast<std::uint32_t>(row);
      if (row == first || v.file_slots[row] != v.file_slots[row - 1]) {
        const std::uint32_t slot = v.file_slots[row];
        bool usable = slot != VectorIndex::kNoSlot && exclude != files.id_at(slot);
        if (usable && filtered)
          usable = facts_pass_filters(files.facts_at(slot), files.id_at(slot), q, ctx.people());
        best = usable ? listed++ : nullptr;
        if (best) *best = r;
        held = usable ? side.centred(v, r) : 0.0;
        continue;
      }
      if (!best) continue;
      const double c = side.centred(v, r);
      if (exact_shortcut && !(c > held) && !(std::isnan(held) && !std::isnan(c))) continue;
      if (beats(r, *best)) {
        *best = r;
        held = c;
      }
    }
    side.block_runs[b] = static_cast<std::uint32_t>(listed - (side.run_best.data() + first));
  });
  side.best_row.assign(files.size(), kNoRow);
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint32_t* runs = side.run_best.data() + b * kPickBlockRows;
    for (std::uint32_t k = 0; k < side.block_runs[b]; ++k) {
      const std::uint32_t found = runs[k];
      std::uint32_t& best = side.best_row[v.file_slots[found]];
      if (best == kNoRow) {
        best = found;
        side.touched.push_back(v.file_slots[found]);
      } else if (beats(found, best)) {
        best = found;
      }
    }
  }
  // One pass over the touched files: each one's z and similarity kept by
  // slot, the best similarity the margin is measured from, and the files that
  // may pass the vector test once it is known, so that test never walks
  // every touched file again.
  side.best_z.resize(files.size());
  side.best_sim.resize(files.size());
  side.contenders.clear();
  const double contender_z = std::min(side.z_min, 1.0);
  for (std::uint32_t slot : side.touched) {
    const double z = side.z(v, side.best_row[slot]);
    const float sim = side.sims[side.best_row[slot]];
    side.best_z[slot] = z;
    side.best_sim[slot] = sim;
    const double similarity = static_cast<double>(sim);
    if (!(similarity >= side.floor) || !(z >= contender_z)) continue;
    side.contenders.push_back(slot);
    if (z >= side.z_min && (!side.best_similarity || similarity > *side.best_similarity))
      side.best_similarity = similarity;
  }
}

// No floor with a negative vector (of any length), else min_similarity.
double similarity_floor(std::optional<std::span<const float>> negative,
                        const SearchOptions& options) {
  return negative ? std::numeric_limits<double>::lowest() : options.min_similarity;
}

// The similarities (less the negative penalty), their calibration over every
// row, and each file's best row among rows that pass the filters.
void scan_vectors(SearchContext& ctx, const ParsedQuery& q, std::span<const float> query,
                  std::optional<std::span<const float>> negative,
                  std::optional<std::int64_t> exclude, const SearchOptions& options,
                  VectorSide& side) {
  const VectorIndex& v = ctx.vectors();
  side.active = true;
  side.floor = similarity_floor(negative, options);
  side.z_min = options.z_min;
  similarity_scan_into(v.matrix, query, ctx.pool(), side.sims);
  if (negative && negative->size() == kVectorDims) {
    LargeVector<float>& neg = ctx.scratch().negative;
    similarity_scan_into(v.matrix, *negative, ctx.pool(), neg);
    for (std::size_t i = 0; i < side.sims.size(); ++i)
      side.sims[i] = side.sims[i] - std::fmax(neg[i], 0.0f) * options.negative_weight;
  }
  side.cal = calibrate(side.sims, v.modalities, v.counted, ScanKernel::automatic, &ctx.pool());
  pick_best_rows(ctx, q, exclude, side);
}

struct Candidate {
  double score;
  std::int64_t file;
  std::size_t slot;
  bool exact;   // holds the query's words as typed
  bool marked;  // ... with the marks they were typed with
  bool words = false;    // matches some query word
  double typed = 0.0;    // the terms it matches, one it holds only by stem or
                         // as the start of a longer word counting half
  bool named = false;    // its own name holds every query word as typed
  double place = 0.0;    // the score of the place it ranks at
};

// A term a file matches only by its stem or as the start of a longer word
// counts this much against one it holds as typed.
constexpr double kUntypedShare = 0.5;

// True when the last part of the folded path holds every word as a whole word.
bool name_holds_words(std::string_view folded_path, const std::vector<std::string>& words) {
  if (words.empty()) return false;
  const std::size_t slash = folded_path.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? folded_path : folded_path.substr(slash + 1);
  const std::vector<std::string> held = alphanumeric_words(name);
  for (const std::string& w : words)
    if (std::find(held.begin(), held.end(), w) == held.end()) return false;
  return true;
}

struct SearchRun {
  SearchContext& ctx;
  const ParsedQuery& q;
  const SearchOptions& options;
  std::optional<std::int64_t> exclude;
  VectorSide vectors;
  std::vector<std::string> words;
  FullTextResult text;
  std::optional<FileIdSet> phrases;
  FileIdSet excluded;
  bool code = false;
  double floor = 0.0;
  std::optional<double> best_similarity;
  std::size_t terms = 0;  // the full-text terms of the words
  std::string match;      // the terms as one expression
  std::string phrase_match;  // the first usable phrase as an expression
  std::unordered_map<std::int64_t, std::int64_t> phrase_rows;  // file -> a row with it

  bool has_best(std::size_t slot) const {
    return vectors.active && vectors.best_row[slot] != kNoRow;
  }
  double best_z(std::size_t slot) const { return vectors.best_z[slot]; }
  double best_sim(std::size_t slot) const { return static_cast<double>(vectors.best_sim[slot]); }
  bool vector_kept(std::size_t slot) const {
    return has_best(slot) &&
           passes_vector_test(best_z(slot), best_sim(slot), floor, best_similarity, options);
  }
};

// The slots of the kept files, each once, in slot order. The marks live in
// the context's scratch (all clear between searches), and only the slots
// ever listed are gathered, not every file of the snapshot.
std::vector<std::size_t> kept_slots(SearchRun& run, bool filter_only) {
  const FilesSnapshot& files = run.ctx.files();
  LargeVector<std::uint8_t>& kept = run.ctx.scratch().kept;
  if (kept.size() != files.size()) kept.assign(files.size(), 0);
  std::vector<std::size_t> listed;
  auto keep_slot = [&](std::size_t slot) {
    if (!kept[slot]) listed.push_back(slot);
    kept[slot] = 1;
  };
  auto keep_file = [&](std::int64_t file) {
    if (std::optional<std::size_t> slot = files.slot_of(file)) keep_slot(*slot);
  };
  if (filter_only) {
    for (std::int64_t file : filter_all_files(run.ctx, run.q))
      if (run.exclude != file) keep_file(file);
  } else {
    for (std::uint32_t slot : run.vectors.contenders)
      if (run.vector_kept(slot)) keep_slot(slot);
    for (const auto& [file, fraction] : run.text.fractions)
      if (fraction >= 0.5) keep_file(file);
    if (run.phrases) {
      for (std::int64_t file : *run.phrases)
        if (run.exclude != file && passes_filters(run.ctx, file, run.q)) keep_file(file);
      for (std::size_t slot : listed)
        if (!run.phrases->contains(files.id_at(slot))) kept[slot] = 0;
    }
  }
  for (std::int64_t file : run.excluded)
    if (std::optional<std::size_t> slot = files.slot_of(file)) kept[*slot] = 0;
  std::sort(listed.begin(), listed.end());
  std::vector<std::size_t> out;
  for (std::size_t slot : listed) {
    if (kept[slot]) out.push_back(slot);
    kept[slot] = 0;
  }
  return out;
}

std::vector<Candidate> score_candidates(const SearchRun& run, const std::vector<std::size_t>& slots,
                                        const ScoreRules& rules) {
  const FilesSnapshot& files = run.ctx.files();
  std::vector<Candidate> out;
  out.reserve(slots.size());
  for (std::size_t slot : slots) {
    const std::int64_t file = files.id_at(slot);
    const FileFacts facts = files.facts_at(slot);
    std::optional<double> fraction, z;
    if (auto it = run.text.fractions.find(file); it != run.text.fractions.end())
      fraction = it->second;
    if (run.has_best(slot)) z = run.best_z(slot);
    const bool phrase_file = run.phrases && run.phrases->contains(file);
    const auto hit = run.text.hits.find(file);
    const bool exact = hit != run.text.hits.end() && hit->second.exact;
    const bool marked = hit != run.text.hits.end() && hit->second.marked;
    Candidate c{score_hit(rules, fraction, z, facts.kind, phrase_file, facts.mtime), file, slot,
                exact, marked};
    if (hit != run.text.hits.end() && !rules.by_recency) {
      const double matched = std::round(fraction.value_or(0.0) * static_cast<double>(run.terms));
      const double typed = std::min(static_cast<double>(hit->second.typed), matched);
      c.words = true;
      c.typed = typed + kUntypedShare * (matched - typed);
      c.named = name_holds_words(facts.folded_path, run.words);
    }
    out.push_back(c);
  }
  return out;
}

// The order of the results. All files by score first (words typed with their
// marks ahead of every other file), which fixes the places of the files that
// match by meaning alone. The files matching by words then take the places
// that files matching by words held, in their own order: more terms held as
// typed first, among those a file whose own name holds the words, then by
// score. A rare word's file thus leads the many files sharing only its stem
// or beginning with it, whatever their vectors, while pictures and
// recordings found by meaning keep their places.
void order_candidates(std::vector<Candidate>& ranked) {
  std::sort(ranked.begin(), ranked.end(), [](const Candidate& a, const Candidate& b) {
    if (a.marked != b.marked) return a.marked;
    return ranks_before(a.score, a.exact, a.file, b.score, b.exact, b.file);
  });
  std::vector<std::size_t> places;
  std::vector<Candidate> by_words;
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    ranked[i].place = ranked[i].score;
    if (!ranked[i].words) continue;
    places.push_back(i);
    by_words.push_back(ranked[i]);
  }
  std::stable_sort(by_words.begin(), by_words.end(), [](const Candidate& a, const Candidate& b) {
    if (a.marked != b.marked) return a.marked;
    if (a.typed != b.typed) return a.typed > b.typed;
    return a.named && !b.named;
  });
  for (std::size_t k = 0; k < places.size(); ++k) {
    const double place = ranked[places[k]].place;
    ranked[places[k]] = by_words[k];
    ranked[places[k]].place = place;
  }
}

// Statements reused for every hit.
struct HitStatements {
  Statement segment;   // kind, loc, loc_end, excerpt of a segment
  Statement fallback;  // a file's first segment, its name segment last
  ExcerptReads reads;  // rows' words, for excerpts
};

Result<HitStatements> prepare_hit_statements(Store& store) {
  Result<Statement> segment =
      store.prepare("SELECT kind, loc, loc_end, excerpt FROM segments WHERE id = ?");
  if (!segment) return segment.error();
  Result<Statement> fallback = store.prepare(
      "SELECT id FROM segments WHERE file = ? ORDER BY (kind = 'name'), id LIMIT 1");
  if (!fallback) return fallback.error();
  Result<ExcerptReads> reads = prepare_match_excerpts(store);
  if (!reads) return reads.error();
  return HitStatements{std::move(*segment), std::move(*fallback), std::move(*reads)};
}

std::optional<std::int64_t> fallback_segment(Statement& st, std::int64_t file) {
  st.reset();
  if (!st.bind_all(file)) return std::nullopt;
  Result<bool> row = st.step();
  if (!row || !*row) return std::nullopt;
  std::int64_t id = 0;
  if (!st.read_row(id)) return std::nullopt;
  return id;
}

struct ShownSegment {
  std::int64_t id = 0;
  SegmentKind kind = SegmentKind::name;
  std::optional<double> loc, loc_end;
  std::optional<std::string> stored_excerpt;
};

// The segment's row; nothing when it is gone.
Result<std::optional<ShownSegment>> read_segment(Statement& st, std::int64_t id) {
  st.reset();
  if (Status b = st.bind_all(id); !b) return b.error();
  Result<bool> found = st.step();
  if (!found) return found.error();
  if (!*found) return std::optional<ShownSegment>();
  ShownSegment seg;
  seg.id = id;
  std::string kind;
  Status read = st.read_row(kind, seg.loc, seg.loc_end, seg.stored_excerpt);
  if (!read) return read.error();
  seg.kind = segment_kind_code(kind);
  return std::optional<ShownSegment>(std::move(seg));
}

// One hit, or nothing when the file cannot be shown (gone, no segment).
Result<std::optional<Hit>> build_hit(SearchRun& run, HitStatements& sts, const Candidate& c) {
  const TextHit* t = nullptr;
  if (auto it = run.text.hits.find(c.file); it != run.text.hits.end()) t = &it->second;
  std::optional<std::int64_t> segment;
  if (run.has_best(c.slot) && (run.vector_kept(c.slot) || !t))
    segment = run.ctx.vectors().segment_ids[run.vectors.best_row[c.slot]];
  else if (t)
    segment = t->segment;
  else
    segment = fallback_segment(sts.fallback, c.file);
  if (!segment) return std::optional<Hit>();

  Result<std::optional<FileRow>> row = file_by_id(run.ctx.store(), c.file);
  if (!row) return row.error();
  if (!row->has_value()) return std::optional<Hit>();

  Result<std::optional<ShownSegment>> chosen = read_segment(sts.segment, *segment);
  if (!chosen) return chosen.error();
  // A segment an index run replaced after the snapshot: the file is left out
  // rather than failing the whole search.
  if (!chosen->has_value()) return std::optional<Hit>();
  ShownSegment seg = std::move(**chosen);

  // What the excerpt shows of the words: the phrase in a phrase file, else
  // the query words; and the row where they matched in the file.
  const bool phrase_file =
      !run.phrase_match.empty() && run.phrases && run.phrases->contains(c.file);
  std::optional<std::int64_t> word_row;
  if (phrase_file) {
    if (auto it = run.phrase_rows.find(c.file); it != run.phrase_rows.end()) word_row = it->second;
  } else if (t && !t->name_row) {
    word_row = t->segment;
  }
  auto words_excerpt = [&](std::int64_t id) -> Result<std::optional<std::string>> {
    if (phrase_file) return matched_excerpt(sts.reads, id, run.phrase_match);
    if (run.words.empty()) return std::optional<std::string>();
    return row_excerpt(sts.reads, id, run.words, run.match);
  };

  Hit hit;
  // The name segment's words are the file's own path: as an excerpt they
  // would say the name a second time, so the hit has none and the page
  // shows the folder trail under the name.
  if (seg.kind != SegmentKind::name) {
    std::optional<std::string> excerpt;
    // A segment without a place (a picture) borrows the words that matched
    // elsewhere in the file.
    if (word_row && (!seg.loc || *word_row == seg.id)) {
      Result<std::optional<std::string>> e = words_excerpt(*word_row);
      if (!e) return e.error();
      excerpt = std::move(*e);
    }
    if (!excerpt && (!word_row || *word_row != seg.id)) {
      Result<std::optional<std::string>> e = words_excerpt(seg.id);
      if (!e) return e.error();
      excerpt = std::move(*e);
    }
    // A page or moment chosen by its vector that does not hold the words
    // gives way to the one that does, so the hit shows why it matched.
    if (!excerpt && word_row && seg.loc && *word_row != seg.id) {
      Result<std::optional<std::string>> e = words_excerpt(*word_row);
      if (!e) return e.error();
      if (e->has_value()) {
        Result<std::optional<ShownSegment>> there = read_segment(sts.segment, *word_row);
        if (!there) return there.error();
        if (there->has_value()) {
          seg = std::move(**there);
          excerpt = std::move(*e);
        }
      }
    }
    hit.excerpt = excerpt ? std::move(excerpt) : seg.stored_excerpt;
  }
  const FileRow& file = **row;
  hit.file = file.id;
  hit.path = file.path;
  hit.kind = file.kind;
  hit.score = c.score;
  if (run.has_best(c.slot)) {
    hit.z = run.best_z(c.slot);
    hit.cosine = run.best_sim(c.slot);
  }
  if (auto it = run.text.fractions.find(c.file); it != run.text.fractions.end())
    hit.words = it->second;
  hit.segment = seg.id;
  hit.segment_kind = seg.kind;
  hit.loc = seg.loc;
  hit.loc_end = seg.loc_end;
  hit.modified = file.mtime;
  hit.size = static_cast<std::uint64_t>(file.size);
  hit.info = file.info;
  hit.strong = run.code && t && t->position <= 3;  // the score test comes later
  return std::optional<Hit>(std::move(hit));
}

// The full-text side into side; a store failure returned, side then partial.
Status full_text_side(SearchContext& ctx, const ParsedQuery& q, std::optional<std::int64_t> exclude,
                      const SearchOptions& options, TextSide& side) {
  side.words = query_words(q.text);
  std::vector<std::string> terms = fts_terms(side.words, options.typing);
  relax_fts_terms(ctx.store(), side.words, terms);
  side.terms = terms.size();
  for (const std::string& term : terms) {
    if (!side.match.empty()) side.match.append(" OR ");
    side.match.append(term);
  }
  Result<FullTextResult> text = full_text_pass(ctx, q, side.words, terms, exclude);
  if (!text) return text.error();
  side.text = std::move(*text);
  Result<std::optional<FileIdSet>> phrases = phrase_files(ctx.store(), q, &side.phrase_rows);
  for (const std::string& phrase : q.phrases)
    if (std::optional<std::string> match = quoted_phrase(phrase); match && side.phrase_match.empty())
      side.phrase_match = std::move(*match);
  if (!phrases) return phrases.error();
  side.phrases = std::move(*phrases);
  Result<FileIdSet> excluded = excluded_files(ctx.store(), q);
  if (!excluded) return excluded.error();
  side.excluded = std::move(*excluded);
  return {};
}

// The side's findings into the run; its status returned.
Status take_text_side(SearchRun& run, TextSide&& side) {
  run.words = std::move(side.words);
  run.terms = side.terms;
  run.match = std::move(side.match);
  run.text = std::move(side.text);
  run.phrases = std::move(side.phrases);
  run.phrase_match = std::move(side.phrase_match);
  run.phrase_rows = std::move(side.phrase_rows);
  run.excluded = std::move(side.excluded);
  return side.status;
}

Status full_text_side(SearchRun& run) {
  TextSide side;
  side.status = full_text_side(run.ctx, run.q, run.exclude, run.options, side);
  return take_text_side(run, std::move(side));
}

}  // namespace

TextSide text_side_ahead(SearchContext& ctx, const ParsedQuery& q,
                         std::optional<std::int64_t> exclude, const SearchOptions& options) {
  TextSide side;
  // As hybrid_search runs it: kind words alone are the kind filter.
  side.query = q;
  if (std::optional<ParsedQuery> kinds = kinds_named_alone(q)) side.query = std::move(*kinds);
  side.exclude = exclude;
  side.typing = options.typing;
  side.status = full_text_side(ctx, side.query, exclude, options, side);
  return side;
}

bool is_code_query(const std::vector<std::string>& words) {
  if (words.empty()) return false;
  for (const std::string& w : words) {
    bool digit = false, letter = false;
    std::size_t chars = 0;
    for (std::size_t pos = 0; pos < w.size(); ++chars) {
      const char32_t c = next_code_point(w, pos);
      digit = digit || is_digit_char(c);
      letter = letter || is_letter(c);
    }
    if (!digit || !(letter || chars >= 4)) return false;
  }
  return true;
}

bool passes_vector_test(double z, double similarity, double floor,
                        std::optional<double> best_similarity, const SearchOptions& options) {
  if (!(similarity >= floor)) return false;
  if (z >= options.z_min) return true;
  return z >= 1.0 && best_similarity && similarity >= *best_similarity - options.margin;
}

double score_hit(const ScoreRules& rules, std::optional<double> fraction, std::optional<double> z,
                 std::optional<FileKind> kind, bool phrase_file, double mtime) {
  if (rules.by_recency) return mtime;
  // fmax: a z that is not a number adds nothing instead of poisoning the sum.
  double score = rules.text_weight * std::pow(fraction.value_or(0.0), 1.5) +
                 rules.vector_factor * std::fmax(z.value_or(0.0), 0.0);
  if (kind && rules.hints.contains(*kind)) score += 1.0;
  if (rules.has_phrases && phrase_file) score += rules.phrase_bonus;
  return score;
}

bool ranks_before(double score_a, bool exact_a, std::int64_t file_a, double score_b, bool exact_b,
                  std::int64_t file_b) {
  // NaN never reaches a comparison of numbers, so this is a strict weak order.
  const bool a_nan = std::isnan(score_a), b_nan = std::isnan(score_b);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && score_a != score_b) return score_a > score_b;
  if (exact_a != exact_b) return exact_a;
  return file_a < file_b;
}

Result<std::vector<Hit>> hybrid_search(SearchContext& ctx, const ParsedQuery& q,
                                       std::optional<std::span<const float>> query_vector,
                                       std::optional<std::span<const float>> negative_vector,
                                       std::optional<std::int64_t> exclude,
                                       const SearchOptions& options,
                                       std::optional<TextSide> ahead) {
  // Kind words alone ("pdf", "my photos") list the files of those kinds as
  // the kind filter does, newest first, rather than what the word's vector
  // lies near (they are stop words: no word of theirs is matched).
  if (std::optional<ParsedQuery> kinds = kinds_named_alone(q))
    return hybrid_search(ctx, *kinds, std::nullopt, negative_vector, exclude, options,
                         std::move(ahead));
  // A vector load rebuilds the snapshots the side was read against.
  if (query_vector && !ctx.loaded()) {
    ahead.reset();
    if (Status s = ctx.load_vector_index(); !s) return s.error();
  }
  if (ahead && !(ahead->query == q && ahead->exclude == exclude && ahead->typing == options.typing))
    ahead.reset();
  SearchRun run{ctx, q, options, exclude, VectorSide(ctx.scratch()), {}, {}, {}, {}, false, 0.0,
                std::nullopt};
  Status text;
  if (ahead) {
    text = take_text_side(run, std::move(*ahead));
    if (text && query_vector && query_vector->size() == kVectorDims && ctx.vectors().rows() > 0)
      scan_vectors(ctx, q, *query_vector, negative_vector, exclude, options, run.vectors);
  } else if (query_vector && query_vector->size() == kVectorDims && ctx.vectors().rows() > 0) {
    // The vector side runs on the pool while this thread, the store's only
    // user, runs the full-text side: the scan is bound by memory and the
    // text side by the store's reads, so side by side the search takes the
    // longer of the two instead of their sum. Each writes only its own part
    // of the run and both only read the snapshots; every result is as it
    // would be one after the other.
    ctx.pool().beside(
        [&] { scan_vectors(ctx, q, *query_vector, negative_vector, exclude, options, run.vectors); },
        [&] { text = full_text_side(run); });
  } else {
    text = full_text_side(run);
  }
  if (!text) return text.error();

  run.code = is_code_query(run.words);
  ScoreRules rules;
  rules.text_weight = run.code ? 2.0 * options.text_weight : options.text_weight;
  rules.vector_factor = run.code ? 0.5 : 1.0;
  rules.phrase_bonus = options.text_weight;
  rules.has_phrases = run.phrases.has_value();
  rules.hints = kind_hints(q.text);
  run.floor = similarity_floor(negative_vector, options);
  if (run.vectors.active) run.best_similarity = run.vectors.best_similarity;

  const bool no_words = is_blank(q.text) && q.phrases.empty() && !query_vector;
  rules.by_recency = no_words;
  std::vector<Candidate> ranked =
      score_candidates(run, kept_slots(run, no_words && has_filters(q)), rules);
  // Words typed with their marks name what the user means: a file holding
  // them so goes before every file that matches only once marks are gone,
  // however close its vectors lie (marks folded away, "mục" would be "much").
  order_candidates(ranked);

  Result<HitStatements> sts = prepare_hit_statements(ctx.store());
  if (!sts) return sts.error();
  std::vector<Hit> hits;
  std::vector<double> places;
  // Files that cannot be shown are dropped before the cut to the limit, so
  // the list still fills while an index run has not reached every file.
  for (const Candidate& c : ranked) {
    if (hits.size() >= options.limit) break;
    Result<std::optional<Hit>> hit = build_hit(run, *sts, c);
    if (!hit) return hit.error();
    if (!hit->has_value()) continue;
    hits.push_back(std::move(**hit));
    places.push_back(c.place);
  }
  // Strong by the scores of the places, which fall along the list, so the
  // strong hits stay together at its head.
  if (!hits.empty()) {
    const double first = places.front();
    for (std::size_t i = 0; i < hits.size(); ++i)
      hits[i].strong = hits[i].strong || places[i] >= first / 2.0 || first <= 0.0;
  }
  return hits;
}

}  // namespace quenzo

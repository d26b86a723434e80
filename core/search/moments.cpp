/*
 * Scores and fetches single segments, drawing on the in-memory vector index for similarities and
 * on the store for places, vectors and text. The moment search scans the whole index, calibrates
 * the result, then looks up the rows of one file in the store. The other lookups prepare one
 * statement each, take at most one row and never load the index.
 */
#include "core/search/moments.h"

#include <algorithm>

#include "core/search/scan.h"

namespace quenzo {

namespace {

// Orders by place; places are never NaN (SQLite stores no NaN), but the
// comparison stays a strict weak order whatever arrives.
bool loc_before(const Moment& a, const Moment& b) {
  // A NaN is the only value unequal to itself. NaN places sort after every number and count as
  // equal to each other.
  const bool a_nan = a.loc != a.loc, b_nan = b.loc != b.loc;
  if (a_nan || b_nan) return !a_nan && b_nan;
  return a.loc < b.loc;
}

}  // namespace

Result<std::vector<Moment>> find_moments(SearchContext& ctx, std::int64_t file,
                                         std::span<const float> query) {
  std::vector<Moment> moments;
  // The length is tested before the index is loaded, so an unusable query costs no load.
  if (query.size() != kVectorDims) return moments;
  if (!ctx.loaded())
    if (Status s = ctx.load_vector_index(); !s) return s.error();
  const VectorIndex& v = ctx.vectors();
  if (v.rows() == 0) return moments;

  // Every row is scanned although one file is wanted, because the calibration behind z needs the
  // similarities of the whole collection.
  const std::vector<float> sims = similarity_scan(v.matrix, query, ctx.pool());
  const ScoreCalibration cal =
      calibrate(sims, v.modalities, v.counted, ScanKernel::automatic, &ctx.pool());

  Result<Statement> st = ctx.store().prepare("SELECT kind, loc, loc_end FROM segments WHERE id = ?");
  if (!st) return st.error();
  for (std::size_t row = 0; row < v.rows(); ++row) {
    if (v.file_ids[row] != file) continue;
    // The statement is prepared once and reused; SQLite refuses new bindings on a stepped
    // statement until it is reset.
    st->reset();
    if (Status b = st->bind_all(v.segment_ids[row]); !b) return b.error();
    Result<bool> found = st->step();
    if (!found) return found.error();
    // An index run replaced the segment after the vectors were loaded: the
    // stale row is passed over rather than failing the whole call.
    if (!*found) continue;
    // Column 1 is loc. A segment without a place is skipped here, before the read into m.loc,
    // which cannot hold a null.
    if (st->column_is_null(1)) continue;
    Moment m;
    std::string kind;
    if (Status read = st->read_row(kind, m.loc, m.loc_end); !read) return read.error();
    m.segment = v.segment_ids[row];
    m.kind = segment_kind_code(kind);
    m.z = cal.z(sims[row], v.modalities[row]);
    moments.push_back(m);
  }
  // Stable, so moments at equal places keep the row order of the index.
  std::stable_sort(moments.begin(), moments.end(), loc_before);
  return moments;
}

std::optional<std::int64_t> first_vector_segment(SearchContext& ctx, std::int64_t file) {
  Result<Statement> st = ctx.store().prepare(
      "SELECT id FROM segments WHERE file = ? AND vec IS NOT NULL ORDER BY id LIMIT 1");
  if (!st || !st->bind_all(file)) return std::nullopt;
  Result<bool> row = st->step();
  if (!row || !*row) return std::nullopt;
  std::int64_t id = 0;
  if (!st->read_row(id)) return std::nullopt;
  return id;
}

std::optional<std::vector<float>> segment_vector(SearchContext& ctx, std::int64_t segment) {
  Result<Statement> st = ctx.store().prepare("SELECT vec FROM segments WHERE id = ?");
  if (!st || !st->bind_all(segment)) return std::nullopt;
  Result<bool> row = st->step();
  if (!row || !*row || st->column_is_null(0)) return std::nullopt;
  std::span<const std::uint8_t> bytes;
  if (!st->read_row(bytes)) return std::nullopt;
  // The span does not own its bytes, so they are widened while the statement is still alive.
  return vector_from_half(bytes);
}

Result<std::optional<std::string>> segment_text(SearchContext& ctx, std::int64_t segment) {
  Result<Statement> st = ctx.store().prepare("SELECT original FROM fts WHERE rowid = ?");
  if (!st) return st.error();
  if (Status b = st->bind_all(segment); !b) return b.error();
  Result<bool> row = st->step();
  if (!row) return row.error();
  // Stays empty when no row is found, which keeps a missing text apart from a store error.
  std::optional<std::string> text;
  if (*row) {
    if (Status read = st->read_row(text); !read) return read.error();
  }
  return text;
}

}  // namespace quenzo

// Lookups on single segments for the request server: the located moments of
// one file scored for a query (find_moments), the segment whose vector stands
// for a file, a segment's vector and a segment's full text.
//
// find_moments and segment_text return the store's error; a segment that an
// index run replaced after the vectors were loaded is passed over, not an
// error. first_vector_segment and segment_vector give nothing on any failure.
// The owner's thread only; the scan inside find_moments runs on the pool.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/search/context.h"
#include "core/store/segments.h"

namespace quenzo {

struct Moment {
  std::int64_t segment = 0;
  SegmentKind kind = SegmentKind::name;
  double loc = 0.0;
  std::optional<double> loc_end;
  double z = 0.0;  // calibrated against the whole index
};

// The file's segments with a place (loc), ordered by loc (equal locs by
// segment id), each with its z for the query. A query of another length
// than 768 values, or an empty index, gives an empty list.
Result<std::vector<Moment>> find_moments(SearchContext& ctx, std::int64_t file,
                                         std::span<const float> query);

// The file's lowest segment id that has a vector (of any length).
std::optional<std::int64_t> first_vector_segment(SearchContext& ctx, std::int64_t file);

// The segment's stored vector widened to floats (a final odd byte ignored).
std::optional<std::vector<float>> segment_vector(SearchContext& ctx, std::int64_t segment);

// The original text of the segment's full-text row; nothing when the row is
// missing or its text is NULL; the store's error when the lookup fails.
Result<std::optional<std::string>> segment_text(SearchContext& ctx, std::int64_t segment);

}  // namespace quenzo

// build_map: lays the indexed files out on a plane, one point per file (its
// first counted row) placed by the two principal components of the vectors
// centred per modality, plus links from each file to up to three most
// similar neighbours.
//
// Runs on the thread that owns the context; projections and neighbour lists
// run on its pool, results placed by index and summed on the caller in row
// order, so every call gives the same bits. Means divide then add. The only
// error is a failed index load, as it came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/search/context.h"

namespace quenzo {

struct MapPoint {
  std::int64_t file = 0;
  float x = 0.0f;
  float y = 0.0f;
};

struct MapLink {
  std::int64_t from = 0;  // the file of the earlier row
  std::int64_t to = 0;
  float weight = 0.0f;    // cosine of the two centred vectors
};

struct CollectionMap {
  std::vector<MapPoint> points;  // row order
  std::vector<MapLink> links;
};

// Power iteration from a fixed start, 30 steps, optionally deflated against
// a unit component; a unit vector of kVectorDims values.
std::vector<float> principal_component(Pool& pool, const std::vector<std::vector<float>>& vectors,
                                       const std::vector<float>* deflate = nullptr);

// Each row's point from the two components.
std::vector<MapPoint> project_points(const std::vector<std::vector<float>>& vectors,
                                     const std::vector<std::int64_t>& files,
                                     const std::vector<float>& c1, const std::vector<float>& c2);

// Every other row with cosine at least 0.04, in row order, as (row, cosine).
std::vector<std::pair<std::int64_t, float>> map_neighbour_candidates(
    const std::vector<std::vector<float>>& vectors, const std::vector<float>& norms,
    std::size_t r);

// Row r's neighbours: the best three candidates (ties to the earlier row),
// the leading ones at or above 0.15, at least the first. Keeps a bounded
// top three instead of sorting every candidate; the order is the same.
std::vector<std::pair<std::int64_t, float>> map_neighbours(
    const std::vector<std::vector<float>>& vectors, const std::vector<float>& norms,
    std::size_t r);

Result<CollectionMap> build_map(SearchContext& ctx, std::size_t limit);

}  // namespace quenzo

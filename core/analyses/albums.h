// group_albums: sorts the pictures and videos of the vector snapshot into
// albums of files whose vectors lie close, by two passes of leader
// clustering over centred, normalised vectors. Never touches the database
// beyond loading the index; the only error is that load, as it came.
//
// Runs on the thread that owns the context; each best-centroid search is
// split over its pool with ties to the lower cluster, so the result equals a
// sequential scan. Sums are 32-bit, means divide then add, in candidate order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/search/context.h"

namespace quenzo {

inline constexpr std::size_t kAlbumCandidates = 12000;

struct Album {
  std::vector<std::int64_t> members;  // files.id, oldest first
  std::vector<float> vector;          // unit sum of the members' plain vectors
};

struct AlbumGrouping {
  std::vector<Album> albums;
  std::vector<float> mean;  // plain mean of every candidate; empty with too few
};

// Whether row is a candidate: counted, file in the snapshot, kind image or
// video, file not taken yet (marked taken when it is).
bool album_candidate(const SearchContext& ctx, std::size_t row,
                     std::unordered_set<std::int64_t>& taken);

// (cluster number, dot product) of the centroid nearest to v; nothing when
// there are no centroids.
std::optional<std::pair<std::size_t, float>> album_best_centroid(
    Pool& pool, const std::vector<std::vector<float>>& centroids, const std::vector<float>& v);

// Sorts member rows by their files' modification time, oldest first, stable;
// a file missing from the snapshot counts as time 0.
void album_member_order(const SearchContext& ctx, std::vector<std::size_t>& rows);

// The album of one cluster's member rows, or nothing below min_size.
std::optional<Album> album_of_cluster(const SearchContext& ctx, std::vector<std::size_t> rows,
                                      std::size_t min_size);

Result<AlbumGrouping> group_albums(SearchContext& ctx, float near, std::size_t min_size,
                                   std::size_t max_albums);

}  // namespace quenzo

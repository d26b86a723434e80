// find_duplicates: groups of files that are the same content twice (same
// hash and size, any kind) or pictures that look alike (image vectors with a
// dot product at least the threshold), joined transitively, largest first.
//
// Runs on the thread that owns the context; the pair test runs on its pool
// in tiles, each tile joining its own links before the owner merges them, so
// memory stays bounded at any threshold. Returns the store's error (index
// load, hash query) as it comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "core/search/context.h"

namespace quenzo {

inline constexpr std::size_t kDuplicateCandidateRows = 20000;

// Union-find keyed by file id: each id's parent; a root is its own parent and
// is the smallest id of its group.
using FileUnion = std::unordered_map<std::int64_t, std::int64_t>;

// The root of id's group (id itself when unknown).
std::int64_t find_file_root(FileUnion& groups, std::int64_t id);

// Joins the groups of a and b, inserting either as its own group when new;
// the larger root takes the smaller as parent.
void union_files(FileUnion& groups, std::int64_t a, std::int64_t b);

// Groups (ids ascending, two or more each), more members first, equal sizes
// by smaller first id; at most limit groups.
Result<std::vector<std::vector<std::int64_t>>> find_duplicates(SearchContext& ctx,
                                                               float threshold,
                                                               std::size_t limit);

}  // namespace quenzo

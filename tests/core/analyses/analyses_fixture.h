// Test help for the analysis tests: deterministic noisy unit vectors around
// an axis (clusters with known structure), one-vector files, and a check
// that an analysis gives equal results at pool sizes 1, 2, 3 and 8.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/core/search/search_fixture.h"

namespace quenzo::testing {

// A unit vector near axis a: noise of the given size spread over every value
// by a fixed generator seeded with seed.
inline std::vector<float> near_axis(std::size_t a, std::uint32_t seed, float noise) {
  std::vector<float> v(kVectorDims, 0.0f);
  v[a % kVectorDims] = 1.0f;
  std::uint32_t s = seed * 2654435761u + 12345u;
  for (float& x : v) {
    s = s * 1664525u + 1013904223u;
    x += noise * (static_cast<float>(s >> 8) / 16777216.0f - 0.5f);
  }
  double len = 0.0;
  for (float x : v) len += static_cast<double>(x) * x;
  for (float& x : v) x = static_cast<float>(x / std::sqrt(len));
  return v;
}

class AnalysesTest : public SearchTest {
 protected:
  // One file with one first-pass vector row.
  std::int64_t add_one(const std::string& path, FileKind kind, std::vector<float> vec,
                       double mtime = 1000.0, Modality modality = Modality::image,
                       bool late = false) {
    Segment s = vector_segment(kind == FileKind::video ? SegmentKind::frame : SegmentKind::image,
                               modality, std::move(vec));
    s.late = late;
    return add_indexed(path, kind, {s}, mtime);
  }

  // Runs f(ctx) at pool sizes 1, 2, 3 and 8 and expects equal results.
  template <class F>
  void expect_same_at_pool_sizes(F&& f) {
    Pool one(1);
    auto ctx = context(&one);
    const auto base = f(*ctx);
    for (int n : {2, 3, 8}) {
      Pool pool(n);
      ctx->set_pool(pool);
      EXPECT_TRUE(f(*ctx) == base) << "pool size " << n;
      ctx->set_pool(one);
    }
  }
};

}  // namespace quenzo::testing

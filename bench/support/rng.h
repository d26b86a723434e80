// The benchmarks' random numbers: xorshift64*, fast and the same on every
// run, so generated data and its cached copies stay comparable.
#pragma once

#include <cstdint>

namespace quenzo {

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 2685821657736338717ull;
  }
  double unit() { return (next() >> 11) * (1.0 / 9007199254740992.0); }
  float centred() { return static_cast<float>(unit() - 0.5); }
  float gauss() {  // sum of uniforms: close enough to a bell for test data
    double t = 0;
    for (int i = 0; i < 4; ++i) t += unit();
    return static_cast<float>(t - 2.0);
  }
};

}  // namespace quenzo

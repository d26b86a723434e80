// Shared test helpers (contract in tiny_engine.h).
#include "tests/embed/tiny_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "embed/embedder.h"
#include "tests/support/temp_dir.h"

namespace quenzo::testing {
namespace {

// Folders of model files, alive until the test program ends.
std::deque<TempDir>& folders() {
  // A deque leaves its existing elements in place when one is appended, so a reference to an
  // earlier folder stays valid.
  static std::deque<TempDir> all;
  return all;
}

}  // namespace

// The engine is built on the first call and kept through a pointer that is never deleted, so its
// destructor does not run during program exit.
Embedder& tiny_embedder() {
  static Embedder* e = [] {
    EmbedderOptions o = embedder_options(tiny_models().model.parent_path(), false, false);
    o.threads = kTestThreads;
    auto loaded = load_embedder(o);
    if (!loaded) {
      std::fprintf(stderr, "tiny engine: %s\n", loaded.error().text().c_str());
      std::abort();
    }
    return new Embedder(std::move(*loaded));
  }();
  return *e;
}

// The folder is registered before the files are written, so it outlives this call. On failure the
// test is marked failed but continues, and the caller receives default-constructed paths.
TinyModelFiles tiny_models_with(const TinyModelOptions& options) {
  auto& dir = folders().emplace_back();
  auto files = make_tiny_models(dir.path(), options);
  if (!files) {
    ADD_FAILURE() << files.error().text();
    return {};
  }
  return *files;
}

const TinyModelFiles& tiny_models() {
  // A shorter position table than the real one keeps the files small; it
  // still covers every picture the budgets allow (at most 3360 patches).
  TinyModelOptions options;
  options.position_table = 4096;
  // Only the first call's options count. A failed first attempt is kept too: later calls return
  // the same empty result without reporting again.
  static const TinyModelFiles files = tiny_models_with(options);
  return files;
}

void load_backends_for_tests() { load_backends(std::nullopt, true); }

NativePtr make_native(const TinyModelFiles& files, bool with_encoder, int32_t token_limit) {
  load_backends_for_tests();
  // Zeroed so that the message is a valid, empty string even if nothing is written to it.
  char err[512] = {};
  NativeEmbedder* e =
      embedder_create(files.model.c_str(), with_encoder ? files.encoder.c_str() : nullptr,
                      token_limit, kTestThreads, 0, err, sizeof err);
  if (e == nullptr) ADD_FAILURE() << "embedder_create: " << err;
  return NativePtr(e);
}

std::vector<std::vector<float>> native_texts(NativeEmbedder* e,
                                             const std::vector<std::string>& texts,
                                             std::string* error) {
  // The pointers refer to the strings in texts, which must stay unchanged until the embedding call
  // returns.
  std::vector<const char*> p;
  std::vector<int32_t> n;
  for (const auto& t : texts) {
    p.push_back(t.data());
    n.push_back(static_cast<int32_t>(t.size()));
  }
  const auto dim = static_cast<std::size_t>(embedder_dim(e));
  // One flat buffer holds all rows, row i starting at i * dim: with dim 4, the second text fills
  // elements 4 to 7.
  std::vector<float> out(texts.size() * dim);
  char err[512] = {};
  if (embedder_embed_texts(e, p.data(), n.data(), static_cast<int32_t>(texts.size()), out.data(),
                           err, sizeof err) != 0) {
    // On success *error is left as it was, so a caller reusing the string must clear it first.
    if (error != nullptr) *error = err;
    return {};
  }
  std::vector<std::vector<float>> rows;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    rows.emplace_back(out.begin() + i * dim, out.begin() + (i + 1) * dim);
  }
  return rows;
}

float max_difference(const std::vector<float>& a, const std::vector<float>& b) {
  // Unequal lengths give infinity, which exceeds any finite tolerance; two empty vectors give 0.
  float d = a.size() == b.size() ? 0.0f : INFINITY;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    d = std::max(d, std::fabs(a[i] - b[i]));
  }
  return d;
}

double squared_length(const std::vector<float>& v) {
  double s = 0.0;
  for (float x : v) s += static_cast<double>(x) * x;
  return s;
}

std::vector<uint8_t> noise_picture(std::size_t width, std::size_t height, uint32_t seed) {
  std::vector<uint8_t> rgb(width * height * 3);
  uint32_t s = seed * 2654435761u + 1;
  for (auto& b : rgb) {
    // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same bytes everywhere. The top
    // byte is taken because the low bits of such a generator repeat quickly; seed 0 starts at
    // state 1 and yields 60 first.
    s = s * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(s >> 24);
  }
  return rgb;
}

std::vector<float> test_sound(double seconds, double frequency) {
  const auto n = static_cast<std::size_t>(seconds * 16000.0);
  std::vector<float> pcm(n);
  uint32_t s = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    // The 24 bits kept map to [0, 1), then to within 0.025 of zero, so with the 0.5 tone no sample
    // exceeds 0.525 in size.
    const double noise = (static_cast<double>(s >> 8) / 16777216.0 - 0.5) * 0.05;
    pcm[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * frequency * i / 16000.0) + noise);
  }
  return pcm;
}

}  // namespace quenzo::testing

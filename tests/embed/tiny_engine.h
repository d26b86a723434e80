// Shared by the engine tests: the tiny model files, written once per test
// program into a folder removed at exit, and native objects over them. The
// back-ends are loaded from the test program's own folder, CPU only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "embed/embedder.h"
#include "embed/native_embedder.h"
#include "tests/support/tiny_models.h"

namespace quenzo::testing {

inline constexpr int32_t kTestThreads = 1;  // no spinning thread pools beside other tests

// The default tiny models (picture and sound encoders, Q8_0 text model).
const TinyModelFiles& tiny_models();

// Tiny models made with other options, in a folder of their own (kept until exit).
TinyModelFiles tiny_models_with(const TinyModelOptions& options);

// One real engine (text and picture encoders) over the default tiny models
// for the whole program, on kTestThreads; aborts when it cannot be loaded.
Embedder& tiny_embedder();

// Loads the back-ends from the test program's folder, CPU only (once).
void load_backends_for_tests();

struct NativeFree {
  void operator()(NativeEmbedder* e) const { embedder_free(e); }
};
using NativePtr = std::unique_ptr<NativeEmbedder, NativeFree>;

// A native object over the files; the encoder only when with_encoder. Fails
// the calling test (and returns null) when it cannot be made.
NativePtr make_native(const TinyModelFiles& files, bool with_encoder, int32_t token_limit = 2048);

// One row per text through embedder_embed_texts; empty on failure, with the
// message in *error when given.
std::vector<std::vector<float>> native_texts(NativeEmbedder* e,
                                             const std::vector<std::string>& texts,
                                             std::string* error = nullptr);

// Largest absolute difference of two equally long vectors.
float max_difference(const std::vector<float>& a, const std::vector<float>& b);

// Sum of squares in double precision.
double squared_length(const std::vector<float>& v);

// A picture of deterministic noise, 3 bytes per pixel.
std::vector<uint8_t> noise_picture(std::size_t width, std::size_t height, uint32_t seed);

// A tone of `seconds` at 16 kHz, with a little noise.
std::vector<float> test_sound(double seconds, double frequency = 440.0);

}  // namespace quenzo::testing

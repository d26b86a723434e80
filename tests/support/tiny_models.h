// Tiny random-weight versions of the two embedding model files, written with
// ggml's GGUF writer so the real loading and embedding code can read them: a
// "gemma-embedding" text model (768 wide, 2 layers, a small SentencePiece
// vocabulary with byte fallback and the media marker tokens) and a projector
// holding a "gemma4v" picture encoder and a "gemma4a" sound encoder. Same
// options, same bytes. Safe from any thread; writes only the two files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.h"

namespace quenzo::testing {

struct TinyModelOptions {
  bool quantized = true;           // Q8_0 matrices in the text model, else F32
  bool picture_encoder = true;     // the projector holds the picture encoder
  bool sound_encoder = true;       // the projector holds the sound encoder
  int64_t position_table = 10240;  // picture positions per axis (16 px patches; at least 48)
  bool zero_output = false;        // an output norm of zeros: every pooled vector is 0
  bool overflowing_output = false; // an output norm so large that pooled values overflow
  uint32_t seed = 7;               // weights are a fixed function of this
};

struct TinyModelFiles {
  std::filesystem::path model;    // "embeddinggemma-2-Q8_0.gguf"
  std::filesystem::path encoder;  // "mmproj-embeddinggemma-2-Q8_0.gguf"
};

// Writes the text model into file.
Result<std::filesystem::path> write_tiny_text_model(const std::filesystem::path& file,
                                                    const TinyModelOptions& options = {});

// Writes the projector (picture and/or sound encoder) into file.
Result<std::filesystem::path> write_tiny_encoder(const std::filesystem::path& file,
                                                 const TinyModelOptions& options = {});

// Writes both files under their real names into folder (created when missing).
Result<TinyModelFiles> make_tiny_models(const std::filesystem::path& folder,
                                        const TinyModelOptions& options = {});

}  // namespace quenzo::testing

// A tiny generative model file for the answers tests: a "llama" decoder (64
// wide, 2 layers) with a small SentencePiece vocabulary (byte fallback,
// Gemma's turn markers as control tokens), written with ggml's GGUF writer so
// the real language-model program loads and runs it. Its layers add nothing
// (zero output matrices), so each next token follows from the current one by
// the token table alone: after "l" (a prompt ending in the model's turn
// marker "<start_of_turn>model") it writes "ok", then ends; every
// other weight is random. Same seed, same bytes. Safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>

#include "base/error.h"

namespace quenzo::testing {

struct TinyChatModelOptions {
  uint32_t seed = 11;      // weights are a fixed function of this
  std::uint64_t size = 0;  // when larger than the model, the file is extended
                           // with a hole to this many bytes (a catalogue size)
};

// Writes the model into file (its folder must exist).
Result<std::filesystem::path> write_tiny_chat_model(const std::filesystem::path& file,
                                                    const TinyChatModelOptions& options = {});

}  // namespace quenzo::testing

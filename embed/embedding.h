// The embedding operations the rest of the system calls on a loaded Embedder:
// one text, a list of texts, one picture or one stretch of sound, each giving
// unit-length vectors of the engine's width (all zeros in the degenerate
// case; an input whose vector is not all numbers fails). Calls on one Embedder are made by one thread at a time; the Embedder
// stays usable after any failure. Failure texts: "no sound to embed", "budget
// must be one of [...]", "the pixels don't fill WxH", "image too thin to
// embed", or the native adapter's message.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/picture.h"
#include "embed/embedder.h"

namespace quenzo {

// Texts are embedded exactly as given; the prompt is the caller's business.
Result<std::vector<float>> embed_text(Embedder& embedder, std::string_view text);

// One vector per text, in order; an empty list gives an empty list at once.
// The native side runs up to 16 texts (or its token limit) per engine run.
Result<std::vector<std::vector<float>>> embed_texts(Embedder& embedder,
                                                    const std::vector<std::string>& texts);

// A picture as RGB bytes (3 per pixel, rows top to bottom, no padding),
// brought to about `budget` 48-pixel cells (70, 140, 280, 560 or 1120).
Result<std::vector<float>> embed_image(Embedder& embedder, std::span<const uint8_t> rgb,
                                       std::size_t width, std::size_t height, int budget);
Result<std::vector<float>> embed_image(Embedder& embedder, const Picture& picture, int budget);

// Mono samples at the encoder's rate (16 kHz); only the first 30 s are used.
Result<std::vector<float>> embed_audio(Embedder& embedder, std::span<const float> samples);

}  // namespace quenzo

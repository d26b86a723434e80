// Pictures and sound into vectors: the input made into the multimodal
// library's bitmap, tokenized with the default media marker and embedded as
// one all-embedding sequence (text chunks as token-table rows, media chunks
// as the encoder's rows, in order) in one run. Every input the encoder would
// assert on (a picture past its position table, one sample of sound, more
// rows than a batch) is refused first, since an assert aborts the worker.
// Used by the object's one thread; -1 on failure with the message in the
// caller's buffer: "this embedder was started text-only", "this embedder has
// no picture encoder", "this embedder has no sound encoder", "can't make a
// %dx%d bitmap", "the picture is too long for the encoder (%dx%d)", "the
// sound is too short to embed", "can't make an audio input", "can't tokenize
// the input (%d)", "the encoder failed", "the input doesn't fit the batch",
// or a run's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "embed/native_object.h"

namespace quenzo::native {

// One picture of RGB bytes into out (embedder_embed_image).
int encode_image(NativeEmbedder* e, const uint8_t* rgb, int32_t width, int32_t height,
                 float* out, char* err, std::size_t err_size);

// One stretch of sound, its first kMaxSoundSeconds only, into out
// (embedder_embed_audio).
int encode_audio(NativeEmbedder* e, const float* samples, std::size_t count, float* out,
                 char* err, std::size_t err_size);

}  // namespace quenzo::native

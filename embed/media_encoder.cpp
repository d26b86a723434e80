// Pictures and sound through the encoders (contract in media_encoder.h).
#include "embed/media_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "embed/batching.h"

namespace quenzo::native {
namespace {

// Turns one picture or one stretch of sound into a vector through the multimodal library's call
// table. encode_image and encode_audio refuse unusable input and wrap the rest in a bitmap;
// embedder_embed_media then tokenizes it, fills the engine's row batch chunk by chunk and decodes
// it. The batch belongs to the NativeEmbedder and is reused between calls, so it is cleared before
// filling and again after a failure. The library's objects are held by unique_ptr, so early
// returns free them.
struct ChunksFree {
  const EncoderCalls* mtmd;
  void operator()(mtmd_input_chunks* c) const { mtmd->input_chunks_free(c); }
};
// The deleter carries the call table because the library is opened at run time. unique_ptr doesn't
// call it for null, so a failed bitmap_init needs no special case.
struct BitmapFree {
  const EncoderCalls* mtmd;
  void operator()(mtmd_bitmap* b) const { mtmd->bitmap_free(b); }
};
using Chunks = std::unique_ptr<mtmd_input_chunks, ChunksFree>;
using Bitmap = std::unique_ptr<mtmd_bitmap, BitmapFree>;

// The size the multimodal library resizes a picture to before encoding (its
// aspect-keeping fit to whole cells between the least and most image tokens
// we ask for), so the position table can be checked before it is indexed.
void encoder_picture_size(const PictureLimit& limit, int32_t width, int32_t height,
                          int64_t& out_w, int64_t& out_h) {
  const int f = limit.cell;
  const int64_t min_pixels = int64_t{kMinImageTokens} * f * f;
  const int64_t max_pixels = int64_t{kMaxImageTokens} * f * f;
  auto cells = [f](float x) { return x / static_cast<float>(f); };
  auto whole = [f](float c) { return static_cast<int64_t>(c) * f; };
  // Each side goes to the nearest whole cell, but at least one. With a cell of 48, 1000 pixels are
  // 20.8 cells, so 21 cells or 1008 pixels; 20 pixels round to no cell and are raised to 48.
  int64_t w = std::max<int64_t>(f, whole(std::round(cells(static_cast<float>(width)))));
  int64_t h = std::max<int64_t>(f, whole(std::round(cells(static_cast<float>(height)))));
  if (w * h > max_pixels) {
    // Too large: both original sides shrink by the same ratio and round down, so the area stays
    // within the most allowed unless a side is raised to one cell. With beta 2 and a cell of 48,
    // 1000 becomes 500, then 10 cells or 480.
    float beta = std::sqrt(static_cast<float>(height) * width / max_pixels);
    h = std::max<int64_t>(f, whole(std::floor(cells(height / beta))));
    w = std::max<int64_t>(f, whole(std::floor(cells(width / beta))));
  } else if (w * h < min_pixels) {
    // Too small: both sides grow by one ratio and round up, so the area reaches the least allowed.
    // With beta 1.5 and a cell of 48, 100 becomes 150, then 4 cells or 192.
    float beta = std::sqrt(static_cast<float>(min_pixels) / (static_cast<float>(height) * width));
    h = whole(std::ceil(cells(height * beta)));
    w = whole(std::ceil(cells(width * beta)));
  }
  out_w = w;
  out_h = h;
}

// Embeds one picture or sound bitmap as one all-embedding sequence: text
// chunks as token-table rows, media chunks as the encoder's rows, in order.
bool embedder_embed_media(NativeEmbedder* e, const mtmd_bitmap* bitmap, float* out, char* err,
                          std::size_t size) {
  if (!ready_rows(e, err, size)) return false;
  const EncoderCalls& mtmd = *e->mtmd;
  Chunks owned(mtmd.input_chunks_init(), ChunksFree{e->mtmd});
  mtmd_input_chunks* chunks = owned.get();
  const char* marker = mtmd.default_marker();
  // The prompt is the media marker alone, and the library wants as many markers as bitmaps, here
  // one. The two flags ask for the model's special tokens to be added and for special tokens in
  // the text to be parsed.
  mtmd_input_text text{marker, std::strlen(marker), true, true};
  int32_t r = mtmd.tokenize(e->encoder, chunks, &text, &bitmap, 1);
  if (r != 0) {
    write_error(err, size, "can't tokenize the input (%d)", r);
    return false;
  }
  const std::size_t n_chunks = mtmd.input_chunks_size(chunks);
  // Rows are totalled over all chunks, text and media, so an input that is too long is refused
  // before any encoding is done.
  std::size_t rows = 0;
  for (std::size_t c = 0; c < n_chunks; ++c) {
    rows += mtmd.input_chunk_get_n_tokens(mtmd.input_chunks_get(chunks, c));
  }
  // The encoder runs a whole sequence in one pass and asserts that it fits.
  bool ok = rows <= static_cast<std::size_t>(e->token_limit);
  if (!ok) write_error(err, size, "the input doesn't fit the batch");
  clear_batch(e);
  e->batch_sequences = 1;
  for (std::size_t c = 0; ok && c < n_chunks; ++c) {
    const mtmd_input_chunk* chunk = mtmd.input_chunks_get(chunks, c);
    if (mtmd.input_chunk_get_type(chunk) == MTMD_INPUT_CHUNK_TYPE_TEXT) {
      std::size_t n = 0;
      const llama_token* tokens = mtmd.input_chunk_get_tokens_text(chunk, &n);
      ok = add_token_rows(e, tokens, n, err, size);
      continue;
    }
    // Stays null when encoding fails, so a failed pass and a missing output take the same exit
    // below.
    const float* embd = nullptr;
    ready_encoder_wait(e->threads);
    if (mtmd.encode_chunk(e->encoder, chunk) == 0) embd = mtmd.get_output_embd(e->encoder);
    if (embd == nullptr) {
      write_error(err, size, "the encoder failed");
      ok = false;
      break;
    }
    const std::size_t n = mtmd.input_chunk_get_n_tokens(chunk);
    for (std::size_t i = 0; ok && i < n; ++i) {
      // The encoder's output is one flat array, in_width floats to a row: with a width of 768, row
      // 2 starts at float 1536. Every media row is marked as an output, and the first one refused
      // ends the loop.
      ok = embedder_mark_output(e, e->rows_batch, add_row(e, embd + i * e->in_width));
      if (!ok) write_error(err, size, "the input doesn't fit the batch");
    }
  }
  // The token pointers taken from the chunks are no longer needed, so the chunks are freed before
  // the decode.
  owned.reset();
  if (!ok) {
    // Drops rows already added, so a half-filled sequence can't leak into the next run.
    clear_batch(e);
    return false;
  }
  return embedder_decode(e, e->rows_batch, out, err, size);
}

}  // namespace

int encode_image(NativeEmbedder* e, const uint8_t* rgb, int32_t width, int32_t height,
                 float* out, char* err, std::size_t err_size) {
  if (e->encoder == nullptr) {
    write_error(err, err_size, "this embedder was started text-only");
    return -1;
  }
  if (!e->mtmd->support_vision(e->encoder)) {
    write_error(err, err_size, "this embedder has no picture encoder");
    return -1;
  }
  // The sides are signed here, so this must come before the casts to uint32_t below.
  if (width <= 0 || height <= 0 || rgb == nullptr) {
    write_error(err, err_size, "can't make a %dx%d bitmap", width, height);
    return -1;
  }
  const PictureLimit& limit = e->picture_limit;
  // read_picture_limit sets the patch side along with the table size, so a known limit also means
  // the division below is not by zero.
  if (limit.position_table > 0) {
    int64_t w = 0, h = 0;
    encoder_picture_size(limit, width, height, w, h);
    // Indices run from 0, so a side may have exactly as many patches as the table has entries:
    // 1008 pixels at patch 16 are 63 patches, and a table of 63 is enough.
    if (std::max(w, h) / limit.patch > limit.position_table) {
      write_error(err, err_size, "the picture is too long for the encoder (%dx%d)", width, height);
      return -1;
    }
  }
  Bitmap bitmap(
      e->mtmd->bitmap_init(static_cast<uint32_t>(width), static_cast<uint32_t>(height), rgb),
      BitmapFree{e->mtmd});
  if (!bitmap) {
    write_error(err, err_size, "can't make a %dx%d bitmap", width, height);
    return -1;
  }
  return embedder_embed_media(e, bitmap.get(), out, err, err_size) ? 0 : -1;
}

int encode_audio(NativeEmbedder* e, const float* samples, std::size_t count, float* out,
                 char* err, std::size_t err_size) {
  if (e->encoder == nullptr) {
    write_error(err, err_size, "this embedder was started text-only");
    return -1;
  }
  // Without a sound encoder the rate is -1, and 30 seconds of it would wrap.
  const int rate = e->mtmd->get_audio_sample_rate(e->encoder);
  if (!e->mtmd->support_audio(e->encoder) || rate <= 0) {
    write_error(err, err_size, "this embedder has no sound encoder");
    return -1;
  }
  // The sound preprocessor asserts on one sample or less.
  if (count <= 1 || samples == nullptr) {
    write_error(err, err_size, "the sound is too short to embed");
    return -1;
  }
  // Sound past the limit is dropped without an error: at 16000 samples a second, 30 seconds are
  // 480000 samples, so an input of 800000 is cut to that and a shorter one is used whole.
  const std::size_t n = std::min(count, kMaxSoundSeconds * static_cast<std::size_t>(rate));
  Bitmap bitmap(e->mtmd->bitmap_init_from_audio(n, samples), BitmapFree{e->mtmd});
  if (!bitmap) {
    write_error(err, err_size, "can't make an audio input");
    return -1;
  }
  return embedder_embed_media(e, bitmap.get(), out, err, err_size) ? 0 : -1;
}

}  // namespace quenzo::native

// Tiny model files (contract in tiny_models.h). The key and tensor sets are
// exactly what the pinned llama.cpp expects of each architecture: it rejects
// unknown tensors, and several shapes are checked by asserts, not errors.
#include "tests/support/tiny_models.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <system_error>
#include <vector>

#include "ggml.h"
#include "gguf.h"
#include "tests/support/gguf_writer.h"

namespace quenzo::testing {
namespace {

constexpr int64_t kWidth = 768;   // the text model's width (fixed by the projector check)
constexpr int64_t kLayers = 2;    // two layers with pattern 2: one sliding, one full
constexpr int64_t kHeads = 2;
constexpr int64_t kHeadDim = 64;
constexpr int64_t kFeedForward = 256;
constexpr int64_t kDense = 64;    // the dense head's inner width
constexpr int64_t kVisionWidth = 64;
constexpr int64_t kAudioWidth = 64;


// Gemma's layout with the mask and the media markers, and a few whole words
// with the prefixes that SentencePiece merging needs to reach them.
Vocabulary tiny_vocabulary() {
  Vocabulary v = gemma_vocabulary({"<mask>", "<|image>", "<image|>", "<|audio>", "<audio|>"},
                                  "abcdefghijklmnopqrstuvwxyz0123456789.,:;|!?'-()/");
  // No two of these words share their first two letters, so this loop adds no piece twice. A new
  // word should keep to that.
  for (const char* w : {"task", "search", "result", "query", "title", "text", "hello", "world",
                        "warm", "photo", "picture", "sound", "the", "and"}) {
    std::string word = w;
    // SentencePiece merges the best-scoring pair first, and each longer prefix scores 0.1 more:
    // for "task", "ta" gets -1.8, "tas" -1.7 and "task" -1.6. Merging therefore carries on to the
    // whole word instead of stopping at a prefix.
    for (std::size_t n = 2; n <= word.size(); ++n) {
      v.add(kWordMark + word.substr(0, n), -2.0f + 0.1f * static_cast<float>(n), 1);
    }
  }
  return v;
}

}  // namespace

Result<std::filesystem::path> write_tiny_text_model(const std::filesystem::path& file,
                                                    const TinyModelOptions& o) {
  // The architecture's own keys start with this name, so it must be the same string as
  // general.architecture, or the loader would not find them.
  const std::string a = "gemma-embedding";
  const Vocabulary vocab = tiny_vocabulary();
  const auto n_vocab = static_cast<int64_t>(vocab.tokens.size());
  // Q8_0 packs each row in blocks of 32 values, so the first dimension of a tensor written with
  // mat must be a multiple of 32. The ones below are 768, 256, 128 and 64. Norm weights don't take
  // mat.
  const ggml_type mat = o.quantized ? GGML_TYPE_Q8_0 : GGML_TYPE_F32;
  GgufWriter w(std::size_t{24} << 20, o.seed);

  w.str("general.architecture", a);
  w.str("general.name", "tiny embeddinggemma");
  // This names the weights' format, so it follows the same option as mat.
  w.u32("general.file_type", o.quantized ? 7 : 0);
  w.u32(a + ".context_length", 2048);
  w.u32(a + ".embedding_length", kWidth);
  w.u32(a + ".block_count", kLayers);
  w.u32(a + ".feed_forward_length", kFeedForward);
  w.u32(a + ".attention.head_count", kHeads);
  // Both query heads share one key and value head, which is why attn_q below is 2 * 64 = 128 wide
  // on its output side while attn_k and attn_v are 64.
  w.u32(a + ".attention.head_count_kv", 1);
  // The head size has to be stated: derived from the width it would be 768 / 2 = 384, which would
  // not fit the attention tensors below.
  w.u32(a + ".attention.key_length", kHeadDim);
  w.u32(a + ".attention.value_length", kHeadDim);
  w.f32(a + ".attention.layer_norm_rms_epsilon", 1e-6f);
  w.u32(a + ".attention.sliding_window", 512);
  w.u32(a + ".attention.sliding_window_pattern", 2);
  w.f32(a + ".rope.freq_base", 1e6f);
  w.f32(a + ".rope.freq_base_swa", 1e4f);
  w.u32(a + ".pooling_type", 1);
  w.flag(a + ".attention.causal", false);
  // The dense head narrows 768 to 64 and widens it to 768 again. These four keys must agree with
  // the shapes of dense_2.weight and dense_3.weight.
  w.u32(a + ".dense_2_feat_in", kWidth);
  w.u32(a + ".dense_2_feat_out", kDense);
  w.u32(a + ".dense_3_feat_in", kDense);
  w.u32(a + ".dense_3_feat_out", kWidth);

  write_gemma_tokenizer(w.gguf(), vocab, true);

  // One row for each token, so n_vocab must come from the same vocabulary that the tokenizer keys
  // were written from.
  w.tensor("token_embd.weight", {kWidth, n_vocab}, 0.08f, 0.0f, mat);
  // The final norm's weight multiplies all that leaves the layers, so zeros here wipe out the
  // output whatever the other weights are. This option wins when both are set.
  if (o.zero_output) {
    w.tensor("output_norm.weight", {kWidth}, 0.0f);
  } else if (o.overflowing_output) {
    // Spread 0 around 3e38 makes each weight just fit a float, whose largest value is about
    // 3.4e38. A normalised value beyond about 1.13 in size then overflows to infinity.
    w.tensor("output_norm.weight", {kWidth}, 0.0f, 3e38f);
  } else {
    w.norm("output_norm.weight", kWidth);
  }
  w.tensor("dense_2.weight", {kWidth, kDense}, 0.05f, 0.0f, mat);
  w.tensor("dense_3.weight", {kDense, kWidth}, 0.1f, 0.0f, mat);
  for (int64_t i = 0; i < kLayers; ++i) {
    const std::string b = "blk." + std::to_string(i) + ".";
    w.norm(b + "attn_norm.weight", kWidth);
    w.tensor(b + "attn_q.weight", {kWidth, kHeads * kHeadDim}, 0.05f, 0.0f, mat);
    w.tensor(b + "attn_k.weight", {kWidth, kHeadDim}, 0.05f, 0.0f, mat);
    w.tensor(b + "attn_v.weight", {kWidth, kHeadDim}, 0.05f, 0.0f, mat);
    // Takes the two heads' results side by side, 2 * 64 = 128 values, back to the model's width.
    w.tensor(b + "attn_output.weight", {kHeads * kHeadDim, kWidth}, 0.05f, 0.0f, mat);
    // The query and key norms work on one head at a time, hence 64 and not 128 or 768.
    w.norm(b + "attn_q_norm.weight", kHeadDim);
    w.norm(b + "attn_k_norm.weight", kHeadDim);
    w.norm(b + "post_attention_norm.weight", kWidth);
    w.norm(b + "ffn_norm.weight", kWidth);
    w.tensor(b + "ffn_gate.weight", {kWidth, kFeedForward}, 0.05f, 0.0f, mat);
    w.tensor(b + "ffn_up.weight", {kWidth, kFeedForward}, 0.05f, 0.0f, mat);
    w.tensor(b + "ffn_down.weight", {kFeedForward, kWidth}, 0.05f, 0.0f, mat);
    w.norm(b + "post_ffw_norm.weight", kWidth);
  }
  if (!w.write(file)) return Error("can't write " + file.string());
  return file;
}

namespace {

// The keys both encoders have, under "clip.<part>.": one block of two
// attention heads of the given width, projected to the text model's width.
void add_encoder_keys(GgufWriter& w, const std::string& part, const std::string& projector,
                      int64_t width, int64_t feed_forward) {
  const std::string k = "clip." + part + ".";
  w.str(k + "projector_type", projector);
  w.u32(k + "embedding_length", static_cast<uint32_t>(width));
  w.u32(k + "feed_forward_length", static_cast<uint32_t>(feed_forward));
  w.u32(k + "block_count", 1);
  w.u32(k + "attention.head_count", 2);
  w.f32(k + "attention.layer_norm_epsilon", 1e-6f);
  // Must equal the last dimension of the encoder's input_projection tensor, so that its output can
  // stand in the text model's sequence beside token embeddings.
  w.u32(k + "projection_dim", kWidth);
}

void add_picture_encoder(GgufWriter& w, const TinyModelOptions& o) {
  // d is the width of one attention head, 64 / 2 = 32, and rests on the head count of 2 that
  // add_encoder_keys writes. The query and key norms below use it.
  const int64_t e = kVisionWidth, d = kVisionWidth / 2, ff = 128;
  add_encoder_keys(w, "vision", "gemma4v", e, ff);
  w.u32("clip.vision.image_size", 224);
  w.u32("clip.vision.patch_size", 16);
  w.u32("clip.vision.projector.scale_factor", 3);
  // Mean 0 and deviation 1 leave the pixel values as they are: (x - 0) / 1 = x.
  w.f32s("clip.vision.image_mean", {0.0f, 0.0f, 0.0f});
  w.f32s("clip.vision.image_std", {1.0f, 1.0f, 1.0f});

  // The 16 by 16 kernel over 3 colour channels repeats the patch_size key above, so the two change
  // together.
  w.tensor("v.patch_embd.weight", {16, 16, 3, e}, 0.05f);
  w.tensor("v.position_embd.weight", {e, o.position_table, 2}, 0.02f);
  const std::string b = "v.blk.0.";
  w.norm(b + "ln1.weight", e);
  w.norm(b + "ln2.weight", e);
  for (const char* m : {"attn_q", "attn_k", "attn_v", "attn_out"}) {
    w.tensor(b + m + ".weight", {e, e}, 0.1f);
  }
  w.norm(b + "attn_q_norm.weight", d);
  w.norm(b + "attn_k_norm.weight", d);
  w.norm(b + "attn_post_norm.weight", e);
  w.tensor(b + "ffn_gate.weight", {e, ff}, 0.1f);
  w.tensor(b + "ffn_up.weight", {e, ff}, 0.1f);
  w.tensor(b + "ffn_down.weight", {ff, e}, 0.1f);
  w.norm(b + "ffn_post_norm.weight", e);
  w.tensor(b + "out_scale.weight", {1}, 0.0f, 1.0f);
  w.tensor("v.std_bias", {e}, 0.05f);
  w.norm("v.std_scale", e);
  w.tensor("mm.input_projection.weight", {e, kWidth}, 0.1f);
}

void add_sound_encoder(GgufWriter& w) {
  const int64_t a = kAudioWidth, ff = 256, c = 8, freq = 32;  // 128 mel bins halved twice
  add_encoder_keys(w, "audio", "gemma4a", a, ff);
  w.u32("clip.audio.num_mel_bins", 128);

  w.tensor("a.conv1d.0.weight", {3, 3, 1, c}, 0.2f);
  w.tensor("a.conv1d.1.weight", {3, 3, c, c}, 0.2f);
  w.norm("a.conv1d.0.norm.weight", c);
  w.norm("a.conv1d.1.norm.weight", c);
  // The convolutions' output is flattened for each time step: 8 channels of 32 bins give 256
  // inputs. Changing the mel bins or the channels changes this shape.
  w.tensor("a.input_projection.weight", {c * freq, a}, 0.05f);
  w.tensor("a.pre_encode.out.weight", {a, a}, 0.1f);
  w.norm("mm.a.soft_emb_norm.weight", a);
  w.tensor("mm.a.input_projection.weight", {a, kWidth}, 0.1f);
  const std::string b = "a.blk.0.";
  for (const char* m : {"attn_q", "attn_k", "attn_v", "attn_out", "attn_k_rel"}) {
    w.tensor(b + m + ".weight", {a, a}, 0.1f);
  }
  w.tensor(b + "ffn_up.weight", {a, ff}, 0.1f);
  w.tensor(b + "ffn_down.weight", {ff, a}, 0.1f);
  w.tensor(b + "ffn_up_1.weight", {a, ff}, 0.1f);
  w.tensor(b + "ffn_down_1.weight", {ff, a}, 0.1f);
  // Twice the width comes out because a gated linear unit multiplies one half by the other, which
  // leaves 64 channels for conv_dw.
  w.tensor(b + "conv_pw1.weight", {a, 2 * a}, 0.1f);
  w.tensor(b + "conv_dw.weight", {5, a}, 0.2f);
  w.tensor(b + "conv_pw2.weight", {a, a}, 0.1f);
  for (const char* m : {"ffn_norm", "ffn_norm_1", "conv_norm", "norm_conv", "attn_pre_norm",
                        "attn_post_norm", "ffn_post_norm", "ffn_post_norm_1"}) {
    w.norm(b + m + ".weight", a);
  }
}

}  // namespace

Result<std::filesystem::path> write_tiny_encoder(const std::filesystem::path& file,
                                                 const TinyModelOptions& o) {
  // A negative count would wrap to a huge size_t in the sum below, so it is raised to 1 first.
  const std::size_t table = static_cast<std::size_t>(std::max<int64_t>(o.position_table, 1));
  // The position table's size is up to the caller, so its bytes are added to the fixed 8 MiB: 1024
  // rows take 1024 * 64 * 2 * 4 = 512 KiB. The seed is one higher so that the encoder does not
  // start from the text model's random sequence.
  GgufWriter w((std::size_t{8} << 20) + table * kVisionWidth * 2 * sizeof(float), o.seed + 1);
  w.str("general.architecture", "clip");
  w.str("general.name", "tiny embeddinggemma projector");
  w.u32("general.file_type", 0);
  // These flags tell the loader which tensors to look for, so they follow the same options as the
  // two calls below.
  w.flag("clip.has_vision_encoder", o.picture_encoder);
  w.flag("clip.has_audio_encoder", o.sound_encoder);
  w.flag("clip.use_gelu", true);
  if (o.picture_encoder) add_picture_encoder(w, o);
  if (o.sound_encoder) add_sound_encoder(w);
  if (!w.write(file)) return Error("can't write " + file.string());
  return file;
}

// Writes the text model first and stops at the first error, so a failed encoder leaves the
// finished text model in the folder. Both files get the same options. A folder that exists already
// is fine.
Result<TinyModelFiles> make_tiny_models(const std::filesystem::path& folder,
                                        const TinyModelOptions& options) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Error("can't make " + folder.string()).because(ec.message());
  TinyModelFiles files{folder / "embeddinggemma-2-Q8_0.gguf",
                       folder / "mmproj-embeddinggemma-2-Q8_0.gguf"};
  auto model = write_tiny_text_model(files.model, options);
  if (!model) return model.error();
  auto encoder = write_tiny_encoder(files.encoder, options);
  if (!encoder) return encoder.error();
  return files;
}

}  // namespace quenzo::testing

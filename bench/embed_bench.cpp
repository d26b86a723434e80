// embed_bench: the embedding engine's overhead over a bare llama.cpp loop, on
// the tiny random-weight models, in one run: embed_texts of 256 passages and
// embed_image of 64 pictures, each against the same inputs pushed through
// llama.cpp directly (tokenize, fill the batch, encode, read the pooled
// vectors). Prints each time (best of several rounds) and the ratio; the goal
// is an overhead within 1.1 times.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "embed/embedder.h"
#include "embed/embedding.h"
#include "ggml.h"
#include "gguf.h"
#include "llama.h"
#include "mtmd.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tiny_models.h"

namespace {

using Clock = std::chrono::steady_clock;
// Each side keeps its fastest of these rounds, so a slow first round that warms caches drops out
// without a separate warm-up.
constexpr int kRounds = 5;
// Goes to the engine, to the bare context and to the bare encoder alike; the ratio means nothing
// if the three differ.
constexpr int kThreads = 4;
constexpr int kPassages = 256;
constexpr int kPictures = 64;
constexpr int kWidth = 624, kHeight = 480;  // budget 140 exactly: no resize

// The 1e9 start is far above a real run, so the first round's time always replaces it.
struct Pair {
  double ours = 1e9, bare = 1e9;  // best seconds of each
};

// Rounds alternate between the two, so both see the same machine state.
Pair best_seconds(const std::function<void()>& ours, const std::function<void()>& bare) {
  Pair best;
  auto time = [](const std::function<void()>& f) {
    auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
  };
  for (int r = 0; r < kRounds; ++r) {
    best.ours = std::min(best.ours, time(ours));
    best.bare = std::min(best.bare, time(bare));
  }
  return best;
}

// The seed is fixed, so each run of the bench embeds the same passages. Lengths cycle from 20 to
// 59 words: passage 0 has 20, passage 39 has 59, passage 40 has 20 again.
std::vector<std::string> passages() {
  const char* words[] = {"search", "result", "photo", "of", "the", "sea", "and", "a", "dog",
                         "walking", "in", "rain", "near", "old", "bridge", "text", "title"};
  std::vector<std::string> out;
  uint32_t s = 17;
  for (int i = 0; i < kPassages; ++i) {
    std::string p = "title: note " + std::to_string(i) + " | text:";
    const int n = 20 + static_cast<int>(i % 40);
    for (int k = 0; k < n; ++k) {
      s = s * 1664525u + 1013904223u;
      p += " ";
      // Takes the upper half of the state, because the low bits of a generator that wraps at 2^32
      // repeat after short periods.
      p += words[(s >> 16) % (sizeof words / sizeof words[0])];
    }
    out.push_back(p);
  }
  return out;
}

// Noise from a fixed seed, three bytes per pixel: 624 * 480 * 3 = 898560 bytes a picture, about
// 57.5 MB for all 64, built before the clock starts.
std::vector<std::vector<uint8_t>> pictures() {
  std::vector<std::vector<uint8_t>> out;
  uint32_t s = 5;
  for (int i = 0; i < kPictures; ++i) {
    std::vector<uint8_t> rgb(std::size_t{kWidth} * kHeight * 3);
    for (auto& b : rgb) {
      s = s * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(s >> 24);
    }
    out.push_back(std::move(rgb));
  }
  return out;
}

// The bare loop: its own model, context, encoder and batches, with the same
// parameters as the engine.
struct Bare {
  llama_model* model = nullptr;
  llama_context* ctx = nullptr;
  mtmd_context* enc = nullptr;
  const llama_vocab* vocab = nullptr;
  // A llama.cpp batch carries either token ids or embedding rows, so texts() fills the first and
  // picture() the second.
  llama_batch tokens{}, rows{};
  int width = 0;
  std::vector<float> table;  // scaled token rows of the whole vocabulary

  bool open(const quenzo::testing::TinyModelFiles& f) {
    llama_model_params mp = llama_model_default_params();
    mp.n_gpu_layers = 0;
    model = llama_model_load_from_file(f.model.c_str(), mp);
    if (model == nullptr) return false;
    llama_context_params cp = llama_context_default_params();
    // Non-causal attention needs a whole batch in one micro-batch, so all three sizes equal the
    // 2048 entries the batches are allocated for.
    cp.n_ctx = cp.n_batch = cp.n_ubatch = 2048;
    cp.n_seq_max = 16;
    cp.n_threads = cp.n_threads_batch = kThreads;
    cp.attention_type = LLAMA_ATTENTION_TYPE_NON_CAUSAL;
    cp.embeddings = true;
    // One buffer shared by the sequences; otherwise llama.cpp would split the context into 2048 /
    // 16 = 128 positions each.
    cp.kv_unified = true;
    ctx = llama_init_from_model(model, cp);
    mtmd_context_params ep = mtmd_context_params_default();
    ep.use_gpu = false;
    ep.print_timings = false;
    ep.n_threads = kThreads;
    ep.image_min_tokens = 1;
    ep.image_max_tokens = 1120;
    enc = mtmd_init_from_file(f.encoder.c_str(), model, ep);
    vocab = llama_model_get_vocab(model);
    width = llama_model_n_embd_inp(model);
    tokens = llama_batch_init(2048, 0, 1);
    rows = llama_batch_init(2048, width, 1);
    // The table comes last because its scaling reads the embedding width from the loaded model.
    return ctx != nullptr && enc != nullptr && read_table(f.model.c_str());
  }

  // Reads the token embedding tensor straight from the model file, so that picture() can place
  // text tokens as rows next to the encoder's output.
  bool read_table(const char* path) {
    ggml_context* meta = nullptr;
    // The true asks for tensor descriptions without their data; the bytes are read by hand below.
    gguf_init_params p{true, &meta};
    gguf_context* g = gguf_init_from_file(path, p);
    if (g == nullptr) return false;
    int64_t id = gguf_find_tensor(g, "token_embd.weight");
    ggml_tensor* t = ggml_get_tensor(meta, "token_embd.weight");
    ggml_type type = gguf_get_tensor_type(g, id);
    std::vector<uint8_t> raw(ggml_nbytes(t));
    FILE* file = std::fopen(path, "rb");
    // Tensor offsets count from the start of the data section, so both offsets are added.
    std::fseek(file, static_cast<long>(gguf_get_data_offset(g) + gguf_get_tensor_offset(g, id)),
               SEEK_SET);
    const bool ok = std::fread(raw.data(), 1, raw.size(), file) == raw.size();
    std::fclose(file);
    table.resize(static_cast<std::size_t>(t->ne[0] * t->ne[1]));
    ggml_get_type_traits(type)->to_float(raw.data(), table.data(), t->ne[0] * t->ne[1]);
    // Rows handed in ready-made skip the token lookup, so the factor is applied here, once; a
    // width of 256 would give 16.
    const float scale = std::sqrt(static_cast<float>(llama_model_n_embd(model)));
    for (float& v : table) v *= scale;
    gguf_free(g);
    ggml_free(meta);
    return ok;
  }

  // Completes the next entry and counts it. The caller must store the token or row at n_tokens
  // before calling, since the count moves on here, and must keep within the batch's 2048 entries.
  void add(llama_batch& b, int seq, int pos) {
    int i = b.n_tokens++;
    b.pos[i] = pos;
    b.n_seq_id[i] = 1;
    b.seq_id[i][0] = seq;
    b.logits[i] = 1;
  }

  float sink = 0;  // keeps the reads alive

  // Expects sequence ids 0 to sequences - 1. Reading a pooled vector waits for the computation to
  // finish, so its full cost falls inside the timing.
  void run(llama_batch& b, int sequences) {
    llama_encode(ctx, b);
    for (int s = 0; s < sequences; ++s) sink += llama_get_embeddings_seq(ctx, s)[0];
    b.n_tokens = 0;
  }

  void texts(const std::vector<std::string>& all) {
    std::vector<llama_token> t;
    int seqs = 0;
    for (const auto& s : all) {
      t.resize(s.size() + 8);
      int n = llama_tokenize(vocab, s.data(), static_cast<int>(s.size()), t.data(),
                             static_cast<int>(t.size()), true, true);
      // Flushes before adding a passage that would be the 17th sequence or overfill the batch:
      // with 150 tokens each, 13 fit (1950) and the 14th would make 2100. A single passage must
      // itself fit in 2048.
      if (seqs == 16 || tokens.n_tokens + n > 2048) {
        run(tokens, seqs);
        seqs = 0;
      }
      for (int k = 0; k < n; ++k) {
        tokens.token[tokens.n_tokens] = t[k];
        add(tokens, seqs, k);
      }
      ++seqs;
    }
    // The last group is still pending here, even when the passage count is a multiple of 16.
    if (seqs > 0) run(tokens, seqs);
  }

  void picture(const std::vector<uint8_t>& rgb) {
    mtmd_bitmap* bmp = mtmd_bitmap_init(kWidth, kHeight, rgb.data());
    mtmd_input_chunks* chunks = mtmd_input_chunks_init();
    // The prompt is just the picture marker; tokenizing replaces it with the picture's chunk and
    // any text tokens the model wants around it.
    mtmd_input_text text{mtmd_default_marker(), std::strlen(mtmd_default_marker()), true, true};
    const mtmd_bitmap* bmps[] = {bmp};
    mtmd_tokenize(enc, chunks, &text, bmps, 1);
    // Runs on across chunks, so text and picture form one sequence.
    int pos = 0;
    for (std::size_t c = 0; c < mtmd_input_chunks_size(chunks); ++c) {
      const mtmd_input_chunk* chunk = mtmd_input_chunks_get(chunks, c);
      if (mtmd_input_chunk_get_type(chunk) == MTMD_INPUT_CHUNK_TYPE_TEXT) {
        std::size_t n = 0;
        const llama_token* t = mtmd_input_chunk_get_tokens_text(chunk, &n);
        for (std::size_t k = 0; k < n; ++k) {
          std::memcpy(rows.embd + std::size_t(rows.n_tokens) * width,
                      table.data() + std::size_t(t[k]) * width, sizeof(float) * width);
          add(rows, 0, pos++);
        }
      } else {
        mtmd_encode_chunk(enc, chunk);
        // This buffer belongs to the encoder, so its rows are copied out before another chunk is
        // encoded.
        const float* e = mtmd_get_output_embd(enc);
        for (std::size_t k = 0; k < mtmd_input_chunk_get_n_tokens(chunk); ++k) {
          std::memcpy(rows.embd + std::size_t(rows.n_tokens) * width, e + k * width,
                      sizeof(float) * width);
          add(rows, 0, pos++);
        }
      }
    }
    mtmd_input_chunks_free(chunks);
    mtmd_bitmap_free(bmp);
    run(rows, 1);
  }
};

}  // namespace

int main() {
  setenv("GGML_NO_BACKTRACE", "1", 1);
  quenzo::testing::TempDir dir;
  auto files = quenzo::testing::make_tiny_models(dir.path());
  if (!files) {
    std::fprintf(stderr, "embed_bench: %s\n", files.error().text().c_str());
    return 1;
  }
  auto options = quenzo::embedder_options(dir.path(), false, false);
  options.threads = kThreads;
  auto engine = quenzo::load_embedder(options);
  if (!engine) {
    std::fprintf(stderr, "embed_bench: %s\n", engine.error().text().c_str());
    return 1;
  }
  Bare bare;
  if (!bare.open(*files)) {
    std::fprintf(stderr, "embed_bench: the bare llama.cpp loop could not start\n");
    return 1;
  }
  const auto texts = passages();
  const auto pics = pictures();

  bool failed = false;
  // The |= still makes the call after an earlier failure, so each round does the same work.
  const Pair t = best_seconds([&] { failed |= !quenzo::embed_texts(*engine, texts); },
                              [&] { bare.texts(texts); });
  const Pair p = best_seconds(
      [&] {
        for (const auto& pic : pics) {
          failed |= !quenzo::embed_image(*engine, pic, kWidth, kHeight, 140);
        }
      },
      [&] {
        for (const auto& pic : pics) bare.picture(pic);
      });
  // Checked before printing, because a call that gave up early would look fast.
  if (failed) {
    std::fprintf(stderr, "embed_bench: an embedding failed\n");
    return 1;
  }
  // Above 1 the engine is slower: 0.0550 s against 0.0500 s prints 1.100. The goal is only
  // printed; missing it does not change the exit code.
  std::printf("embed_texts, %d passages: %.4f s; bare llama.cpp loop %.4f s; ratio %.3f\n",
              kPassages, t.ours, t.bare, t.ours / t.bare);
  std::printf("embed_image, %d pictures %dx%d: %.4f s; bare llama.cpp loop %.4f s; ratio %.3f\n",
              kPictures, kWidth, kHeight, p.ours, p.bare, p.ours / p.bare);
  std::printf("(best of %d rounds, %d threads, tiny random-weight models; goal: ratio <= 1.1)\n",
              kRounds, kThreads);
  return 0;
}

// Embedder: one loaded embedding engine (the model, optionally its picture and
// sound encoders) and the rules that load it: the model files in the models
// folder, the process-wide compute back-ends and the thread count. An Embedder
// owns its native object and is used by one thread at a time; engines are
// loaded on one thread. Failure texts: "the model isn't downloaded yet: no
// {path}", "the image and audio encoders aren't downloaded yet: no {path}", or
// the native adapter's message.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "embed/model_files.h"
#include "embed/native_embedder.h"

namespace quenzo {

// Beside the model files: the CPU back-end variant this machine loads.
inline constexpr const char* kCpuChoiceFile = "cpu-backend";
inline constexpr int kFullTokenLimit = 2048;  // with the encoders
inline constexpr int kTextTokenLimit = 512;   // text-only engines

struct EmbedderOptions {
  std::optional<unsigned> threads;               // absent (or 0): thread_count()
  std::filesystem::path model;                   // the model file
  std::optional<std::filesystem::path> encoder;  // absent: a text-only engine
  std::optional<std::filesystem::path> backends;  // absent: QUENZO_BACKENDS or own folder
  std::optional<std::filesystem::path> cpu_choice;  // absent: the CPU variant is not remembered
  bool warm_up = true;  // prove the engine with one embedding before it is handed out
  bool gpu = false;                               // whether the caller wants the GPU
};

struct NativeEmbedderFree {
  void operator()(NativeEmbedder* e) const { embedder_free(e); }
};

struct Embedder {
  std::unique_ptr<NativeEmbedder, NativeEmbedderFree> native;
  std::size_t dim = 0;     // vector width reported by the model
  bool text_only = false;  // loaded without the encoder file
  bool gpu = false;        // the model's layers were offloaded to a GPU
};

// Options naming the two model files in models_dir (the encoder unless
// text_only) and the CPU choice file there, with the thread count and
// back-end folder left to defaults. A text-only engine embeds queries, the
// first at once: it proves the engine as a warm-up would, so it has none.
EmbedderOptions embedder_options(const std::filesystem::path& models_dir, bool text_only,
                                 bool gpu);

// Loads the back-ends (first call of the process only), checks the files,
// creates the engine and, when asked, proves it with one warm-up embedding.
Result<Embedder> load_embedder(const EmbedderOptions& options);

// Loads the back-ends once per process, from folder, else QUENZO_BACKENDS, else
// the running program's folder; with cpu_only the GPU back-ends are unloaded.
// With cpu_choice the CPU variant is remembered there (embedder_init_backends).
// Returns whether a GPU device exists. Later calls change nothing.
bool load_backends(const std::optional<std::filesystem::path>& folder, bool cpu_only,
                   const std::optional<std::filesystem::path>& cpu_choice = std::nullopt);

// Engine threads: QUENZO_THREADS when it is an unsigned decimal above 0,
// else min(processors, 8) of the processors the process may use
// (usable_processors), or 4 when the system reports none.
unsigned thread_count();

// The rule of thread_count for a given variable value and processor count.
unsigned thread_count_from(const char* variable, unsigned processors);

// The names of the loaded back-end registries joined by ", ".
std::string backend_names();

}  // namespace quenzo

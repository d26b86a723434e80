// Engine loading (contract in embedder.h).
#include "embed/embedder.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/processors.h"
#include "base/utf8.h"
#include "platform/process/program_path.h"

namespace quenzo {
namespace {

// Turns paths, environment settings and options into a ready Embedder. load_embedder loads the
// back-ends, checks that the model files exist, settles threads, GPU use and token limit, and only
// then creates the native object, reads its vector width and runs the optional warm-up. The native
// calls report failures in a character buffer, which message_of turns into the text of the
// returned Error. The first failure ends the load.
constexpr std::size_t kMessageBytes = 512;
constexpr const char* kWarmUpText = "task: search result | query: warm up";

// The text up to the first zero byte, invalid UTF-8 replaced.
std::string message_of(const char* buffer, std::size_t size) {
  // The size bounds the scan, so a buffer filled without a terminator isn't read past its end.
  std::size_t n = 0;
  while (n < size && buffer[n] != '\0') ++n;
  return utf8_lossy(std::string_view(buffer, n));
}

// Whether the file's metadata can be read.
bool file_exists(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

EmbedderOptions embedder_options(const std::filesystem::path& models_dir, bool text_only,
                                 bool gpu) {
  EmbedderOptions o;
  o.model = models_dir / kModelFile;
  o.cpu_choice = models_dir / kCpuChoiceFile;
  // text_only leaves out both the warm-up and the encoder, and without an encoder load_embedder
  // takes the smaller set-up: kTextTokenLimit and a text-only Embedder.
  o.warm_up = !text_only;
  if (!text_only) o.encoder = models_dir / kEncoderFile;
  o.gpu = gpu;
  return o;
}

bool load_backends(const std::optional<std::filesystem::path>& folder, bool cpu_only,
                   const std::optional<std::filesystem::path>& cpu_choice) {
  // ggml would otherwise run a debugger for a backtrace when it aborts, which
  // can hold a dying worker for minutes.
  setenv("GGML_NO_BACKTRACE", "1", 1);
  // The first source present wins: the folder given, then QUENZO_BACKENDS, then the program's own
  // folder. A variable that is set but empty still counts as present.
  std::string dir;
  if (folder) {
    dir = folder->string();
  } else if (const char* env = std::getenv("QUENZO_BACKENDS")) {
    dir = env;
  } else {
    dir = own_program_folder();
  }
  // Paths are bytes on Linux: passed on unchanged so any name still opens. A
  // zero byte would cut the text, so it stands for no folder.
  if (dir.find('\0') != std::string::npos) dir.clear();
  std::string choice = cpu_choice ? cpu_choice->string() : std::string();
  if (choice.find('\0') != std::string::npos) choice.clear();
  return embedder_init_backends(dir.c_str(), cpu_only ? 1 : 0, choice.c_str()) != 0;
}

// Accepts decimal digits after an optional plus sign, so "+6" gives 6. An unset or empty variable,
// "0", "-2" and "6x" all fall back to the processor count.
unsigned thread_count_from(const char* variable, unsigned processors) {
  if (variable != nullptr) {
    std::string_view v(variable);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    bool ok = !v.empty() && is_valid_utf8(variable);
    unsigned long long n = 0;
    for (char c : v) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      n = n * 10 + static_cast<unsigned>(c - '0');
      // Checked after each digit, so n stops growing long before 64 bits could overflow: with a
      // 32-bit unsigned, 4294967296 is refused at its last digit.
      if (n > UINT_MAX) {
        ok = false;
        break;
      }
    }
    // 0 threads would leave the engine without a worker: counted as unset.
    if (ok && n > 0) return static_cast<unsigned>(n);
  }
  // A count of 0 tells nothing about the machine, so 4 is taken; otherwise 6 processors give 6
  // threads and 16 give 8.
  if (processors == 0) return 4;
  return processors < 8 ? processors : 8;
}

unsigned thread_count() {
  return thread_count_from(std::getenv("QUENZO_THREADS"), static_cast<unsigned>(usable_processors()));
}

std::string backend_names() {
  std::vector<char> buf(kMessageBytes, '\0');
  embedder_backend_names(buf.data(), buf.size());
  return message_of(buf.data(), buf.size());
}

Result<Embedder> load_embedder(const EmbedderOptions& options) {
  const bool gpu_exists = load_backends(options.backends, !options.gpu, options.cpu_choice);
  // Checked before the engine is created, so that the message can name the file still to be
  // downloaded.
  if (!file_exists(options.model)) {
    return Error("the model isn't downloaded yet: no " + options.model.string());
  }
  if (options.encoder && !file_exists(*options.encoder)) {
    return Error("the image and audio encoders aren't downloaded yet: no " +
                 options.encoder->string());
  }
  const std::string model = options.model.string();
  const std::string encoder = options.encoder ? options.encoder->string() : std::string();
  // Both paths go on as C strings, which would end at a zero byte and name another file.
  if (model.find('\0') != std::string::npos || encoder.find('\0') != std::string::npos) {
    return Error("a model path holds a zero byte");
  }
  // An explicit 0 means the same as no value: thread_count decides.
  unsigned threads = options.threads.value_or(0);
  if (threads == 0) threads = thread_count();
  // The native call takes a signed number; a larger count could turn negative in the cast.
  if (threads > INT_MAX) threads = INT_MAX;
  // Both the wish and a GPU found are needed; the Embedder reports this result, not the wish.
  const bool gpu = options.gpu && gpu_exists;
  const int limit = options.encoder ? kFullTokenLimit : kTextTokenLimit;

  std::vector<char> err(kMessageBytes, '\0');
  Embedder e;
  // A null encoder path, rather than an empty one, tells the native call that there is no encoder.
  e.native.reset(embedder_create(model.c_str(), options.encoder ? encoder.c_str() : nullptr,
                                 limit, static_cast<int32_t>(threads), gpu ? 1 : 0, err.data(),
                                 err.size()));
  if (!e.native) return Error(message_of(err.data(), err.size()));
  const int32_t dim = embedder_dim(e.native.get());
  // Checked while still signed: a negative width cast to size_t would become a huge buffer size.
  if (dim <= 0) return Error("the model reports no vector width");
  e.dim = static_cast<std::size_t>(dim);

  if (options.warm_up) {
    // Room for the one row the warm-up writes; its values are dropped, but a failed warm-up fails
    // the whole load.
    std::vector<float> warm(e.dim, 0.0f);
    const char* text = kWarmUpText;
    const auto length = static_cast<int32_t>(std::string_view(kWarmUpText).size());
    if (embedder_embed_texts(e.native.get(), &text, &length, 1, warm.data(), err.data(),
                             err.size()) != 0) {
      return Error(message_of(err.data(), err.size()));
    }
  }
  e.text_only = !options.encoder;
  e.gpu = gpu;
  return e;
}

}  // namespace quenzo

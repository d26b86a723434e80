// Opening the encoders' library (contract in encoder_library.h).
#include "embed/encoder_library.h"

#include <dlfcn.h>
#include <limits.h>

#include <string>

#include "platform/loader/system_library.h"

namespace quenzo::native {
namespace {

constexpr const char* kEncoderLibrary = "libmtmd.so.0";

constexpr const char* kEngineLibrary = "libllama.so.0";

// The encoders' library beside the engine library this process loaded; by
// its name alone when that folder can't be told.
std::string encoder_library_path() {
  void* engine = dlopen(kEngineLibrary, RTLD_NOW | RTLD_NOLOAD);
  if (engine == nullptr) return kEncoderLibrary;
  char folder[PATH_MAX + 1] = {};
  const bool found = dlinfo(engine, RTLD_DI_ORIGIN, folder) == 0 && folder[0] == '/';
  dlclose(engine);  // only the count taken above
  return found ? std::string(folder) + "/" + kEncoderLibrary : std::string(kEncoderLibrary);
}

}  // namespace

Result<const EncoderCalls*> encoder_library(ggml_log_callback log_callback) {
  static const Result<const EncoderCalls*> loaded = [log_callback]() -> Result<const EncoderCalls*> {
    // SystemLibrary keeps the name it was given for its messages.
    static const std::string path = encoder_library_path();
    auto lib = SystemLibrary::open(
        path.c_str(), std::string("can't open the picture and sound encoders' library ") + kEncoderLibrary);
    if (!lib) return lib.error();
    static EncoderCalls c;
    lib->bind(c.helper_log_set, "mtmd_helper_log_set");
    lib->bind(c.context_params_default, "mtmd_context_params_default");
    lib->bind(c.init_from_file, "mtmd_init_from_file");
    lib->bind(c.free, "mtmd_free");
    lib->bind(c.support_vision, "mtmd_support_vision");
    lib->bind(c.support_audio, "mtmd_support_audio");
    lib->bind(c.get_audio_sample_rate, "mtmd_get_audio_sample_rate");
    lib->bind(c.default_marker, "mtmd_default_marker");
    lib->bind(c.bitmap_init, "mtmd_bitmap_init");
    lib->bind(c.bitmap_init_from_audio, "mtmd_bitmap_init_from_audio");
    lib->bind(c.bitmap_free, "mtmd_bitmap_free");
    lib->bind(c.input_chunks_init, "mtmd_input_chunks_init");
    lib->bind(c.input_chunks_size, "mtmd_input_chunks_size");
    lib->bind(c.input_chunks_get, "mtmd_input_chunks_get");
    lib->bind(c.input_chunks_free, "mtmd_input_chunks_free");
    lib->bind(c.input_chunk_get_type, "mtmd_input_chunk_get_type");
    lib->bind(c.input_chunk_get_tokens_text, "mtmd_input_chunk_get_tokens_text");
    lib->bind(c.input_chunk_get_n_tokens, "mtmd_input_chunk_get_n_tokens");
    lib->bind(c.tokenize, "mtmd_tokenize");
    lib->bind(c.encode_chunk, "mtmd_encode_chunk");
    lib->bind(c.get_output_embd, "mtmd_get_output_embd");
    if (Status all = lib->complete(); !all) return all.error();
    // The helper passes the callback on to the encoders' own logger.
    c.helper_log_set(log_callback, nullptr);
    return &c;
  }();
  return loaded;
}

}  // namespace quenzo::native

// The native adapter: the only code that talks to llama.cpp (this interface
// and the units native_embedder.cpp composes). A NativeEmbedder wraps the
// model, its context, the optional picture and sound encoder and the reused
// batches; the functions below turn texts, one picture or one stretch of
// sound into pooled, L2-normalised rows of embedder_dim floats.
// Failures return -1 (or null) and write a one-line message into the caller's
// buffer (cut to fit, always terminated). An object is used by one thread at a
// time; embedder_init_backends runs before any object is made. The libraries'
// own messages are dropped unless QUENZO_LOG=1. QUENZO_ENGINE_POLL=1 brings
// back llama.cpp's own polling threads, all of them every run, spinning while
// they wait inside a graph; QUENZO_BARRIER_SPIN_US sets how long the engine's
// threads spin there before they sleep (both for benchmarks).
#pragma once

#include <cstddef>
#include <cstdint>

namespace quenzo {

struct NativeEmbedder;

extern "C" {

// Loads the compute back-ends once per process: from `folder` when it is not
// empty, else (or when that gave no device) from the program's own folder,
// never from the working folder. With cpu_only, every back-end that has a GPU
// device is unloaded again. Returns 1 when a GPU device was found (before any
// unloading), else 0; later calls only return the stored answer.
// cpu_choice_file, when not null or empty, is where the CPU variant picked
// for a folder of CPU variants only is remembered (see backend_choice.h): a
// later process with the same processor and files loads that one alone
// rather than every variant to score them.
int embedder_init_backends(const char* folder, int cpu_only, const char* cpu_choice_file);

// Writes the names of the loaded back-end registries joined by ", ".
void embedder_backend_names(char* buffer, std::size_t size);

// A new object, or null with the message in err. encoder_path null or empty
// gives a text-only object. token_limit bounds one batch and one input.
// threads is the most CPU threads one run uses: the context's pool holds that
// many, asleep between runs, and each run takes only the processors that other
// runnable threads leave free (at least one); the encoders take theirs so when
// they load. Results do not depend on the count. With an encoder the
// encoders' library is opened first (encoder_library.h), and its failure is
// the message.
NativeEmbedder* embedder_create(const char* model_path, const char* encoder_path,
                                int32_t token_limit, int32_t threads, int gpu,
                                char* err, std::size_t err_size);

// Frees the object and all it holds; null is ignored.
void embedder_free(NativeEmbedder* embedder);

// The width of one output row.
int32_t embedder_dim(const NativeEmbedder* embedder);

// The polling level of the CPU thread pool the object's context runs with
// (0: its threads sleep while they wait for work; they start at the first
// run worth more than one thread), or -1 when it has none and llama.cpp
// starts its own polling threads per graph.
int32_t embedder_pool_poll(const NativeEmbedder* embedder);

// One row per text into out (count * dim floats), in the order given. Texts
// are not zero-terminated; lengths holds their byte counts.
int embedder_embed_texts(NativeEmbedder* embedder, const char* const* texts,
                         const int32_t* lengths, int32_t count, float* out,
                         char* err, std::size_t err_size);

// One picture: RGB bytes, 3 per pixel, rows top to bottom, no padding.
int embedder_embed_image(NativeEmbedder* embedder, const uint8_t* rgb, int32_t width,
                         int32_t height, float* out, char* err, std::size_t err_size);

// One stretch of mono sound at the encoder's rate; at most 30 s are used.
int embedder_embed_audio(NativeEmbedder* embedder, const float* samples,
                         std::size_t count, float* out, char* err, std::size_t err_size);

// One text through the embedding-row path that pictures and sound take (its
// tokens as scaled rows of the model's token table). Gives the vector that
// embedder_embed_texts gives for the same text alone; kept for checks.
int embedder_embed_text_rows(NativeEmbedder* embedder, const char* text, int32_t length,
                             float* out, char* err, std::size_t err_size);

}  // extern "C"

}  // namespace quenzo

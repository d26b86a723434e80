/*
 * Turns request input into vectors with two engines kept in WorkerState and opened when first
 * needed. query_vector uses the text-only engine, behind a cache of earlier results.
 * example_vector checks the file's kind and path, reads it with read_example, and only then asks
 * engine_for_requests for the full engine. free_idle_engine releases that full engine alone; the
 * text engine and the cache are left as they are.
 */
#include "helper/state/request_engines.h"

#include "core/readers/module/readers.h"
#include "core/readers/media/media.h"
#include "core/index/rules.h"
#include "embed/embedding.h"
#include "helper/common/engines.h"
#include "helper/state/path_check.h"

namespace quenzo {

namespace {

constexpr auto kIdleLimit = std::chrono::seconds(120);
constexpr std::size_t kCacheLimit = 256;
constexpr int kExampleBudget = 140;
constexpr double kExampleFrameSecond = 1.0;
constexpr std::uint32_t kExampleFrameSide = 448;
constexpr const char* kQueryPrompt = "task: search result | query: ";

// What the example file gives the engine, read before the engine is asked
// for so that an unreadable file never loads it.
struct ExampleInput {
  // Set for pictures and video frames and empty for recordings; example_vector picks the embedding
  // call by that.
  std::optional<Picture> picture;
  std::vector<float> samples;
};

Result<ExampleInput> read_example(const std::string& path, FileKind kind) {
  ExampleInput input;
  switch (kind) {
    case FileKind::image:
    case FileKind::screenshot: {
      auto picture = readers::load_image(path);
      if (!picture) return picture.error();
      input.picture = std::move(*picture);
      return input;
    }
    case FileKind::video: {
      auto frame = grab_frame(path, kExampleFrameSecond, kExampleFrameSide);
      if (!frame) return frame.error();
      input.picture = std::move(*frame);
      return input;
    }
    case FileKind::audio: {
      auto windows = decode_audio(path, 0.0);
      if (!windows) return windows.error();
      // Only the first window is used, so a long recording is searched by that part alone. Having
      // no window can mean too short or silent, so the short case is tested first to give its own
      // message.
      auto window = next_window(*windows);
      windows->close();
      if (!window && too_short_for_a_window(*windows))
        return Error("the recording is too short to search by (under half a second)");
      if (!window) return Error("the recording is silent");
      input.samples = std::move(window->samples);
      return input;
    }
    default:
      return Error("search by example takes a picture, a recording or a video");
  }
}

}  // namespace

Result<Embedder*> engine_for_requests(WorkerState& state) {
  if (!state.full_engine) {
    auto engine = open_embedder(false, gpu_wanted(state.config.device));
    if (!engine) return engine.error();
    state.full_engine = FullEngine{std::move(*engine), std::chrono::steady_clock::now()};
  }
  // Marked after the opening, so load time doesn't count as idle. The pointer returned is into
  // state and is dead once free_idle_engine resets the slot.
  state.full_engine->last_used = std::chrono::steady_clock::now();
  return &state.full_engine->engine;
}

void free_idle_engine(WorkerState& state, SteadyTime now) {
  if (!state.full_engine) return;
  // A clock that reads earlier than the last use counts as no time passed.
  if (now <= state.full_engine->last_used) return;
  if (now - state.full_engine->last_used > kIdleLimit) state.full_engine.reset();
}

Result<std::vector<float>> query_vector(WorkerState& state, const std::string& text) {
  // The key is the text without the prompt. A hit needs no engine, and failures aren't stored, so
  // the same text is tried again.
  if (auto hit = state.query_cache.find(text); hit != state.query_cache.end()) return hit->second;
  if (!state.text_engine) {
    auto engine = open_embedder(true, false);
    if (!engine) return engine.error();
    state.text_engine = std::move(*engine);
  }
  auto vector = embed_text(*state.text_engine, std::string(kQueryPrompt) + text);
  if (!vector) return vector.error();
  // Tested before adding, so 256 entries grow to 257; the next new text clears them all and leaves
  // one.
  if (state.query_cache.size() > kCacheLimit) state.query_cache.clear();
  state.query_cache.emplace(text, *vector);
  return vector;
}

Result<std::vector<float>> example_vector(WorkerState& state, const std::string& path) {
  auto kind = kind_of_file(path);
  if (!kind || (*kind != FileKind::image && *kind != FileKind::screenshot &&
                *kind != FileKind::audio && *kind != FileKind::video)) {
    return Error("search by example takes a picture, a recording or a video");
  }
  // The page names the file, so only indexed files and files under a root
  // are opened.
  if (Status allowed = check_readable_path(state, path); !allowed) return allowed.error();
  auto input = read_example(path, *kind);
  if (!input) return input.error();
  auto engine = engine_for_requests(state);
  if (!engine) return engine.error();
  if (input->picture) return embed_image(**engine, *input->picture, kExampleBudget);
  return embed_audio(**engine, input->samples);
}

}  // namespace quenzo

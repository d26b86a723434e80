// The embedding-model download of the `model` command: the two model files
// from the hub at a pinned revision into the models folder, each resumed
// from its ".part" file and checked (size, SHA-256) before it takes its
// name; then FFmpeg, with the media kit as the fallback. Writes "progress",
// "checking", "note" and "finished" events itself; main thread only.
// Failure texts: "can't download {name}", "{name} stopped at {n} of {size}
// bytes: run it again to go on", "{name} didn't arrive whole (its checksum
// is wrong): it will be downloaded again", "{name} didn't arrive whole (the
// hub sent more than its {size} bytes): it will be downloaded again", and
// the refusals of hub_file_digest when this build carries no checksum.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quenzo {

struct ModelFile {
  std::string_view name;
  std::string_view sha256;  // empty: the hub's published one is used
  std::uint64_t size = 0;
};

// The files of the embedding model, in download order.
std::span<const ModelFile> embedding_model_files();
// hub address + "/" + repository + "/resolve/" + revision + "/" + name.
std::string model_file_url(std::string_view name);

// Fetches `files` (the model's own, or a test's) into `models`.
Status download_model(const std::string& models, std::span<const ModelFile> files);

}  // namespace quenzo

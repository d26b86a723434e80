/*
 * Downloads the embedding model's files one after another, then looks for FFmpeg, printing events
 * as it goes. download_model adds up the sizes first and carries a running base, so progress from
 * fetch_model_file counts over the whole model rather than a single file. A model file that fails
 * ends the run with its error, while a missing FFmpeg yields only a note.
 */
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/emit.h"
#include "core/settings/paths.h"
#include "core/readers/media/tools.h"
#include "helper/kits/model_command.h"
#include "helper/kits/download.h"
#include "helper/kits/install.h"
#include "helper/kits/kits.h"
#include "helper/kits/model_download.h"
#include "platform/http/hub_digest.h"

#ifndef QUENZO_SHA256_EMBEDDING_MODEL
#define QUENZO_SHA256_EMBEDDING_MODEL ""
#endif
#ifndef QUENZO_SHA256_EMBEDDING_ENCODERS
#define QUENZO_SHA256_EMBEDDING_ENCODERS ""
#endif

namespace quenzo {

namespace {

constexpr std::string_view kRepository = "ggml-org/embeddinggemma-2-GGUF";
constexpr std::string_view kRevision = "bfcd298762cc34d0357ece5ebdd31791a3a374d8";
constexpr auto kProgressEvery = std::chrono::milliseconds(250);

// Order matters for download and progress: the first file covers bytes 0 to 309855456, the second
// continues from there to the total of 864676480.
constexpr std::array<ModelFile, 2> kModelFiles{{
    {"embeddinggemma-2-Q8_0.gguf", QUENZO_SHA256_EMBEDDING_MODEL, 309855456},
    {"mmproj-embeddinggemma-2-Q8_0.gguf", QUENZO_SHA256_EMBEDDING_ENCODERS, 554821024},
}};

// lstat doesn't follow links, so even a symbolic link with no target counts as present and its
// file is not fetched.
bool present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void emit_progress(std::string_view file, std::uint64_t done, std::uint64_t total) {
  emit_line({{"event", "progress"}, {"file", file}, {"done", done}, {"total", total}});
}

// One file through its partial file into place; `base` is the model's bytes
// before it.
Status fetch_model_file(const std::string& models, const ModelFile& file, std::uint64_t base,
                        std::uint64_t total) {
  const std::string name(file.name);
  const std::string destination = join_path(models, name);
  const std::string url = model_file_url(file.name);
  HubFile hub_file{url, file.name, file.size, file.sha256};
  hub_file.loopback_http = on_loopback_hub(url, hub_address());
  const std::string size = std::to_string(file.size);
  // The callbacks refer to name, size and file in this frame, so they may be used only while
  // fetch_hub_file is running.
  HubDownloadTexts texts{
      [&](std::uint64_t) {
        return name + " didn't arrive whole (the hub sent more than its " + size + " bytes): it will be downloaded again";
      },
      [&](std::uint64_t count) {
        return name + " stopped at " + std::to_string(count) + " of " + size + " bytes: run it again to go on";
      },
      name + " didn't arrive whole (its checksum is wrong): it will be downloaded again",
      true,
      [&] { emit_line({{"event", "checking"}, {"file", file.name}}); },
  };
  // Starting the clock here holds back the first progress event until 250 ms have passed; a file
  // that finishes sooner reports nothing from the callback.
  auto clock = std::chrono::steady_clock::now();
  return fetch_hub_file(
      hub_file, destination + ".part", destination,
      [&](std::uint64_t received) {
        const auto now = std::chrono::steady_clock::now();
        if (now - clock < kProgressEvery) return;
        // received counts within this file, base shifts it: 1000000 bytes into the second file is
        // reported as 310855456 done.
        emit_progress(file.name, base + received, total);
        clock = now;
      },
      texts);
}

}  // namespace

std::span<const ModelFile> embedding_model_files() { return kModelFiles; }

std::string model_file_url(std::string_view name) {
  return hub_address() + "/" + std::string(kRepository) + "/resolve/" + std::string(kRevision) + "/" +
         std::string(name);
}

Status download_model(const std::string& models, std::span<const ModelFile> files) {
  std::error_code ec;
  std::filesystem::create_directories(models, ec);
  if (ec) return Error("can't create " + models).because(ec.message());

  std::uint64_t total = 0;
  // Files already in place are counted too, so the total is the same for a fresh run and a resumed
  // one.
  for (const ModelFile& file : files) total += file.size;
  std::uint64_t base = 0;
  for (const ModelFile& file : files) {
    // The name alone is enough here, because a download gets its final name only after its checks;
    // until then its bytes sit in the ".part" file.
    if (!present(join_path(models, file.name))) {
      if (Status fetched = fetch_model_file(models, file, base, total); !fetched) return fetched;
      // The callback's time limit may swallow the last update, so the file's full count is sent
      // once more here.
      emit_progress(file.name, base + file.size, total);
    }
    // Advances for skipped files as well; otherwise the next file's progress would start too low
    // and never reach the total.
    base += file.size;
  }

  emit_line({{"event", "checking"}, {"file", "FFmpeg"}});
  if (!find_ffmpeg()) {
    const Kit* media = find_kit("media");
    Status installed = media ? install_kit(*media) : Status(Error("no media kit in this build"));
    // The model is complete by now, so a failed FFmpeg install is passed on as a note and the
    // command still finishes with success.
    if (!installed) emit_line({{"event", "note"}, {"note", "FFmpeg: " + installed.error().text()}});
  }
  emit_line({{"event", "finished"}, {"total", total}});
  return {};
}

Status run_model(const Args&) { return download_model(models_dir(), embedding_model_files()); }

}  // namespace quenzo

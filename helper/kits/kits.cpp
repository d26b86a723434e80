// The kit catalogue and the on-disk readiness test. On this system the kit
// programs are built with the project and installed beside the worker, so a
// kit download fetches only its model file; FFmpeg comes from the system's
// package. Addresses that start with "/" are paths on the model hub.
#include "helper/kits/kits.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <system_error>

#include "base/ascii.h"
#include "core/settings/paths.h"
#include "helper/kits/install.h"
#include "platform/process/program_path.h"

#ifndef QUENZO_SHA256_GEMMA_ANSWERS
#define QUENZO_SHA256_GEMMA_ANSWERS ""
#endif

namespace quenzo {

namespace fs = std::filesystem;

namespace {

// The size must be exact to the byte, since kit_ready compares it with the file on disk.
constexpr std::array<KitFile, 1> kSpeechFiles{{
    {"ggml-small.bin", "/ggerganov/whisper.cpp/resolve/main/ggml-small.bin",
     "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b", 487601967, false},
}};

constexpr std::array<KitFile, 1> kAnswersFiles{{
    {"gemma-3-4b-it-Q4_K_M.gguf", "/ggml-org/gemma-3-4b-it-GGUF/resolve/main/gemma-3-4b-it-Q4_K_M.gguf",
     QUENZO_SHA256_GEMMA_ANSWERS, 2489757856ULL, false},
}};

// Kits hold spans and string views, not copies, so the file tables they refer to need static
// lifetime. The media kit has no files, which makes its readiness depend on the program alone.
const std::array<Kit, 3> kCatalogue{{
    {"speech", "whisper-cli", kSpeechFiles},
    {"answers", "llama-completion", kAnswersFiles},
    {"media", "ffmpeg", {}},
}};

// Empty means that the built-in catalogue is in use.
std::span<const Kit> test_catalogue;

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::span<const Kit> kit_catalogue() { return test_catalogue.empty() ? std::span<const Kit>(kCatalogue) : test_catalogue; }

void use_kit_catalogue_for_tests(std::span<const Kit> kits) { test_catalogue = kits; }

// The pointer leads into the catalogue in use and is valid only as long as that catalogue's
// storage.
const Kit* find_kit(std::string_view name) {
  for (const Kit& kit : kit_catalogue())
    if (kit.name == name) return &kit;
  return nullptr;
}

std::string kit_dir(std::string_view name) { return join_path(join_path(models_dir(), "Tools"), name); }

std::optional<std::string> kit_model_path(std::span<const KitFile> files) {
  for (const KitFile& f : files)
    if (!f.archive) return join_path(models_dir(), f.name);
  return std::nullopt;
}

// Callers start at depth 0. Folders are entered down to depth 3 and not below: a/b/c/tool is
// found, a/b/c/d/tool is not. The first match in directory order wins, and that order is
// unspecified.
std::optional<std::string> find_program(const std::string& folder, std::string_view program, int depth) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A missing or unreadable folder simply holds no program, so kit_program can go on to look
  // beside the worker.
  if (ec) return std::nullopt;
  for (const fs::directory_entry& entry : it) {
    std::error_code sec;
    // Looks at the link itself, so a symbolic link to a folder isn't entered and can't lead the
    // search in a circle.
    const fs::file_status st = entry.symlink_status(sec);
    if (!sec && depth != 3 && fs::is_directory(st)) {
      if (auto found = find_program(entry.path().string(), program, depth + 1)) return found;
      continue;
    }
    if (ascii_equal_ignoring_case(entry.path().filename().string(), program)) return entry.path().string();
  }
  return std::nullopt;
}

std::optional<std::string> kit_program(const Kit& kit) {
  if (auto found = find_program(kit_dir(kit.name), kit.program, 0)) return found;
  const std::string folder = own_program_folder();
  if (folder.empty()) return std::nullopt;
  const std::string beside = join_path(folder, kit.program);
  if (is_runnable_file(beside)) return beside;
  return std::nullopt;
}

bool kit_ready(const Kit& kit) {
  const std::string dir = kit_dir(kit.name);
  for (const KitFile& f : kit.files) {
    // An archive's catalogue size says nothing about its unpacked files, so the marker written
    // after unpacking stands for them.
    if (f.archive) {
      if (!exists(join_path(dir, ".whole"))) return false;
      continue;
    }
    struct stat st {};
    const std::string path = join_path(models_dir(), f.name);
    // stat follows links, so a linked model counts if its target has the right size. A speech
    // model one byte short of 487601967 makes the kit not ready.
    if (::stat(path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != f.size) return false;
  }
  return kit_program(kit).has_value();
}

}  // namespace quenzo

// The kit catalogue (speech, answers, media) and where a kit's files live:
// the kit folder under the models folder's "Tools", model files directly in
// the models folder. A kit is ready when its model file is present with its
// catalogue size and its program is found: in the kit folder (three levels
// of sub-folders, names compared ignoring ASCII case) or, since the programs
// are built with the project, beside the running worker. No locks here;
// readiness is always computed from disk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quenzo {

struct KitFile {
  std::string_view name;
  std::string_view url;
  std::string_view sha256;  // empty: the hub's published one (hub files only)
  std::uint64_t size = 0;
  bool archive = false;
};

struct Kit {
  std::string_view name;
  std::string_view program;
  std::span<const KitFile> files;
};

// The catalogue entry of that exact name, or null.
const Kit* find_kit(std::string_view name);
// <models folder>/Tools/<name>.
std::string kit_dir(std::string_view name);
// <models folder>/<name> of the first file that is not an archive.
std::optional<std::string> kit_model_path(std::span<const KitFile> files);
// The first entry named program (ASCII case ignored) in folder or below it.
std::optional<std::string> find_program(const std::string& folder, std::string_view program,
                                        int depth);
// The program of the kit to run: the kit folder first, then beside the worker.
std::optional<std::string> kit_program(const Kit& kit);
bool kit_ready(const Kit& kit);

}  // namespace quenzo

// The two one-line records the application asks for: HelperStatus (index
// counts, database size, media tool, model files, measured speeds, what an
// index run would say of the settings file) and
// Estimate (files, bytes and predicted seconds per kind of a walk, from the
// measured speeds or the defaults). Building them only reads files; the
// index database is never created. Pure apart from those reads.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base/file_kind.h"
#include "core/settings/speed.h"
#include "core/index/walk.h"

namespace quenzo {

// Names of the embedding model files that have no readable metadata in the
// models folder, in download order.
std::vector<std::string> missing_model_files(const std::string& models_folder);

// Predicted seconds of indexing one file of that kind and size, unrounded.
double estimate_file_seconds(FileKind kind, std::uint64_t size, const Speed& speed);

// The Estimate record of a walk with the given speeds.
nlohmann::json estimate_record(const Scan& scan, const Speed& speed, bool measured);

}  // namespace quenzo

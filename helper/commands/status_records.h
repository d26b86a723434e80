// The two one-line records the application asks for: HelperStatus (index
// counts, database size, media tool, model files, measured speeds, what an
// index run would say of the settings file) and
// Estimate (files, bytes and predicted seconds per kind of a walk, from the
// measured speeds or the defaults, for every pass of a first run). Building
// them only reads files; the index database is never created. Pure apart
// from those reads.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/file_kind.h"
#include "core/settings/speed.h"
#include "core/index/walk.h"

namespace quenzo {

// Names of the embedding model files that have no readable metadata in the
// models folder, in download order.
std::vector<std::string> missing_model_files(const std::string& models_folder);

// What a first run will make of one PDF, both passes together: the
// passages of its pages read as text, in full passages' worth of text (a
// short page's passage costs the engine less), and the pages it draws as
// pictures.
struct PdfWork {
  double passages = 0;
  std::uint64_t drawn = 0;
};

// The PDF's work from its text layer, up to the deepening pass's page limit;
// nothing when its pages cannot be counted (the size then stands in).
std::optional<PdfWork> pdf_work(const std::string& path);

// Predicted seconds of a first run over one file of that kind and size, its
// reading on included, unrounded. A PDF counts by its work when known.
double estimate_file_seconds(FileKind kind, std::uint64_t size, const Speed& speed,
                             const std::optional<PdfWork>& pdf = std::nullopt);

// Seconds a run takes to load the engine whose model files weigh `bytes`.
double engine_load_seconds(std::uint64_t bytes);

// The Estimate record of a walk with the given speeds: the files' seconds,
// each PDF's work read with `pdf_of`, and the engine's load once when there
// is anything to read.
nlohmann::json estimate_record(const Scan& scan, const Speed& speed, bool measured,
                               const std::function<std::optional<PdfWork>(const std::string&)>& pdf_of = {},
                               double load_seconds = 0.0);

}  // namespace quenzo

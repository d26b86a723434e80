// The status and estimate commands: each prints its one record with
// emit_line. status opens an existing database read as it is and never
// creates one; estimate walks the roots of the given settings and never
// opens the index.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "base/checked_file.h"
#include "base/emit.h"
#include "core/index/document_file.h"
#include "core/index/job.h"
#include "core/index/roots.h"
#include "core/store/meta.h"
#include "core/settings/config_check.h"
#include "core/settings/paths.h"
#include "core/readers/module/readers.h"
#include "core/readers/media/tools.h"
#include "core/text/text.h"
#include "core/store/store.h"
#include "helper/commands/status_command.h"
#include "helper/kits/model_download.h"
#include "helper/common/file_options.h"
#include "helper/common/record_json.h"
#include "helper/speed/speed_test.h"
#include "helper/commands/status_records.h"

namespace quenzo {
namespace {

std::optional<std::uint64_t> file_size(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

nlohmann::json real_or_null(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

double clamp_real(double x, double lo, double hi) { return std::min(hi, std::max(lo, x)); }

// The reading around the engine's work, in seconds, roughly as it goes on a
// desktop processor: storing a file and its full-text rows; the text of a
// passage; drawing a PDF page at 1280 pixels; decoding a sound window or
// grabbing a frame; starting the engine, and reading its weights.
constexpr double kFileSeconds = 0.01;
constexpr double kPassageSeconds = 0.002;
constexpr double kDrawnPageSeconds = 0.05;
constexpr double kSoundWindowSeconds = 0.05;
constexpr double kFrameSeconds = 0.05;
constexpr double kEngineStartSeconds = 0.5;
constexpr double kEngineLoadBytesPerSecond = 500e6;

// The engine's time for a passage grows with its text: a note of a line
// costs a small share of a full passage's (the measured speed).
constexpr double kLeastPassage = 0.05;

double passage_share(double characters) {
  return clamp_real(characters / static_cast<double>(kPassageChars), kLeastPassage, 1.0);
}

}  // namespace

std::vector<std::string> missing_model_files(const std::string& models_folder) {
  std::vector<std::string> missing;
  for (const ModelFile& file : embedding_model_files()) {
    std::string path = join_path(models_folder, std::string(file.name));
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) missing.emplace_back(file.name);
  }
  return missing;
}

std::optional<PdfWork> pdf_work(const std::string& path) {
  const IndexJob limits;
  // Through the readers module, opened at the first PDF: an estimate over
  // folders without PDFs loads no document library.
  auto file = CheckedFile::open(path);
  if (!file) return std::nullopt;
  auto texts = readers::pdf_page_texts(*file);
  std::uint64_t count = texts ? texts->size() : 0;
  if (auto doc = readers::open_pdf(*file))
    if (auto n = readers::pdf_page_count(**doc)) count = std::max<std::uint64_t>(count, *n);
  if (count == 0) return std::nullopt;
  count = std::min(count, limits.deep_pages);
  PdfWork work;
  for (std::uint64_t i = 0; i < count; ++i) {
    // As the reader goes: enough text is read as text, any other page drawn.
    if (texts && i < texts->size() && readers::has_enough_text((*texts)[i])) {
      for (const std::string& chunk : chunk_text((*texts)[i], kPassageChars))
        work.passages += passage_share(static_cast<double>(chunk.size()));
    } else {
      ++work.drawn;
    }
  }
  return work;
}

double estimate_file_seconds(FileKind kind, std::uint64_t size, const Speed& speed,
                             const std::optional<PdfWork>& pdf) {
  // Both passes: the first pass's limits bound only what is read first, the
  // deepening pass reads on up to its own (IndexJob's defaults).
  const IndexJob limits;
  const double pages = static_cast<double>(limits.deep_pages);
  const double passages = static_cast<double>(limits.deep_passages);
  const double minutes = limits.deep_seconds / 60.0;
  const double s = static_cast<double>(size);
  switch (kind) {
    case FileKind::image:
      return speed.image + kFileSeconds;
    case FileKind::screenshot:
      return speed.screenshot + kFileSeconds;
    case FileKind::pdf:
      if (pdf)
        return pdf->passages * (speed.passage + kPassageSeconds) +
               static_cast<double>(pdf->drawn) * (speed.screenshot + kDrawnPageSeconds) + kFileSeconds;
      return clamp_real(s / 100000.0, 1.0, pages) * (speed.passage * 1.5 + kPassageSeconds) + kFileSeconds;
    case FileKind::doc:
      return clamp_real(s / 2000.0, kLeastPassage, passages) * (speed.passage + kPassageSeconds) + kFileSeconds;
    case FileKind::audio:
      return clamp_real(s / 1000000.0, 0.5, minutes) * 2.4 * (speed.sound + kSoundWindowSeconds) +
             kFileSeconds;
    case FileKind::video: {
      const double r = clamp_real(s / 10000000.0, 0.5, minutes);
      return r * 2.4 * (speed.sound + kSoundWindowSeconds) + r * 6.0 * (speed.image * 0.6 + kFrameSeconds) +
             kFileSeconds;
    }
  }
  return 0.0;
}

double engine_load_seconds(std::uint64_t bytes) {
  return kEngineStartSeconds + static_cast<double>(bytes) / kEngineLoadBytesPerSecond;
}

nlohmann::json estimate_record(const Scan& scan, const Speed& speed, bool measured,
                               const std::function<std::optional<PdfWork>(const std::string&)>& pdf_of,
                               double load_seconds) {
  nlohmann::json kinds = nlohmann::json::object();
  double total = 0.0;
  for (FileKind kind : kAllFileKinds) {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    double seconds = 0.0;
    for (const ScannedFile& file : scan.files) {
      if (file.kind != kind) continue;
      ++files;
      bytes += static_cast<std::uint64_t>(file.size);
      std::optional<PdfWork> pdf;
      if (kind == FileKind::pdf && pdf_of) pdf = pdf_of(file.path);
      seconds += estimate_file_seconds(kind, static_cast<std::uint64_t>(file.size), speed, pdf);
    }
    total += seconds;
    // std::round rounds halves away from zero.
    kinds[std::string(file_kind_name(kind))] = {
        {"bytes", bytes}, {"files", files}, {"seconds", real_or_null(std::round(seconds))}};
  }
  if (!scan.files.empty()) total += load_seconds;
  nlohmann::json datasets = nlohmann::json::array();
  for (const auto& folder : scan.datasets) datasets.push_back(folder);
  return {{"files", static_cast<std::uint64_t>(scan.files.size())},
          {"seconds", real_or_null(std::round(total))},
          {"kinds", kinds},
          {"cloud_only", scan.cloud_only},
          {"datasets", datasets},
          {"measured", measured},
          {"device", speed.device}};
}

Status run_status(const Args& args) {
  const std::string db = db_path_option(args);
  IndexCounts counts;
  // A missing database reads as an empty one; opening it would create it.
  if (file_size(db)) {
    auto store = open_store(db);
    if (!store) return store.error();
    auto counted = index_counts(*store);
    if (!counted) return counted.error();
    counts = std::move(*counted);
  }
  std::vector<std::string> missing = missing_model_files(models_dir());
  std::optional<std::string> ffmpeg = find_tool("ffmpeg", "QUENZO_FFMPEG");
  std::optional<Speed> speed = load_speed();
  nlohmann::json missing_json = nlohmann::json::array();
  for (const auto& name : missing) missing_json.push_back(name);
  // What an index run would say of the settings: the error that would stop
  // it, or each value that takes its default.
  const CheckedConfig settings = check_config_file(settings_path(args));
  nlohmann::json settings_faults = nlohmann::json::array();
  if (settings.error) settings_faults.push_back(*settings.error);
  for (const std::string& note : settings.notes) settings_faults.push_back(note);
  emit_line({{"counts", counts_json(counts)},
             {"ffmpeg", ffmpeg ? nlohmann::json(*ffmpeg) : nlohmann::json(nullptr)},
             {"index", db},
             {"index_bytes", file_size(db).value_or(0)},
             {"model_missing", missing_json},
             {"model_ready", missing.empty()},
             {"settings_faults", settings_faults},
             {"speed", speed ? speed_to_json(*speed) : nlohmann::json(nullptr)},
             {"vector_source", vector_source_text()}});
  return {};
}

Status run_estimate(const Args& args) {
  const Config config = serve_config(args);
  const std::atomic<bool> stop{false};
  // The same roots an index run would walk.
  const Scan scan = walk_roots(check_roots(config.roots).roots, config.rules, stop);
  const std::optional<Speed> measured = load_speed();
  std::uint64_t model_bytes = 0;
  for (const ModelFile& file : embedding_model_files())
    model_bytes += file_size(join_path(models_dir(), std::string(file.name))).value_or(0);
  emit_line(estimate_record(scan, measured.value_or(default_speed()), load_speed().has_value(), pdf_work,
                            engine_load_seconds(model_bytes)));
  return {};
}

}  // namespace quenzo

// The status and estimate commands: each prints its one record with
// emit_line. status opens an existing database read as it is and never
// creates one; estimate walks the roots of the given settings and never
// opens the index.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/base/emit.h"
#include "core/index/roots.h"
#include "core/store/meta.h"
#include "core/settings/config_check.h"
#include "core/settings/paths.h"
#include "core/readers/media/tools.h"
#include "core/store/store.h"
#include "helper/commands/status_command.h"
#include "helper/kits/model_download.h"
#include "helper/common/shared.h"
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

double estimate_file_seconds(FileKind kind, std::uint64_t size, const Speed& speed) {
  const double s = static_cast<double>(size);
  switch (kind) {
    case FileKind::image:
      return speed.image;
    case FileKind::screenshot:
      return speed.screenshot;
    case FileKind::pdf:
      return clamp_real(s / 100000.0, 1.0, 30.0) * speed.passage * 1.5;
    case FileKind::doc:
      return clamp_real(s / 2000.0, 1.0, 40.0) * speed.passage;
    case FileKind::audio:
      return clamp_real(s / 1000000.0, 0.5, 30.0) * 2.4 * speed.sound;
    case FileKind::video: {
      const double r = clamp_real(s / 10000000.0, 0.5, 30.0);
      return r * 2.4 * speed.sound + r * 6.0 * speed.image * 0.6;
    }
  }
  return 0.0;
}

nlohmann::json estimate_record(const Scan& scan, const Speed& speed, bool measured) {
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
      seconds += estimate_file_seconds(kind, static_cast<std::uint64_t>(file.size), speed);
    }
    total += seconds;
    // std::round rounds halves away from zero.
    kinds[std::string(file_kind_name(kind))] = {
        {"bytes", bytes}, {"files", files}, {"seconds", real_or_null(std::round(seconds))}};
  }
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
  emit_line(estimate_record(scan, measured.value_or(default_speed()), load_speed().has_value()));
  return {};
}

}  // namespace quenzo

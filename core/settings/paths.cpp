/*
 * Works out each location from environment variables at the time of the call. data_home takes the
 * first variable that is set, and the file and folder paths are joined below it; the models folder
 * and the hub address have variables of their own.
 */
#include "core/settings/paths.h"

#include <cstdlib>
#include <optional>

namespace quenzo {

namespace {

constexpr std::string_view kHomeName = "app.quenzo.search";

// The value of an environment variable, kept exactly; an empty value still
// counts as set.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::string join_path(std::string_view base, std::string_view name) {
  std::string out(base);
  // The empty base matters: with QUENZO_HOME set to nothing, index_db_path gives "index.db" in the
  // working directory, not "/index.db" at the root.
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string data_home() {
  if (auto v = env("QUENZO_HOME")) return *v;
  if (auto v = env("XDG_DATA_HOME")) return join_path(*v, kHomeName);
  if (auto v = env("HOME")) return join_path(join_path(*v, ".local/share"), kHomeName);
  return join_path(".", kHomeName);
}

std::string index_db_path() { return join_path(data_home(), "index.db"); }
std::string config_json_path() { return join_path(data_home(), "config.json"); }
std::string speed_json_path() { return join_path(data_home(), "speed.json"); }
std::string cache_dir() { return join_path(data_home(), "Cache"); }

std::string models_dir() {
  if (auto v = env("QUENZO_MODELS")) return *v;
  return join_path(data_home(), "Models");
}

std::string hub_address() {
  // A QUENZO_HUB set to the empty text gives an empty address, not the public one.
  std::string address = env("QUENZO_HUB").value_or("https://huggingface.co");
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

}  // namespace quenzo

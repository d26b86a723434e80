// Config: the user's settings as stored in "config.json" in the data home,
// and their all-or-nothing reading. A file that is missing, unreadable or not
// exactly right in every detail gives the complete default record and no
// message; nothing is ever salvaged from it or written back. Each call reads
// the file anew and keeps nothing; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_kind.h"

namespace quenzo {

// One indexed folder; exclude holds folders under it, relative to it.
struct Root {
  std::string path;
  std::vector<std::string> exclude;
  bool operator==(const Root&) const = default;
};

// The user's skip rules.
struct Custom {
  std::vector<std::string> skip_folders;
  std::vector<std::string> skip_extensions;
  std::vector<FileKind> skip_kinds;
  bool operator==(const Custom&) const = default;
};

// The desktop application's local HTTP door on the loopback interface.
struct Door {
  bool enabled = false;
  std::uint16_t port = 47600;
  std::string token;  // the bearer token a caller must present
  bool operator==(const Door&) const = default;
};

// Field order is the order of the array form of the file. A new field is
// also a line in config_fields.h, which every reader and writer follows.
struct Config {
  std::vector<Root> roots;
  Custom rules;
  bool ocr = true;
  std::string device = "auto";  // "cpu", "gpu", or anything else to follow speed.json
  std::string hotkey = "Ctrl+Shift+Space";
  std::string theme = "system";
  std::string accent = "gold";
  std::string language = "auto";
  bool autostart = false;
  bool only_on_power = false;
  bool paused = false;
  bool setup_done = false;
  bool faces = false;
  bool updates = true;
  bool speech = false;
  Door door;
  bool operator==(const Config&) const = default;
};

// Every field at its default: the same record as reading "{}".
Config default_config();

// The record in JSON text, or nothing when the text is not valid.
std::optional<Config> parse_config(std::string_view text);

// Whether a settings file was there, and whether it was good. A file that
// exists but is unreadable or invalid also gives the defaults, but callers
// that remove data (the index run) must not act on those defaults.
enum class ConfigFileState { absent, valid, invalid };
struct LoadedConfig {
  Config config;
  ConfigFileState state = ConfigFileState::absent;
};
LoadedConfig load_config_file(const std::string& path);

// load_config_file(path).config.
Config load_config_from(const std::string& path);
// The settings file of the data home (config_json_path()).
Config load_config();

}  // namespace quenzo

#include "core/settings/config.h"

#include <memory>

#include "core/settings/paths.h"
#include "core/settings/record_reader.h"

namespace quenzo {

namespace {

class NullOnly : public JsonValueReader {
 public:
  bool null() override { return true; }
};

// The object form of a kind: {"image": null}, the name as its only key.
class KindMember : public JsonContainer {
 public:
  explicit KindMember(FileKind& out) : out_(out) {}
  JsonValueReader* key(const std::string& k) override {
    if (taken_) return nullptr;
    auto kind = file_kind_from_name(k);
    if (!kind) return nullptr;
    out_ = *kind;
    taken_ = true;
    return &null_;
  }
  bool end() override { return taken_; }

 private:
  FileKind& out_;
  bool taken_ = false;  // the one key has been read
  NullOnly null_;
};

class KindReader : public JsonValueReader {
 public:
  explicit KindReader(FileKind& out) : out_(out) {}
  bool string(const std::string& v) override {
    auto kind = file_kind_from_name(v);
    if (!kind) return false;
    out_ = *kind;
    return true;
  }
  std::unique_ptr<JsonContainer> object() override { return std::make_unique<KindMember>(out_); }

 private:
  FileKind& out_;
};

JsonReaderPtr kind_reader(FileKind& out) { return std::make_unique<KindReader>(out); }

constexpr RecordField<Root> kRootFields[] = {
    {"path", [](Root& r) { return text_reader(r.path); }},
    {"exclude", [](Root& r) { return list_reader(r.exclude, &text_reader); }},
};
// A root without its path is no root.
constexpr RecordShape<Root> kRootShape{kRootFields, 1};

JsonReaderPtr root_reader(Root& out) { return record_reader(out, kRootShape); }

constexpr RecordField<Custom> kCustomFields[] = {
    {"skip_folders", [](Custom& c) { return list_reader(c.skip_folders, &text_reader); }},
    {"skip_extensions", [](Custom& c) { return list_reader(c.skip_extensions, &text_reader); }},
    {"skip_kinds", [](Custom& c) { return list_reader(c.skip_kinds, &kind_reader); }},
};
constexpr RecordShape<Custom> kCustomShape{kCustomFields, 0};

constexpr RecordField<Door> kDoorFields[] = {
    {"enabled", [](Door& d) { return bool_reader(d.enabled); }},
    {"port", [](Door& d) { return port_reader(d.port); }},
    {"token", [](Door& d) { return text_reader(d.token); }},
};
constexpr RecordShape<Door> kDoorShape{kDoorFields, 0};

constexpr RecordField<Config> kConfigFields[] = {
    {"roots", [](Config& c) { return list_reader(c.roots, &root_reader); }},
    {"rules", [](Config& c) { return record_reader(c.rules, kCustomShape); }},
    {"ocr", [](Config& c) { return bool_reader(c.ocr); }},
    {"device", [](Config& c) { return text_reader(c.device); }},
    {"hotkey", [](Config& c) { return text_reader(c.hotkey); }},
    {"theme", [](Config& c) { return text_reader(c.theme); }},
    {"accent", [](Config& c) { return text_reader(c.accent); }},
    {"language", [](Config& c) { return text_reader(c.language); }},
    {"autostart", [](Config& c) { return bool_reader(c.autostart); }},
    {"only_on_power", [](Config& c) { return bool_reader(c.only_on_power); }},
    {"paused", [](Config& c) { return bool_reader(c.paused); }},
    {"setup_done", [](Config& c) { return bool_reader(c.setup_done); }},
    {"faces", [](Config& c) { return bool_reader(c.faces); }},
    {"updates", [](Config& c) { return bool_reader(c.updates); }},
    {"speech", [](Config& c) { return bool_reader(c.speech); }},
    {"door", [](Config& c) { return record_reader(c.door, kDoorShape); }},
};
constexpr RecordShape<Config> kConfigShape{kConfigFields, 0};

}  // namespace

Config default_config() { return Config{}; }

std::optional<Config> parse_config(std::string_view text) {
  Config c;
  auto reader = record_reader(c, kConfigShape);
  if (!read_json_value(text, *reader)) return std::nullopt;
  return c;
}

LoadedConfig load_config_file(const std::string& path) {
  FileBytes file = read_file_bytes(path);
  switch (file.state) {
    case FileBytes::State::absent: return {default_config(), ConfigFileState::absent};
    case FileBytes::State::unreadable: return {default_config(), ConfigFileState::invalid};
    case FileBytes::State::read: break;
  }
  if (auto c = parse_config(file.bytes)) return {std::move(*c), ConfigFileState::valid};
  return {default_config(), ConfigFileState::invalid};
}

Config load_config_from(const std::string& path) { return load_config_file(path).config; }

Config load_config() { return load_config_from(config_json_path()); }

}  // namespace quenzo

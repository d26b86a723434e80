#include "core/settings/config_check.h"

#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "core/settings/record_reader.h"

namespace quenzo {

namespace {

using nlohmann::json;

// The paths of keys given twice in one object ("theme", "door.port",
// "roots[0].path"), which the parsed value would hide by keeping the last.
class RepeatedKeys : public nlohmann::json_sax<json> {
 public:
  std::set<std::string> repeated;
  std::size_t error_at = 0;  // byte of a parse error

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    Level& level = levels_.back();
    level.key = k;
    if (!level.keys.insert(k).second) repeated.insert(path_of(levels_.size() - 1));
    return true;
  }
  bool parse_error(std::size_t at, const std::string&, const nlohmann::detail::exception&) override {
    error_at = at;
    return false;
  }

 private:
  struct Level {
    bool object = false;
    std::set<std::string> keys;  // object: the keys so far
    std::string key;             // object: the member under way
    std::size_t index = 0;       // array: the element under way
  };

  // The path of the member or element under way at level `at`.
  std::string path_of(std::size_t at) const {
    std::string path;
    for (std::size_t i = 0; i <= at; ++i) {
      const Level& l = levels_[i];
      if (l.object) {
        if (!path.empty()) path += '.';
        path += l.key;
      } else {
        path += '[' + std::to_string(l.index) + ']';
      }
    }
    return path;
  }
  bool value() {
    if (!levels_.empty() && !levels_.back().object) ++levels_.back().index;
    return true;
  }
  bool open(bool object) {
    levels_.push_back(Level{object, {}, {}, 0});
    return true;
  }
  bool close() {
    levels_.pop_back();
    return value();
  }

  std::vector<Level> levels_;
};

// The value as the file spelled it, short enough for a message.
std::string brief(const json& value) {
  std::string text = value.dump(-1, ' ', true, json::error_handler_t::replace);
  if (text.size() > 60) text = text.substr(0, 57) + "...";
  return text;
}

std::string in_quotes(std::string_view name) { return "\"" + std::string(name) + "\""; }

std::string kind_of(const json& value) {
  if (value.is_object()) return "an object";
  if (value.is_array()) return "an array";
  if (value.is_string()) return "a text";
  if (value.is_null()) return "null";
  if (value.is_boolean()) return "a true or false";
  return "a number";
}

// A setting's one value read alone by the all-or-nothing reader, so that
// what passes here is exactly what a good file gives.
std::optional<Config> read_alone(const json& record) {
  return parse_config(record.dump(-1, ' ', false, json::error_handler_t::strict));
}

enum class Kind { flag, text, port };

std::string_view expected(Kind kind) {
  switch (kind) {
    case Kind::flag: return "true or false";
    case Kind::text: return "a text";
    case Kind::port: return "a whole number from 0 to 65535";
  }
  return "";
}

struct Plain {
  std::string_view name;
  Kind kind;
  void (*copy)(Config& to, const Config& from);
  json (*fallback)();  // the default, as a message shows it
};

#define QUENZO_PLAIN(field, kind)                                          \
  Plain {                                                                  \
    #field, kind, [](Config& to, const Config& from) { to.field = from.field; }, \
        [] { return json(Config{}.field); }                                \
  }
const Plain kPlain[] = {
    QUENZO_PLAIN(ocr, Kind::flag),          QUENZO_PLAIN(device, Kind::text),
    QUENZO_PLAIN(hotkey, Kind::text),       QUENZO_PLAIN(theme, Kind::text),
    QUENZO_PLAIN(accent, Kind::text),       QUENZO_PLAIN(language, Kind::text),
    QUENZO_PLAIN(autostart, Kind::flag),    QUENZO_PLAIN(only_on_power, Kind::flag),
    QUENZO_PLAIN(paused, Kind::flag),       QUENZO_PLAIN(setup_done, Kind::flag),
    QUENZO_PLAIN(faces, Kind::flag),        QUENZO_PLAIN(updates, Kind::flag),
    QUENZO_PLAIN(speech, Kind::flag),
};
#undef QUENZO_PLAIN

#define QUENZO_DOOR(field, kind)                                                      \
  Plain {                                                                             \
    #field, kind, [](Config& to, const Config& from) { to.door.field = from.door.field; }, \
        [] { return json(Door{}.field); }                                             \
  }
const Plain kDoor[] = {QUENZO_DOOR(enabled, Kind::flag), QUENZO_DOOR(port, Kind::port),
                       QUENZO_DOOR(token, Kind::text)};
#undef QUENZO_DOOR

// The record's field names in declaration order: its array form's order.
constexpr std::string_view kConfigOrder[] = {
    "roots",     "rules",      "ocr",   "device",  "hotkey", "theme",
    "accent",    "language",   "autostart", "only_on_power", "paused", "setup_done",
    "faces",     "updates",    "speech", "door"};
constexpr std::string_view kDoorOrder[] = {"enabled", "port", "token"};

// A record's members as (name, value): an object's as they stand, an array's
// by position. None when the array is longer than the record.
template <std::size_t N>
std::optional<std::vector<std::pair<std::string, json>>> members(
    const json& record, const std::string_view (&order)[N]) {
  std::vector<std::pair<std::string, json>> out;
  if (record.is_object()) {
    for (auto it = record.begin(); it != record.end(); ++it) out.emplace_back(it.key(), it.value());
  } else {
    if (record.size() > N) return std::nullopt;
    for (std::size_t i = 0; i < record.size(); ++i) out.emplace_back(order[i], record[i]);
  }
  return out;
}

const Plain* plain_field(const Plain* begin, const Plain* end, std::string_view name) {
  for (const Plain* p = begin; p != end; ++p)
    if (p->name == name) return p;
  return nullptr;
}

class Checker {
 public:
  Checker(std::string where, std::set<std::string> repeated)
      : where_(std::move(where)), repeated_(std::move(repeated)) {}

  CheckedConfig check(const json& doc) {
    if (!doc.is_object() && !doc.is_array()) return fail("hold " + kind_of(doc) + ", not a settings record");
    auto fields = members(doc, kConfigOrder);
    if (!fields) {
      return fail("hold an array of " + std::to_string(doc.size()) + " values, more than the " +
                  std::to_string(std::size(kConfigOrder)) + " settings");
    }
    for (const auto& [name, value] : *fields) {
      if (name == "roots" || name == "rules") {
        if (auto why = folders_and_rules(name, value)) return fail(*why);
      } else if (name == "door") {
        door(value);
      } else if (const Plain* p = plain_field(std::begin(kPlain), std::end(kPlain), name)) {
        plain(*p, name, value, json::object({{name, value}}));
      }
    }
    out_.state = ConfigFileState::valid;
    return std::move(out_);
  }

  CheckedConfig fail(const std::string& why) {
    CheckedConfig failed;
    failed.state = ConfigFileState::invalid;
    failed.error = "the settings in " + where_ + " " + why;
    return failed;
  }

 private:
  bool twice(const std::string& path) const { return repeated_.count(path) != 0; }

  // Why the roots or the rules cannot be used, or nothing (and they are taken).
  std::optional<std::string> folders_and_rules(const std::string& name, const json& value) {
    for (const std::string& path : repeated_) {
      if (path == name || path.starts_with(name + ".") || path.starts_with(name + "["))
        return "can't be used: " + in_quotes(path) + " is given twice";
    }
    if (auto read = read_alone(json::object({{name, value}}))) {
      if (name == "roots") out_.config.roots = read->roots;
      else out_.config.rules = read->rules;
      return std::nullopt;
    }
    // Name the first part that does not read, as far as can be told.
    std::string part = in_quotes(name);
    json bad = value;
    if (name == "roots") {
      for (std::size_t i = 0; value.is_array() && i < value.size(); ++i) {
        if (read_alone(json::object({{"roots", json::array({value[i]})}}))) continue;
        part = in_quotes("roots[" + std::to_string(i) + "]");
        bad = value[i];
        break;
      }
      return "can't be used: " + part + " is not a folder with a \"path\" text and an \"exclude\" "
             "list of texts: " + brief(bad);
    }
    if (name == "rules" && value.is_object()) {
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (read_alone(json::object({{"rules", json::object({{it.key(), it.value()}})}}))) continue;
        part = in_quotes("rules." + it.key());
        bad = it.value();
        break;
      }
    }
    return "can't be used: " + part + " is not a list of texts (or of kinds of file: image, "
           "screenshot, pdf, doc, audio, video): " + brief(bad);
  }

  void plain(const Plain& p, const std::string& path, const json& value, const json& alone) {
    const std::string fallback = ": the default " + p.fallback().dump() + " is used";
    if (twice(path)) {
      out_.notes.push_back(in_quotes(path) + " is given twice in the settings" + fallback);
      return;
    }
    if (auto read = read_alone(alone)) {
      p.copy(out_.config, *read);
      return;
    }
    out_.notes.push_back(in_quotes(path) + " in the settings is " + brief(value) + ", not " +
                         std::string(expected(p.kind)) + fallback);
  }

  void door(const json& value) {
    const auto whole = [&](const std::string& why) {
      out_.notes.push_back("\"door\" " + why + ": the door's defaults are used");
      out_.config.door = Door{};
    };
    if (twice("door")) return whole("is given twice in the settings");
    if (!value.is_object() && !value.is_array())
      return whole("in the settings is " + brief(value) + ", not a record");
    auto fields = members(value, kDoorOrder);
    if (!fields) return whole("in the settings holds more than its 3 values");
    for (const auto& [name, member] : *fields) {
      if (const Plain* p = plain_field(std::begin(kDoor), std::end(kDoor), name)) {
        plain(*p, "door." + name, member, json::object({{"door", json::object({{name, member}})}}));
      }
    }
  }

  std::string where_;
  std::set<std::string> repeated_;
  CheckedConfig out_;
};

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

}  // namespace

CheckedConfig check_config_text(std::string_view text, const std::string& where) {
  CheckedConfig out;
  if (auto exact = parse_config(text)) {
    out.config = std::move(*exact);
    out.state = ConfigFileState::valid;
    return out;
  }
  Checker checker(where, {});
  if (blank(text)) return checker.fail("are empty");
  if (static_cast<unsigned char>(text[0]) == 0xEF) return checker.fail("begin with a byte order mark");
  if (text.find('\0') != std::string_view::npos) return checker.fail("hold a NUL byte");
  RepeatedKeys keys;
  bool parsed = false;
  try {
    parsed = json::sax_parse(text.begin(), text.end(), &keys, json::input_format_t::json, true, false);
  } catch (...) {
    parsed = false;
  }
  if (!parsed) {
    return checker.fail("are not valid JSON (at byte " + std::to_string(keys.error_at) + ")");
  }
  json doc;
  try {
    doc = json::parse(text);
  } catch (...) {
    return checker.fail("are not valid JSON");
  }
  CheckedConfig checked = Checker(where, std::move(keys.repeated)).check(doc);
  // Whatever made the exact reading refuse the file must have been named.
  if (!checked.error && checked.notes.empty()) return checker.fail("can't be read");
  return checked;
}

CheckedConfig check_config_file(const std::string& path) {
  FileBytes file = read_file_bytes(path);
  switch (file.state) {
    case FileBytes::State::absent: return {};
    case FileBytes::State::unreadable: {
      CheckedConfig out;
      out.state = ConfigFileState::invalid;
      out.error = "the settings in " + path + " can't be read";
      return out;
    }
    case FileBytes::State::read: break;
  }
  return check_config_text(file.bytes, path);
}

}  // namespace quenzo

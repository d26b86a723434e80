/*
 * Finds out which values of a settings text are at fault when the exact reading refuses it. The
 * text is parsed twice: once as events, to collect the paths of repeated keys, and once into a
 * JSON value. Checker then takes that value field by field, wraps each one in a small record of
 * its own and passes it to parse_config, so one fault can't hide or spoil its neighbours. A fault
 * in the roots or rules ends the check with an error, while one elsewhere adds a note and leaves
 * the default in place.
 */
#include "core/settings/config_check.h"

#include <nlohmann/json.hpp>
#include <set>
#include <type_traits>
#include <utility>

#include "core/settings/config_fields.h"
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
  // JSON text has no binary values, so this event would mean another format.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    Level& level = levels_.back();
    level.key = k;
    // level.key is set before this, since path_of reads it to name the repeated member. A key
    // given three times is still one entry in the set.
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
    // Joins one step per open level. For a "path" repeated in the first root, the levels are
    // object "roots", array 0 and object "path", which gives "roots[0].path".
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
    // The index moves on when an element ends, not when it begins, so keys inside the second
    // element are still named with [1].
    if (!levels_.empty() && !levels_.back().object) ++levels_.back().index;
    return true;
  }
  bool open(bool object) {
    levels_.push_back(Level{object, {}, {}, 0});
    return true;
  }
  bool close() {
    // The level goes first, so that value() counts the closed container as one element of its
    // parent. At the outermost one levels_ is empty and nothing is counted.
    levels_.pop_back();
    return value();
  }

  std::vector<Level> levels_;
};

// The value as the file spelled it, short enough for a message.
std::string brief(const json& value) {
  // Non-ASCII characters are escaped, so the cut below can't split a UTF-8 sequence. Long text
  // keeps 57 bytes and gains three dots, 60 in all.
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
  // Strict handling throws on invalid UTF-8, but the record comes from parsed JSON, whose texts
  // have already passed that check.
  return parse_config(record.dump(-1, ' ', false, json::error_handler_t::strict));
}

// What a settings value must be, as a note names it (by its type).
std::string_view expected(const bool&) { return "true or false"; }
std::string_view expected(const std::string&) { return "a text"; }
std::string_view expected(const std::uint16_t&) { return "a whole number from 0 to 65535"; }

// A record's members as (name, value): an object's as they stand, an array's
// by position. None when the array is longer than the record.
template <class R>
std::optional<std::vector<std::pair<std::string, json>>> members(const json& record) {
  static constexpr auto order = config_field_names<R>();
  std::vector<std::pair<std::string, json>> out;
  if (record.is_object()) {
    // The JSON library keeps object members sorted by key, so notes come in that order and not in
    // the file's.
    for (auto it = record.begin(); it != record.end(); ++it) out.emplace_back(it.key(), it.value());
  } else {
    // A shorter array is fine: [[], {}, false] gives roots, rules and ocr, and the later fields
    // keep their defaults.
    if (record.size() > order.size()) return std::nullopt;
    for (std::size_t i = 0; i < record.size(); ++i) out.emplace_back(order[i], record[i]);
  }
  return out;
}

template <class F>
using ValueOf = typename std::remove_cvref_t<F>::Value;

class Checker {
 public:
  Checker(std::string where, std::set<std::string> repeated)
      : where_(std::move(where)), repeated_(std::move(repeated)) {}

  // Works once per Checker, since the result is moved out at the end. out_ starts as the default
  // record, so a field that is not taken needs no reset.
  CheckedConfig check(const json& doc) {
    if (!doc.is_object() && !doc.is_array()) return fail("hold " + kind_of(doc) + ", not a settings record");
    auto fields = members<Config>(doc);
    if (!fields) {
      return fail("hold an array of " + std::to_string(doc.size()) + " values, more than the " +
                  std::to_string(config_field_count<Config>) + " settings");
    }
    for (const auto& [name, value] : *fields) {
      std::optional<std::string> why;
      // A name without a field is passed over and gets no note. If nothing else is named either,
      // check_config_text reports that the settings can't be read.
      with_config_field<Config>(name, [&](const auto& field) {
        using Value = ValueOf<decltype(field)>;
        if constexpr (std::is_same_v<Value, std::vector<Root>> || std::is_same_v<Value, Custom>)
          why = folders_and_rules(field, value);
        else if constexpr (std::is_same_v<Value, Door>)
          door(value);
        else
          plain(field, name, value, json::object({{name, value}}), config_itself);
      });
      if (why) return fail(*why);
    }
    out_.state = ConfigFileState::valid;
    return std::move(out_);
  }

  CheckedConfig fail(const std::string& why) {
    // Starts from a fresh result, so values and notes gathered before the fault are not handed out
    // with the error.
    CheckedConfig failed;
    failed.state = ConfigFileState::invalid;
    failed.error = "the settings in " + where_ + " " + why;
    return failed;
  }

 private:
  bool twice(const std::string& path) const { return repeated_.count(path) != 0; }

  static Config& config_itself(Config& c) { return c; }
  static Door& door_of(Config& c) { return c.door; }

  // Why the roots or the rules cannot be used, or nothing (and they are taken).
  template <class Field>
  std::optional<std::string> folders_and_rules(const Field& field, const json& value) {
    const std::string name(field.name);
    // Must come before the reading: the parsed value holds just the last of the repeated members
    // and could read well. The "." and "[" keep a longer key that merely begins with this name
    // from matching.
    for (const std::string& path : repeated_) {
      if (path == name || path.starts_with(name + ".") || path.starts_with(name + "["))
        return "can't be used: " + in_quotes(path) + " is given twice";
    }
    if (auto read = read_alone(json::object({{name, value}}))) {
      field.of(out_.config) = field.of(*read);
      return std::nullopt;
    }
    // Name the first part that does not read, as far as can be told.
    std::string part = in_quotes(name);
    json bad = value;
    if constexpr (std::is_same_v<ValueOf<Field>, std::vector<Root>>) {
      // Each root is tried as a list of one. With [{"path": "/a"}, {"path": 5}] the first passes
      // and the second is named "roots[1]". A value that is no array skips the loop and is quoted
      // whole.
      for (std::size_t i = 0; value.is_array() && i < value.size(); ++i) {
        if (read_alone(json::object({{name, json::array({value[i]})}}))) continue;
        part = in_quotes(name + "[" + std::to_string(i) + "]");
        bad = value[i];
        break;
      }
      return "can't be used: " + part + " is not a folder with a \"path\" text and an \"exclude\" "
             "list of texts: " + brief(bad);
    }
    if (value.is_object()) {
      // Tries each rule in a record of its own, to name for instance "rules.skip_kinds". The array
      // form has no keys to name, so there the whole value is quoted.
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (read_alone(json::object({{name, json::object({{it.key(), it.value()}})}}))) continue;
        part = in_quotes(name + "." + it.key());
        bad = it.value();
        break;
      }
    }
    return "can't be used: " + part + " is not a list of texts (or of kinds of file: image, "
           "screenshot, pdf, doc, audio, video): " + brief(bad);
  }

  // One switch, text or port, of the record place() picks out of a Config.
  template <class Field, class Place>
  void plain(const Field& field, const std::string& path, const json& value, const json& alone,
             Place place) {
    using Record = typename Field::Record;
    // The default comes from a fresh Record, so the note follows the initializers in config.h; for
    // the port it ends in ": the default 47600 is used".
    const std::string fallback = ": the default " + json(field.of(Record{})).dump() + " is used";
    if (twice(path)) {
      out_.notes.push_back(in_quotes(path) + " is given twice in the settings" + fallback);
      return;
    }
    // alone holds the value at its full depth, such as {"door": {"port": 5}}, so the same place()
    // finds the record in both the result and the reading.
    if (auto read = read_alone(alone)) {
      field.of(place(out_.config)) = field.of(place(*read));
      return;
    }
    out_.notes.push_back(in_quotes(path) + " in the settings is " + brief(value) + ", not " +
                         std::string(expected(ValueOf<Field>{})) + fallback);
  }

  // A fault in the door's own form resets all of it, while a fault in one member costs that member
  // alone. With [true, "x"], enabled becomes true and the port keeps its default with a note on
  // "door.port".
  void door(const json& value) {
    const auto whole = [&](const std::string& why) {
      out_.notes.push_back("\"door\" " + why + ": the door's defaults are used");
      out_.config.door = Door{};
    };
    if (twice("door")) return whole("is given twice in the settings");
    if (!value.is_object() && !value.is_array())
      return whole("in the settings is " + brief(value) + ", not a record");
    auto fields = members<Door>(value);
    if (!fields) {
      return whole("in the settings holds more than its " +
                   std::to_string(config_field_count<Door>) + " values");
    }
    for (const auto& [name, member] : *fields) {
      with_config_field<Door>(name, [&](const auto& field) {
        plain(field, "door." + name, member,
              json::object({{"door", json::object({{name, member}})}}), door_of);
      });
    }
  }

  std::string where_;
  std::set<std::string> repeated_;
  CheckedConfig out_;
};

bool blank(std::string_view text) {
  // Empty text also counts as blank, so the caller may look at text[0] afterwards.
  return text.find_first_not_of(" \t\n\r") == std::string_view::npos;
}

}  // namespace

CheckedConfig check_config_text(std::string_view text, const std::string& where) {
  CheckedConfig out;
  // A text that reads exactly returns here, so the checks below can't change what a good file
  // gives.
  if (auto exact = parse_config(text)) {
    out.config = std::move(*exact);
    out.state = ConfigFileState::valid;
    return out;
  }
  Checker checker(where, {});
  if (blank(text)) return checker.fail("are empty");
  // The JSON library skips a byte order mark, so it must be caught here for the message to name
  // it. 0xEF is the mark's first byte in UTF-8, and no JSON text can begin with it.
  if (static_cast<unsigned char>(text[0]) == 0xEF) return checker.fail("begin with a byte order mark");
  // The JSON library takes a NUL for the end of its input, so text after one would go unnoticed.
  if (text.find('\0') != std::string_view::npos) return checker.fail("hold a NUL byte");
  RepeatedKeys keys;
  bool parsed = false;
  try {
    // The last two arguments refuse anything after the first value and refuse comments.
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
  // This second Checker knows the repeated keys; the first one served for its messages alone.
  CheckedConfig checked = Checker(where, std::move(keys.repeated)).check(doc);
  // Whatever made the exact reading refuse the file must have been named.
  if (!checked.error && checked.notes.empty()) return checker.fail("can't be read");
  return checked;
}

CheckedConfig check_config_file(const std::string& path) {
  FileBytes file = read_file_bytes(path);
  switch (file.state) {
    // An absent file is no error: the empty result holds the defaults and the state absent.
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
